#!/usr/bin/env python3
"""Normalises every JPEG below SOURCE on a Dask cluster and writes each output
to DEST at the same relative path.

usage: dask_normalize.py SOURCE DEST [--scheduler ADDRESS] [--partition-size N]
                         [--workers N] [--drop-gps]

SOURCE and DEST are local paths or URLs of any file system fsspec reaches
(s3://bucket/prefix, gcs://..., hdfs://...). Without --scheduler a
LocalCluster of --workers processes starts on this machine, listening on the
loopback only; with it the run joins that cluster. Each worker reads its
files, normalises them with the jpegnorm module and writes the results, so
file bytes never pass through this process or the scheduler.

A rejected file gets no output, as with the jpegnorm command. The summary
lists the files normalised, the bytes in and out, every file rejected or not
written with its reason, and every warning with its file. Exit status: 0 every file normalised, 1 usage or
SOURCE unreadable, 2 some file rejected, 3 some file not read or written.
"""

import argparse
import os
import posixpath
import sys
import threading
import time
import uuid
import warnings

JPEG_SUFFIXES = (".jpg", ".jpeg")

EXIT_OK = 0
EXIT_USAGE = 1
EXIT_REJECTED = 2
EXIT_NOT_WRITTEN = 3


class ArgumentParser(argparse.ArgumentParser):
    """Exits with the usage status; argparse's own is 2, the rejected one."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message}\n")


def parse_arguments(argv):
    parser = ArgumentParser(
        description="Normalise every JPEG below SOURCE into DEST on a Dask cluster."
    )
    parser.add_argument("source", metavar="SOURCE", help="folder or URL to read JPEG files from")
    parser.add_argument("dest", metavar="DEST", help="folder or URL to write the outputs to")
    parser.add_argument(
        "--scheduler", metavar="ADDRESS", help="join the cluster of this scheduler (tcp://host:8786)"
    )
    parser.add_argument(
        "--partition-size",
        metavar="N",
        type=positive,
        default=64,
        help="files per task (default 64)",
    )
    parser.add_argument(
        "--workers",
        metavar="N",
        type=positive,
        default=os.cpu_count() or 1,
        help="worker processes of the local cluster (default: one per CPU)",
    )
    parser.add_argument(
        "--drop-gps", action="store_true", help="leave out the GPS directory and its pointer too"
    )
    return parser.parse_args(argv)


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def jpeg_paths(fs, root):
    """Every .jpg or .jpeg file below `root`, in a stable order."""
    if not fs.isdir(root):
        raise NotADirectoryError(f"{root} is not a folder")
    return sorted(path for path in fs.find(root) if path.lower().endswith(JPEG_SUFFIXES))


def write_whole(fs, path, data):
    """Writes `data` as the file `path`. On a local file system it goes to a
    temporary name beside the output first and is renamed into place, so no
    partial file ever stands under the final name; an object store shows an
    object only once its upload is complete."""
    from fsspec.implementations.local import LocalFileSystem

    parent = posixpath.dirname(path)
    if parent:
        fs.makedirs(parent, exist_ok=True)
    if not isinstance(fs, LocalFileSystem):
        fs.pipe_file(path, data)
        return
    temporary = posixpath.join(parent, f".{posixpath.basename(path)}.{uuid.uuid4().hex}.tmp")
    try:
        fs.pipe_file(temporary, data)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def one_line(text):
    return "; ".join(line for line in str(text).splitlines() if line)


def warning_texts(category):
    """The per-thread collector of the `category` warnings a worker's calls
    issue, so that each is reported with its file in the summary instead of
    in the worker's log: a thread that sets `.texts` to a list gets its
    warnings appended there. Installed on the first call in each worker
    process (it runs there, so it holds nothing that needs pickling)."""
    hook = warnings.showwarning
    collector = getattr(hook, "jpegnorm_collector", None)
    if collector is not None:
        return collector
    collector = threading.local()
    shown = hook

    def showwarning(message, kind, *rest, **keywords):
        texts = getattr(collector, "texts", None)
        if texts is not None and issubclass(kind, category):
            texts.append(str(message))
        else:
            shown(message, kind, *rest, **keywords)

    showwarning.jpegnorm_collector = collector
    warnings.simplefilter("always", category)
    warnings.showwarning = showwarning
    return collector


def normalize_partition(paths, source_fs, source_root, dest_fs, dest_root, drop_gps):
    """Runs on a worker: normalises each file of one partition. Returns the
    partition's summary: counts, bytes, and the files that failed."""
    import jpegnorm

    collector = warning_texts(jpegnorm.JpegnormWarning)
    summary = empty_summary()
    for path in paths:
        relative = posixpath.relpath(path, source_root)
        summary["files"] += 1
        try:
            with source_fs.open(path, "rb") as f:
                data = f.read()
        except OSError as error:
            summary["failed"].append((relative, f"cannot read: {one_line(error)}"))
            continue
        summary["bytes_in"] += len(data)
        collector.texts = []
        try:
            output = jpegnorm.normalize(data, drop_gps=drop_gps)
        except jpegnorm.RejectedError as error:
            summary["rejected"].append((relative, one_line(error)))
            continue
        except jpegnorm.NotWrittenError as error:
            summary["failed"].append((relative, one_line(error)))
            continue
        finally:
            summary["warnings"].extend((relative, text) for text in collector.texts)
            collector.texts = None
        try:
            write_whole(dest_fs, posixpath.join(dest_root, relative), output)
        except OSError as error:
            summary["failed"].append((relative, f"cannot write: {one_line(error)}"))
            continue
        summary["normalised"] += 1
        summary["bytes_out"] += len(output)
    return [summary]


def empty_summary():
    return {
        "files": 0,
        "normalised": 0,
        "bytes_in": 0,
        "bytes_out": 0,
        "rejected": [],
        "failed": [],
        "warnings": [],
    }


def merge(summaries):
    total = empty_summary()
    for summary in summaries:
        for key, value in summary.items():
            total[key] += value
    for key in ("rejected", "failed", "warnings"):
        total[key].sort()
    return total


def print_summary(total, seconds):
    rate = total["bytes_in"] / seconds / 1e6 if seconds > 0 else 0.0
    print(
        f"files: {total['files']}, normalised: {total['normalised']}, "
        f"rejected: {len(total['rejected'])}, not written: {len(total['failed'])}, "
        f"warnings: {len(total['warnings'])}"
    )
    print(f"bytes in: {total['bytes_in']}, bytes out: {total['bytes_out']}")
    print(f"time: {seconds:.2f} s, {total['files'] / seconds if seconds > 0 else 0.0:.0f} files/s, {rate:.1f} MB/s in")
    for relative, reason in total["rejected"]:
        print(f"rejected: {relative}: {reason}")
    for relative, reason in total["failed"]:
        print(f"not written: {relative}: {reason}")
    for relative, text in total["warnings"]:
        print(f"warning: {relative}: {text}")


def open_client(args):
    """A client of the cluster named by --scheduler, or of a new local one.
    Returns the client and the local cluster (None when joining)."""
    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    # One thread per worker process: the module releases the GIL, but files
    # are read and written in Python, so processes scale better. Loopback
    # only and no dashboard: nothing listens beyond this machine.
    cluster = LocalCluster(
        n_workers=args.workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
    )
    return Client(cluster), cluster


def run(args):
    import dask.bag
    import fsspec.core

    try:
        source_fs, source_root = fsspec.core.url_to_fs(args.source)
        paths = jpeg_paths(source_fs, source_root)
    except (OSError, ValueError) as error:
        print(f"cannot read {args.source}: {one_line(error)}", file=sys.stderr)
        return EXIT_USAGE
    dest_fs, dest_root = fsspec.core.url_to_fs(args.dest)

    client, cluster = open_client(args)
    try:
        started = time.monotonic()
        summaries = []
        if paths:
            bag = dask.bag.from_sequence(paths, partition_size=args.partition_size)
            summaries = bag.map_partitions(
                normalize_partition, source_fs, source_root, dest_fs, dest_root, args.drop_gps
            ).compute()
        seconds = time.monotonic() - started
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    total = merge(summaries)
    print_summary(total, seconds)
    if total["failed"]:
        return EXIT_NOT_WRITTEN
    if total["rejected"]:
        return EXIT_REJECTED
    return EXIT_OK


def main(argv):
    args = parse_arguments(argv)
    try:
        import jpegnorm  # noqa: F401  (the workers of a local cluster need it)
    except ImportError as error:
        print(f"the jpegnorm module is not installed: {error}", file=sys.stderr)
        return EXIT_USAGE
    return run(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
