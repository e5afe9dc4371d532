#!/usr/bin/env python3
"""Normalises every JPEG file below SOURCE into DEST on a local Dask cluster
as one step of a graph of one's own, and says what went from how many files.

usage: dask_normalize.py SOURCE DEST

jpegnorm.dask.normalize gives a Dask bag of outcomes, one per file, each the
command's --json line as a dict; the graph goes on from it like from any bag.
SOURCE and DEST are folders or fsspec URLs. The whole command, with the
command's options, progress line and summary, is `python -m jpegnorm.dask`.
"""

import sys

import dask
from dask.distributed import Client, LocalCluster

import jpegnorm.dask


def main(source, dest):
    outcomes = jpegnorm.dask.normalize(source, dest)
    # Computed with the outputs, in the same pass over the files.
    dropped = outcomes.map(lambda o: sorted({d["kind"] for d in o["dropped"]})).flatten().frequencies()
    failed = outcomes.filter(lambda o: o["status"] != 0)
    with LocalCluster(n_workers=2, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster):
        counts, failures = dask.compute(dropped, failed)
    for kind, files in sorted(counts):
        print(f"{kind}: {files} files")
    for outcome in failures:
        print(f"{outcome['input']}: {outcome['result']}: {'; '.join(outcome['errors'])}")
    return max([0] + [outcome["status"] for outcome in failures])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    sys.exit(main(sys.argv[1], sys.argv[2]))
