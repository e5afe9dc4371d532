#!/usr/bin/env python3
"""Normalises every JPEG below SOURCE on a Dask cluster and writes each output
to DEST at the same relative path.

usage: dask_normalize.py SOURCE DEST [--scheduler ADDRESS] [--workers N]
                         [--partition-size SIZE] [--threads N] [--resume]
                         [--keep LIST] [--drop LIST] [--drop-gps] [--verify]

SOURCE and DEST are local paths or URLs of any file system fsspec reaches
(s3://bucket/prefix, gcs://..., hdfs://...). Without --scheduler a
LocalCluster of --workers processes starts on this machine, listening on the
loopback only; with it the run joins that cluster. Files go to the workers in
partitions of about --partition-size bytes; each worker reads its files,
normalises them with the jpegnorm module and writes the results, so file
bytes never pass through this process or the scheduler. DEST may be SOURCE
itself (the files are normalised in place) or lie inside it: its files are
then never taken as inputs.

An output is written whole under a temporary name beside it and renamed into
place (an object store's upload is atomic by itself), so a task run again
after its worker was lost rewrites the same bytes and never leaves a partial
or doubled file. With --resume a source is skipped when its output exists, is
no older than it and is already normalised.

A rejected file gets no output, as with the jpegnorm command. With --verify
each worker decodes every input and its output with libjpeg-turbo and writes
the output only when every image of it has the input's samples; a file whose
picture would change, or that libjpeg-turbo cannot decode, gets no output
and is listed with its reason. The summary
lists the files normalised and skipped, the bytes in and out, the time with
files/s and MB/s (the cluster's start apart), every file rejected or not
written with its reason, and every warning with its file. On a terminal a
progress line shows files and bytes done. Exit status: 0 every file
normalised or skipped, 1 usage or SOURCE unreadable, 2 some file rejected,
3 some file not read or written, 130 interrupted (Ctrl-C), with --verify 5
some file's picture would change, 6 some file cannot be decoded to prove it
(of 2, 3, 5 and 6 the largest that applies).
"""

import argparse
import concurrent.futures
import datetime
import os
import posixpath
import re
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
EXIT_PICTURE_CHANGED = 5
EXIT_NOT_VERIFIABLE = 6
# The shell's status for a program ended by SIGINT.
EXIT_INTERRUPTED = 128 + 2

# A task should hold enough work that the scheduler's few milliseconds for it
# cost little beside it, and there should be several tasks per worker thread
# so that the last ones end close together: the partition size is the total
# over this many tasks per thread, within these bounds, unless given.
TASKS_PER_THREAD = 4
MIN_PARTITION_BYTES = 1 << 20
MAX_PARTITION_BYTES = 64 << 20

SIZE_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}

# Files a task reads, normalises and writes at once, by default. The module
# releases the GIL while it works, and reads and writes wait on storage, so
# two threads keep one core busy where one would stall on each write; an
# object store's latency wants more.
THREADS_PER_TASK = 2

# glibc's mallopt parameters (malloc.h) and the values a worker sets: blocks
# up to 32 MiB (the largest mmap threshold glibc takes on 64-bit systems) come
# from the heap, which keeps up to 64 MiB free for the next ones.
M_TRIM_THRESHOLD = -1
M_MMAP_THRESHOLD = -3
MMAP_THRESHOLD_BYTES = 32 << 20
TRIM_THRESHOLD_BYTES = 64 << 20

# Temporary outputs are ".NAME.<32 hex digits>.tmp" beside NAME; the run
# removes those of its outputs left by a lost worker or an interrupted run.
TEMPORARY_NAME = re.compile(r"^\.(?P<name>.+)\.[0-9a-f]{32}\.tmp$")


class ArgumentParser(argparse.ArgumentParser):
    """Exits with the usage status; argparse's own is 2, the rejected one."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message}\n")


def parse_arguments(argv):
    parser = ArgumentParser(
        description="Normalise every JPEG below SOURCE into DEST on a Dask cluster.",
        allow_abbrev=False,
    )
    parser.add_argument("source", metavar="SOURCE", help="folder or URL to read JPEG files from")
    parser.add_argument("dest", metavar="DEST", help="folder or URL to write the outputs to")
    parser.add_argument(
        "--scheduler", metavar="ADDRESS", help="join the cluster of this scheduler (tcp://host:8786)"
    )
    parser.add_argument(
        "--partition-size",
        metavar="SIZE",
        type=byte_size,
        help="bytes of input per task, with an optional K, M or G (default: the "
        f"input over {TASKS_PER_THREAD} tasks per worker thread, 1M to 64M)",
    )
    parser.add_argument(
        "--workers",
        metavar="N",
        type=positive,
        default=os.cpu_count() or 1,
        help="worker processes of the local cluster (default: one per CPU)",
    )
    parser.add_argument(
        "--threads",
        metavar="N",
        type=positive,
        default=THREADS_PER_TASK,
        help=f"files each task works on at once (default {THREADS_PER_TASK}; more for object "
        "storage, whose reads and writes wait on the network)",
    )
    parser.add_argument(
        "--resume",
        action="store_true",
        help="skip each file whose output exists, is no older than it and is normalised",
    )
    parser.add_argument(
        "--keep",
        metavar="LIST",
        action="append",
        default=[],
        type=kind_list("keep"),
        help="also keep these kinds, as jpegnorm --keep: xmp, iptc, comment, thumbnail, app",
    )
    parser.add_argument(
        "--drop",
        metavar="LIST",
        action="append",
        default=[],
        type=kind_list("drop"),
        help="also drop these kinds, as jpegnorm --drop: gps, makernote, serial, private",
    )
    parser.add_argument("--drop-gps", action="store_true", help="the same as --drop gps")
    parser.add_argument(
        "--verify",
        action="store_true",
        help="decode input and output with libjpeg-turbo and write only an output whose every "
        "image has the input's pixels",
    )
    return parser.parse_args(argv)


def kind_list(option):
    """The type of --keep and --drop: a list of kinds as the command takes it.
    The jpegnorm module checks the names where it is installed here (its table
    of kinds is the command's); joining a cluster without it, the workers do."""

    def checked(text):
        try:
            import jpegnorm
        except ImportError:
            return text
        try:
            jpegnorm.is_normalized(b"", **{option: text})
        except jpegnorm.RejectedError:
            pass  # the kinds were taken; the empty input, of course, was not
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error).split(": ", 2)[-1]) from None
        return text

    return checked


def positive(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text} is not a number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def byte_size(text):
    match = re.fullmatch(r"([0-9]+)([KMG]?)", text.strip().upper())
    if match is None or int(match.group(1)) < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a size (a positive number, then K, M or G)")
    return int(match.group(1)) * SIZE_UNITS[match.group(2)]


def module_options(args):
    """The jpegnorm module's keyword options of this run, in one place: every
    call (normalize, and is_normalized for --resume) takes exactly these."""
    return {"drop_gps": args.drop_gps, "keep": args.keep, "drop": args.drop}


def one_line(text):
    return "; ".join(line for line in str(text).splitlines() if line)


# --- The inputs --------------------------------------------------------------


def same_storage(fs_a, fs_b):
    return type(fs_a) is type(fs_b) and fs_a.storage_options == fs_b.storage_options


def relative_to(path, root):
    """`path` relative to the folder `root` it lies below, both as the file
    system spells them."""
    root = root.rstrip("/")
    if root and path.startswith(root + "/"):
        return path[len(root) + 1 :]
    return posixpath.relpath(path, root or "/")


def below(relative, folder):
    """Whether the relative path `relative` is `folder` or lies below it."""
    return relative == folder or relative.startswith(folder + "/")


def jpeg_files(fs, root, excluded=None):
    """Every .jpg or .jpeg file below `root` as (path relative to root,
    size), in a stable order, leaving out the relative folder `excluded` and
    all below it."""
    if not fs.isdir(root):
        raise NotADirectoryError(f"{root} is not a folder")
    found = []
    for path, info in fs.find(root, detail=True).items():
        if not path.lower().endswith(JPEG_SUFFIXES):
            continue
        relative = relative_to(path, root)
        if excluded is not None and below(relative, excluded):
            continue
        found.append((relative, int(info.get("size") or 0)))
    found.sort()
    return found


def destination_inside_source(source_fs, source_root, dest_fs, dest_root):
    """The destination's path relative to the source when it lies strictly
    inside it (its earlier outputs must not be taken as inputs), else None. A
    destination equal to the source is a run in place."""
    if not same_storage(source_fs, dest_fs):
        return None
    source = source_fs._strip_protocol(source_root).rstrip("/")
    dest = dest_fs._strip_protocol(dest_root).rstrip("/")
    if is_local(source_fs):
        # The same folder may be spelt many ways: through "..", links.
        source = os.path.realpath(source)
        dest = os.path.realpath(dest)
    if dest == source or not dest.startswith(source.rstrip("/") + "/"):
        return None
    return relative_to(dest, source)


def partitions_by_bytes(files, limit):
    """Consecutive runs of `files` of at most `limit` bytes each (a larger
    file alone), so that tasks hold about equal work whatever the file sizes."""
    partitions = []
    current = []
    current_bytes = 0
    for name, size in files:
        if current and current_bytes + size > limit:
            partitions.append(current)
            current = []
            current_bytes = 0
        current.append((name, size))
        current_bytes += size
    if current:
        partitions.append(current)
    return partitions


def partition_limit(args, total_bytes, threads):
    if args.partition_size is not None:
        return args.partition_size
    share = total_bytes // max(1, threads * TASKS_PER_THREAD)
    return min(MAX_PARTITION_BYTES, max(MIN_PARTITION_BYTES, share))


# --- On the workers ----------------------------------------------------------


def is_local(fs):
    from fsspec.implementations.local import LocalFileSystem

    return isinstance(fs, LocalFileSystem)


def write_whole(job, path, data, made_folders):
    """Writes `data` as the output `path`. On a local or shared file system
    it goes to a temporary name beside the output first and is renamed into
    place, so no partial file ever stands under the final name, and two
    attempts at the same file (a task run again after its worker was lost)
    each rename a whole file; an object store shows an object only once its
    upload is complete."""
    fs = job["dest_fs"]
    parent = posixpath.dirname(path)
    if parent and parent not in made_folders:
        fs.makedirs(parent, exist_ok=True)
        made_folders.add(parent)
    if not job["dest_local"]:
        fs.pipe_file(path, data)
        return
    temporary = posixpath.join(parent, f".{posixpath.basename(path)}.{uuid.uuid4().hex}.tmp")
    try:
        with open(temporary, "xb") as f:
            f.write(data)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def read_whole(job, path):
    if job["source_local"]:
        with open(path, "rb") as f:
            return f.read()
    return job["source_fs"].cat_file(path)


def modified_time(fs, path):
    """The modification time of `path` in seconds since the epoch, or None
    when the file system cannot say."""
    try:
        stamp = fs.modified(path)
    except (NotImplementedError, AttributeError):
        return None
    # fsspec's local file system gives a naive datetime in UTC, object
    # stores an aware one.
    if stamp.tzinfo is None:
        stamp = stamp.replace(tzinfo=datetime.timezone.utc)
    return stamp.timestamp()


def already_done(jpegnorm, job, source, dest):
    """Whether --resume skips `source`: its output `dest` exists, is no older
    than it and is normalised with this run's options."""
    dest_fs = job["dest_fs"]
    try:
        if not dest_fs.exists(dest):
            return False
        source_time = modified_time(job["source_fs"], source)
        dest_time = modified_time(dest_fs, dest)
        if source_time is None or dest_time is None or dest_time < source_time:
            return False
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", jpegnorm.JpegnormWarning)
            return jpegnorm.is_normalized(dest_fs.cat_file(dest), **job["options"])
    except (OSError, ValueError):
        # An output that cannot be read or is no JPEG is made again.
        return False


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


def normalize_file(jpegnorm, collector, job, relative, made_folders):
    """Normalises one file. Returns its relative path, its outcome
    ("normalised", bytes in, bytes out), ("skipped", 0, 0) or ("rejected",
    "failed", "picture_changed" or "not_verifiable", bytes in, reason), and
    the warnings its call issued."""
    source = posixpath.join(job["source_root"], relative)
    dest = posixpath.join(job["dest_root"], relative)
    if job["resume"] and already_done(jpegnorm, job, source, dest):
        return relative, ("skipped", 0, 0), []
    try:
        data = read_whole(job, source)
    except OSError as error:
        return relative, ("failed", 0, f"cannot read: {one_line(error)}"), []
    collector.texts = []
    try:
        # The proof by decoding, as the description above says.
        verify = "pixels" if job["verify"] else False
        output = jpegnorm.normalize(data, **job["options"], verify=verify)
    except jpegnorm.RejectedError as error:
        return relative, ("rejected", len(data), one_line(error)), collector.texts
    except jpegnorm.PictureChangedError as error:
        return relative, ("picture_changed", len(data), one_line(error)), collector.texts
    except jpegnorm.NotVerifiableError as error:
        return relative, ("not_verifiable", len(data), one_line(error)), collector.texts
    except jpegnorm.Error as error:
        # NotWrittenError, or any other failure the module reports for this
        # file alone: the file is not written, the task goes on.
        return relative, ("failed", len(data), one_line(error)), collector.texts
    finally:
        texts = collector.texts
        collector.texts = None
    try:
        write_whole(job, dest, output, made_folders)
    except OSError as error:
        return relative, ("failed", len(data), f"cannot write: {one_line(error)}"), texts
    return relative, ("normalised", len(data), len(output)), texts


def reuse_freed_memory():
    """Lets glibc reuse the blocks of each file's bytes and its output.

    Dask's nanny starts its workers with MALLOC_TRIM_THRESHOLD_ set, and any
    threshold set fixes glibc's otherwise adaptive mmap threshold at 128 KiB:
    every larger block (a camera file and its output) is then mapped afresh
    and its pages faulted in on each call, and heap pages go back to the
    system after each task. On the library case that made a worker two and a
    half times as slow. Nothing changes where mallopt is missing (other C
    libraries than glibc)."""
    import ctypes

    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES)
    mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD_BYTES)


def normalize_partition(partition, job):
    """Runs on a worker: normalises each file of one partition. Returns the
    partition's summary: counts, bytes, and the files that failed."""
    import jpegnorm

    reuse_freed_memory()

    collector = warning_texts(jpegnorm.JpegnormWarning)
    made_folders = set()
    summary = empty_summary()

    def one(entry):
        return normalize_file(jpegnorm, collector, job, entry[0], made_folders)

    with concurrent.futures.ThreadPoolExecutor(job["threads"]) as pool:
        for relative, (outcome, bytes_in, detail), texts in pool.map(one, partition):
            summary["files"] += 1
            summary["bytes_in"] += bytes_in
            summary["warnings"].extend((relative, text) for text in texts)
            if outcome == "normalised":
                summary["normalised"] += 1
                summary["bytes_out"] += detail
            elif outcome == "skipped":
                summary["skipped"] += 1
            else:
                summary[outcome].append((relative, detail))
    return summary


def load_on_worker():
    """Run on every worker before the files go out: the imports a task needs,
    so that a worker without the module says so at once and the first tasks
    do not pay for the imports."""
    import fsspec  # noqa: F401
    import jpegnorm

    return jpegnorm.__version__


# --- The run -----------------------------------------------------------------


def empty_summary():
    return {
        "files": 0,
        "normalised": 0,
        "skipped": 0,
        "bytes_in": 0,
        "bytes_out": 0,
        "rejected": [],
        "failed": [],
        "picture_changed": [],
        "not_verifiable": [],
        "warnings": [],
    }


def merge(summaries):
    total = empty_summary()
    for summary in summaries:
        for key, value in summary.items():
            total[key] += value
    for key in ("rejected", "failed", "picture_changed", "not_verifiable", "warnings"):
        total[key].sort()
    return total


def lost_partition(partition, error):
    """The summary of a partition whose task failed as a whole (its worker
    lost too often, the module missing on a worker): every file not written."""
    summary = empty_summary()
    reason = f"not normalised: {type(error).__name__}: {one_line(error)}"
    for relative, _ in partition:
        summary["files"] += 1
        summary["failed"].append((relative, reason))
    return summary


def print_summary(total, seconds, start_seconds):
    files_per_second = total["files"] / seconds if seconds > 0 else 0.0
    megabytes_per_second = total["bytes_in"] / seconds / 1e6 if seconds > 0 else 0.0
    print(
        f"files: {total['files']}, normalised: {total['normalised']}, skipped: {total['skipped']}, "
        f"rejected: {len(total['rejected'])}, "
        f"not written: {len(total['failed']) + len(total['picture_changed']) + len(total['not_verifiable'])}, "
        f"warnings: {len(total['warnings'])}"
    )
    print(f"bytes in: {total['bytes_in']}, bytes out: {total['bytes_out']}")
    print(
        f"time: {seconds:.2f} s, {files_per_second:.0f} files/s, {megabytes_per_second:.1f} MB/s in; "
        f"cluster start: {start_seconds:.2f} s"
    )
    for relative, reason in total["rejected"]:
        print(f"rejected: {relative}: {reason}")
    for relative, reason in total["failed"]:
        print(f"not written: {relative}: {reason}")
    for key in ("picture_changed", "not_verifiable"):
        for relative, reason in total[key]:
            print(f"not written: {relative}: {reason}")
    for relative, text in total["warnings"]:
        print(f"warning: {relative}: {text}")


class Progress:
    """A line of files and bytes done on standard error, redrawn as tasks end;
    nothing when standard error is not a terminal."""

    WIDTH = 30

    def __init__(self, files, total_bytes):
        self.shown = sys.stderr.isatty()
        self.files = files
        self.total_bytes = total_bytes
        self.done_files = 0
        self.done_bytes = 0

    def advance(self, partition):
        self.done_files += len(partition)
        self.done_bytes += sum(size for _, size in partition)
        if not self.shown:
            return
        fraction = self.done_bytes / self.total_bytes if self.total_bytes else 1.0
        bar = "#" * round(fraction * self.WIDTH)
        sys.stderr.write(
            f"\r[{bar:<{self.WIDTH}}] {self.done_files}/{self.files} files, "
            f"{self.done_bytes / 1e6:.0f}/{self.total_bytes / 1e6:.0f} MB"
        )
        sys.stderr.flush()

    def end(self):
        if self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()


def open_client(args):
    """A client of the cluster named by --scheduler, or of a new local one.
    Returns the client and the local cluster (None when joining)."""
    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    # One process per core: the files are read and written in Python, which
    # holds the GIL between the module's calls. Loopback only and no
    # dashboard: nothing listens beyond this machine.
    cluster = LocalCluster(
        n_workers=args.workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
    )
    return Client(cluster), cluster


def worker_threads(client):
    workers = client.scheduler_info().get("workers", {})
    return max(1, sum(worker.get("nthreads", 1) for worker in workers.values()))


def remove_temporaries(job, files):
    """Removes the temporary outputs of this run's files that a lost worker
    or an interrupted earlier run left behind (local and shared file systems
    only: an object store has none)."""
    if not job["dest_local"]:
        return
    names_by_folder = {}
    for relative, _ in files:
        folder, name = posixpath.split(posixpath.join(job["dest_root"], relative))
        names_by_folder.setdefault(folder, set()).add(name)
    for folder, names in names_by_folder.items():
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for entry in entries:
            if not (entry.name.startswith(".") and entry.name.endswith(".tmp")):
                continue
            match = TEMPORARY_NAME.match(entry.name)
            if match is not None and match.group("name") in names:
                try:
                    os.unlink(entry.path)
                except FileNotFoundError:
                    pass


def normalize_all(client, partitions, job, files, total_bytes):
    from concurrent.futures import CancelledError

    from dask.distributed import as_completed

    futures = client.map(normalize_partition, partitions, job=job, pure=False)
    partition_of = {future.key: partition for future, partition in zip(futures, partitions)}
    progress = Progress(len(files), total_bytes)
    summaries = []
    try:
        # Results arrive as tasks end, fetched together in the background; a
        # result lost with its worker before it arrives is computed again.
        for future, result in as_completed(futures, with_results=True, raise_errors=False):
            partition = partition_of.pop(future.key)
            if future.status == "finished":
                summaries.append(result)
            elif future.status == "error":
                summaries.append(lost_partition(partition, future.exception()))
            else:
                summaries.append(lost_partition(partition, CancelledError(future.key)))
            future.release()
            progress.advance(partition)
    finally:
        progress.end()
    return summaries


def run(args):
    import fsspec.core

    started = time.monotonic()
    try:
        source_fs, source_root = fsspec.core.url_to_fs(args.source)
        dest_fs, dest_root = fsspec.core.url_to_fs(args.dest)
        excluded = destination_inside_source(source_fs, source_root, dest_fs, dest_root)
        files = jpeg_files(source_fs, source_root, excluded)
    except (OSError, ValueError) as error:
        print(f"cannot read {args.source}: {one_line(error)}", file=sys.stderr)
        return EXIT_USAGE
    listed = time.monotonic() - started
    total_bytes = sum(size for _, size in files)

    starting = time.monotonic()
    client, cluster = open_client(args)
    try:
        try:
            versions = client.run(load_on_worker)
        except ImportError as error:
            print(f"the jpegnorm module is not installed on a worker: {error}", file=sys.stderr)
            return EXIT_USAGE
        if len(set(versions.values())) > 1:
            # Outputs must not depend on the worker that made them.
            listed_versions = ", ".join(f"{worker}: {version}" for worker, version in sorted(versions.items()))
            print(f"the workers have different jpegnorm versions: {listed_versions}", file=sys.stderr)
            return EXIT_USAGE
        start_seconds = time.monotonic() - starting

        working = time.monotonic()
        job = {
            "source_fs": source_fs,
            "source_root": source_root,
            "source_local": is_local(source_fs),
            "dest_fs": dest_fs,
            "dest_root": dest_root,
            "dest_local": is_local(dest_fs),
            "options": module_options(args),
            "verify": args.verify,
            "resume": args.resume,
            "threads": args.threads,
        }
        limit = partition_limit(args, total_bytes, worker_threads(client))
        summaries = normalize_all(client, partitions_by_bytes(files, limit), job, files, total_bytes)
        remove_temporaries(job, files)
        seconds = listed + time.monotonic() - working
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    total = merge(summaries)
    print_summary(total, seconds, start_seconds)
    # The largest status that applies, as the jpegnorm command's batch gives it.
    statuses = [EXIT_OK]
    for key, status in (("rejected", EXIT_REJECTED), ("failed", EXIT_NOT_WRITTEN),
                        ("picture_changed", EXIT_PICTURE_CHANGED),
                        ("not_verifiable", EXIT_NOT_VERIFIABLE)):
        if total[key]:
            statuses.append(status)
    return max(statuses)


def main(argv):
    args = parse_arguments(argv)
    if args.scheduler is None:
        try:
            import jpegnorm  # noqa: F401  (the workers of a local cluster need it)
        except ImportError as error:
            print(f"the jpegnorm module is not installed: {error}", file=sys.stderr)
            return EXIT_USAGE
    try:
        return run(args)
    except KeyboardInterrupt:
        # Every output already under its final name is whole.
        print("\ninterrupted: run again with --resume to do only what is left", file=sys.stderr)
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
