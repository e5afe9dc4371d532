#!/usr/bin/env python3
"""Scaling of python -m jpegnorm.dask on one machine, beside the batch
command on the same files.

usage: PYTHONPATH=<build>/python/site python3 bench/dask_scaling.py JPEGNORM LIBRARY
           [--workers 1,2,4,8,15] [--rounds 3] [--scratch DIR] [--threads N]

Each round runs `JPEGNORM -r -q -o OUT LIBRARY` (one job per core) and then,
for each number of workers N, the batch with N jobs and jpegnorm.dask with N
workers, every run into a fresh folder that is removed outside the timing.
jpegnorm.dask's own summary gives its run time without the cluster's start. Prints the median of the rounds: files/s, MB/s,
the efficiency of each doubling (speed-up over the previous count divided by
the ratio of the counts), the efficiency against one worker, the ratio to
the batch with one job per core and with N jobs, and the machine's load
average before and after.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DASK = [sys.executable, "-m", "jpegnorm.dask"]
# The summary's seconds, then the cluster's start on the line after it.
TIME_LINE = re.compile(r"^jpegnorm: [0-9]+ files: .*; ([0-9.]+) s\n"
                       r"jpegnorm: .*cluster start: ([0-9.]+) s$", re.MULTILINE)


def library_size(folder):
    files = 0
    size = 0
    for root, _, names in os.walk(folder):
        for name in names:
            if name.lower().endswith((".jpg", ".jpeg", ".jpe")):
                files += 1
                size += os.path.getsize(os.path.join(root, name))
    return files, size


def batch_seconds(jpegnorm, library, out, jobs=None):
    started = time.monotonic()
    options = ["-j", str(jobs)] if jobs else []
    run = subprocess.run([jpegnorm, "-r", "-q", *options, "-o", out, library], capture_output=True)
    seconds = time.monotonic() - started
    if run.returncode not in (0, 2):
        sys.exit(f"batch failed ({run.returncode}): {run.stderr.decode()}")
    return seconds


def example_seconds(library, out, workers, options):
    run = subprocess.run(
        [*DASK, library, out, "--workers", str(workers), *options],
        capture_output=True,
        text=True,
        timeout=600,
    )
    found = TIME_LINE.search(run.stderr)
    if run.returncode not in (0, 2) or found is None:
        sys.exit(f"jpegnorm.dask failed ({run.returncode}): {run.stderr[-2000:]}")
    return float(found.group(1)), float(found.group(2))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("jpegnorm")
    parser.add_argument("library")
    parser.add_argument("--workers", default="1,2,4,8,15")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--scratch", default=tempfile.gettempdir())
    parser.add_argument("--threads", help="jpegnorm.dask's --threads (default: its own)")
    args = parser.parse_args(argv)
    counts = [int(n) for n in args.workers.split(",")]
    files, size = library_size(args.library)
    load_before = os.getloadavg()

    batch = []
    batch_jobs = {n: [] for n in counts}
    example = {n: [] for n in counts}
    starts = {n: [] for n in counts}
    scratch = tempfile.mkdtemp(dir=args.scratch)
    try:
        for _ in range(args.rounds):
            out = os.path.join(scratch, "out")
            batch.append(batch_seconds(args.jpegnorm, args.library, out))
            shutil.rmtree(out)
            for n in counts:
                batch_jobs[n].append(batch_seconds(args.jpegnorm, args.library, out, n))
                shutil.rmtree(out)
                options = ["--threads", args.threads] if args.threads else []
                seconds, start = example_seconds(args.library, out, n, options)
                example[n].append(seconds)
                starts[n].append(start)
                shutil.rmtree(out)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    load_after = os.getloadavg()

    batch_rate = files / statistics.median(batch)
    print(f"library: {files} files, {size / 1e6:.0f} MB; median of {args.rounds} rounds")
    print(f"load average before: {load_before[0]:.1f} (1 min), after: {load_after[0]:.1f}")
    print(
        f"batch (jpegnorm -r -o, one job per core): {statistics.median(batch):.2f} s, "
        f"{batch_rate:.0f} files/s, {size / statistics.median(batch) / 1e6:.0f} MB/s"
    )
    print(
        "| Workers | Run | Cluster start | Files/s | MB/s | Per doubling | Against 1 | To batch "
        "| Batch -j N files/s | To batch -j N |"
    )
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    rates = {}
    previous = None
    for n in counts:
        seconds = statistics.median(example[n])
        rates[n] = files / seconds
        jobs_rate = files / statistics.median(batch_jobs[n])
        doubling = "" if previous is None else f"{rates[n] / rates[previous] / (n / previous):.2f}"
        against_one = f"{rates[n] / rates[counts[0]] / (n / counts[0]):.2f}"
        print(
            f"| {n} | {seconds:.2f} s | {statistics.median(starts[n]):.2f} s | {rates[n]:.0f} | "
            f"{size / seconds / 1e6:.0f} | {doubling} | {against_one} | {rates[n] / batch_rate:.2f} "
            f"| {jobs_rate:.0f} | {rates[n] / jobs_rate:.2f} |"
        )
        previous = n


if __name__ == "__main__":
    main(sys.argv[1:])
