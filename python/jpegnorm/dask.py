"""jpegnorm on Dask: the files below a folder or an fsspec URL as a Dask bag,
for a graph of one's own.

    import jpegnorm.dask
    outcomes = jpegnorm.dask.normalize("photos", "mirror", keep="xmp")
    for outcome in outcomes.compute():     # or client.compute(outcomes)
        print(outcome["input"], outcome["result"])

Computing the bag writes the outputs and yields one outcome per file: a dict
with the keys and values of the command's --json line for it. Local files go
through jpegnorm.normalize_file on the worker, so each output keeps what the
command keeps (mode, owner, attributes, links) and an edit saved while it is
read is kept. Other fsspec storage goes through bytes: each output is written
whole under a temporary name beside it and then moved into place, so that no
partial file is ever visible under its name. No output is ever written over an
input of the run other than its own (in place).

``python -m jpegnorm.dask SOURCE DEST`` runs it on a local cluster or one it
joins, with the command's progress line, messages, --json lines and summary.
"""

import argparse
import collections
import concurrent.futures
import errno
import json
import os
import posixpath
import re
import signal
import stat
import sys
import time
import uuid
import warnings

import jpegnorm

# The endings the command takes from walked folders (its --ext default), in
# any case.
EXTENSIONS = (".jpg", ".jpeg", ".jpe")

EXIT_OK = 0
EXIT_USAGE = 1
EXIT_UNREADABLE = 1
EXIT_REJECTED = 2
EXIT_NOT_WRITTEN = 3
EXIT_PICTURE_CHANGED = 5
EXIT_NOT_VERIFIABLE = 6
# The shell's status for a program ended by SIGINT.
EXIT_INTERRUPTED = 128 + signal.SIGINT

# Each failure of the byte call and the file's status.
FAILURES = (
    (jpegnorm.RejectedError, EXIT_REJECTED),
    (jpegnorm.PictureChangedError, EXIT_PICTURE_CHANGED),
    (jpegnorm.NotVerifiableError, EXIT_NOT_VERIFIABLE),
    (jpegnorm.NotWrittenError, EXIT_NOT_WRITTEN),
)

# --json's "result" of each status (0 depends on whether a file was written).
RESULTS = {
    EXIT_UNREADABLE: "unreadable",
    EXIT_REJECTED: "rejected",
    EXIT_NOT_WRITTEN: "not written",
    EXIT_PICTURE_CHANGED: "picture would change",
    EXIT_NOT_VERIFIABLE: "not verifiable",
}

# What an fsspec driver raises for a file it cannot read or write: OSError by
# fsspec's convention, but drivers pass their protocol's own errors on (ftplib's
# error_perm is no OSError), and one file's failure must not end its task.
STORAGE_ERRORS = (Exception,)

# Bytes of input per task unless told: enough that the scheduler's few
# milliseconds per task cost little beside it.
PARTITION_BYTES = 16 << 20

WARNING_PREFIX = "warning: "

# Where a task of python -m jpegnorm.dask puts, beside a file's outcome, the
# (name, kept_by) of each kind it left out, which its summary counts; taken
# out of the outcome before it is shown.
KEPT_BY = "_kept_by"

# The kinds of keep= whose loss the first note on a terminal tells how to
# avoid, and those a person who chose any of the kinds of keep= has seen.
DESCRIPTIONS = ("iptc", "xmp")
KEPT_KINDS_OF_NOTE = ("xmp", "iptc", "comment", "thumbnail", "app")

# glibc's mallopt parameters (malloc.h) and the values a worker sets: Dask's
# nanny starts workers with MALLOC_TRIM_THRESHOLD_ set, which pins glibc's
# mmap threshold at 128 KiB, so every file's buffer would be mapped and
# faulted in afresh; blocks up to 32 MiB come from the heap instead.
M_TRIM_THRESHOLD = -1
M_MMAP_THRESHOLD = -3
MMAP_THRESHOLD_BYTES = 32 << 20
TRIM_THRESHOLD_BYTES = 64 << 20


# The proofs of verify, as the command's --verify[=PROOF] names them.
PROOFS = ("structure", "pixels")


class OptionError(ValueError):
    """An option the run cannot take, said without its "--" so that the
    command can name its own flag in front."""


class Item:
    """One file of a run: where it is read and written, its size, and when
    the run refuses it before any work, the status and the line why."""

    __slots__ = ("input", "output", "size", "status", "reason", "identity")

    def __init__(self, input, output, size, identity=None):
        self.input = input
        self.output = output
        self.size = size
        self.status = EXIT_OK
        self.reason = None
        self.identity = identity  # a local input's (device, inode)

    def __getstate__(self):
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setstate__(self, state):
        for name, value in zip(self.__slots__, state):
            setattr(self, name, value)


class Plan:
    """The items of a run and how to reach their storage."""

    def __init__(self, source_fs, dest_fs, items, in_place, local, options, shown,
                 file_options=None, two_path=False, update=False):
        self.source_fs = source_fs
        self.dest_fs = dest_fs
        self.items = items
        self.in_place = in_place
        self.local = local
        self.options = options  # the byte call's
        self.shown = shown  # how a path of each file system is named in outcomes
        # The file call's own (local storage: preserve_times; force).
        self.file_options = file_options or {}
        # One file into a destination file (the command's <in file> <out file>).
        self.two_path = two_path
        self.update = update

    @property
    def total_bytes(self):
        return sum(item.size for item in self.items)


def kind_check(keep, drop):
    """Checks keep and drop by the module's own check: raises ValueError
    ("keep: unknown kind 'gpx' (kinds: ...)") for a kind it does not take;
    returns the notes on kinds it takes that it has something to say about
    ("keep: gps is kept by default (--drop gps leaves it out)")."""
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always", jpegnorm.JpegnormWarning)
        try:
            # No bytes to read: the kinds are checked before the data is.
            jpegnorm.is_normalized(b"", keep=keep, drop=drop)
        except jpegnorm.RejectedError:
            pass
        except ValueError as error:
            raise ValueError(without_call(str(error))) from None
    return [without_call(str(note.message)) for note in said
            if issubclass(note.category, jpegnorm.JpegnormWarning)]


def without_call(text):
    """A module message without the "is_normalized(): " in front."""
    return re.sub(r"^[a-z_]+\(\): ", "", text)


def extensions_of(extensions):
    """Endings with their dot, lower case: "jpg" and ".JPG" are ".jpg"."""
    endings = []
    for ending in extensions:
        ending = ending.lower()
        if not ending or ending == ".":
            raise ValueError("extensions: an empty ending")
        endings.append(ending if ending.startswith(".") else "." + ending)
    return tuple(endings)


def is_local(fs):
    from fsspec.implementations.local import LocalFileSystem

    return isinstance(fs, LocalFileSystem)


def relative_to(path, root):
    root = root.rstrip("/")
    if root and path.startswith(root + "/"):
        return path[len(root) + 1:]
    return posixpath.relpath(path, root or "/")


def found_files(fs, root, endings, excluded):
    """(path, size, identity) of every file below `root` with one of
    `endings`, in the command's walk order, leaving out the folder `excluded` (a
    destination inside the source) and all below it; `root` itself when it
    is a file. The identity is a local file's (device, inode), else None."""
    if is_local(fs):
        return local_files(root, endings, excluded)
    if fs.isfile(root):
        return [(root, int(fs.size(root) or 0), None)]
    if not fs.isdir(root):
        raise FileNotFoundError(errno.ENOENT, "no such file or folder", root)
    found = []
    for path, info in fs.find(root, detail=True).items():
        if info.get("type", "file") != "file" or not path.lower().endswith(endings):
            continue
        if excluded is not None and (path == excluded or path.startswith(excluded + "/")):
            continue
        found.append((path, int(info.get("size") or 0), None))
    found.sort(key=lambda entry: walk_order(entry[0].encode("utf-8", "surrogateescape")))
    return found


def local_files(root, endings, excluded):
    """found_files on local storage, in one stat per file: a symbolic link to
    a file is taken, one to a folder is not walked, as the command walks."""
    try:
        status = os.stat(root)
    except OSError as error:
        raise FileNotFoundError(errno.ENOENT, "no such file or folder", root) from error
    if not os.path.isdir(root):
        return [(root, status.st_size, (status.st_dev, status.st_ino))]
    found = []
    pending = [root]
    while pending:
        folder = pending.pop()
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for entry in entries:
            if entry.is_dir(follow_symlinks=False):
                if entry.path != excluded:
                    pending.append(entry.path)
            elif entry.name.lower().endswith(endings):
                try:
                    status = entry.stat()
                except OSError:
                    continue
                if os.path.isfile(entry.path) if entry.is_symlink() else entry.is_file():
                    found.append((entry.path, status.st_size, (status.st_dev, status.st_ino)))
    found.sort(key=lambda entry: walk_order(os.fsencode(entry[0])))
    return found


def walk_order(path):
    """The place of `path` (bytes) in the command's walk: in each folder its
    files by name, then its folders by name, each walked in turn."""
    *folders, name = path.split(b"/")
    return [(1, folder) for folder in folders] + [(0, name)]


def picture_check(verify, autorot, trim):
    """Checks verify, autorot and trim as the command checks --verify[=PROOF],
    --autorot and --trim; raises OptionError in its words without the "--"."""
    if isinstance(verify, str) and verify not in PROOFS:
        raise OptionError(f"verify takes structure or pixels, not '{verify}'")
    if verify == "pixels" and not jpegnorm.verify_available():
        raise OptionError("verify=pixels needs libjpeg-turbo, which this jpegnorm was built "
                          "without (Debian: libjpeg62-turbo-dev)")
    if trim and not autorot:
        raise OptionError("trim needs --autorot")
    # The module reports the lossless transform with the decoder: both are
    # libjpeg-turbo's TurboJPEG.
    if autorot and not jpegnorm.verify_available():
        raise OptionError("autorot needs libjpeg-turbo's TurboJPEG, which this jpegnorm was built "
                          "without (Debian: libturbojpeg0-dev)")


def tells_modification_time(fs):
    """Whether `fs` says when a file was last modified (fsspec's modified())."""
    from fsspec.spec import AbstractFileSystem

    return type(fs).modified is not AbstractFileSystem.modified


def plan(source, destination=None, *, keep=(), drop=(), drop_gps=False, verify=False,
         autorot=False, trim=False, force=False, update=False, preserve_times=False,
         extensions=EXTENSIONS, storage_options=None):
    """The items of a run from `source` into `destination` (None or the same:
    in place). Raises ImportError when fsspec has no driver for a URL,
    OSError when the source cannot be listed, ValueError (OptionError for the
    options of the file call) for a mistaken option."""
    import fsspec.core

    for note in kind_check(keep, drop):
        warnings.warn(note, jpegnorm.JpegnormWarning, stacklevel=3)
    picture_check(verify, autorot, trim)
    endings = extensions_of(extensions)
    storage_options = storage_options or {}
    source_fs, source_root = fsspec.core.url_to_fs(os.fspath(source), **storage_options)
    if destination is None:
        destination = source
    dest_fs, dest_root = fsspec.core.url_to_fs(os.fspath(destination), **storage_options)
    local = is_local(source_fs) and is_local(dest_fs)
    same_storage = type(source_fs) is type(dest_fs) and \
        source_fs.storage_options == dest_fs.storage_options
    if local:
        source_root = os.path.realpath(source_root) if os.path.isdir(source_root) else source_root
        dest_root = os.path.realpath(dest_root) if os.path.isdir(dest_root) else dest_root
    source_root = source_root.rstrip("/") or "/"
    dest_root = dest_root.rstrip("/") or "/"
    in_place = same_storage and source_root == dest_root
    excluded = None
    if same_storage and not in_place and dest_root.startswith(source_root + "/"):
        excluded = dest_root
    files = found_files(source_fs, source_root, endings, excluded)
    single = len(files) == 1 and files[0][0] == source_root
    two_path = single and (in_place or not dest_fs.isdir(dest_root))
    if force and not two_path:
        # Into a folder an existing output is replaced anyway, as with the
        # command's -o; in place there is no other file to protect.
        raise OptionError("force concerns a destination file given for one source file")
    if update and (in_place or two_path):
        raise OptionError("update needs a destination folder other than the source")
    for fs in (source_fs, dest_fs) if update else ():
        if not tells_modification_time(fs):
            raise OptionError(f"update needs storage that tells when a file was modified "
                              f"({fs.protocol if isinstance(fs.protocol, str) else fs.protocol[0]}"
                              ":// does not)")

    items = []
    for path, size, identity in files:
        if in_place:
            output = path
        elif single and not (dest_fs.isdir(dest_root)):
            output = dest_root
        else:
            output = posixpath.join(dest_root, relative_to(path, source_root) if not single
                                    else posixpath.basename(path))
        items.append(Item(path, output, size, identity))
    protect_inputs(items, local, same_storage, in_place)

    options = {"drop_gps": drop_gps, "keep": keep, "drop": drop, "verify": verify,
               "autorot": autorot, "trim": trim}
    # Into a folder an existing output is replaced, as with the command's -o;
    # one file into another replaces only an earlier output of it unless forced.
    file_options = {"force": force if two_path else not in_place}
    if local:
        file_options["preserve_times"] = preserve_times
    shown = (lambda fs: (lambda path: path if is_local(fs) else fs.unstrip_protocol(path)))
    return Plan(source_fs, dest_fs, items, in_place, local, options,
                (shown(source_fs), shown(dest_fs)), file_options, two_path, update)


def protect_inputs(items, local, same_storage, in_place):
    """Refuses, as the command's batch does, each output that is its own
    input (through another name), the output of another item, or another
    input of this run, before any file is written. In place, a local file of
    several names (a hard link, a symbolic link) is taken once."""
    if in_place and local:
        seen = set()
        items[:] = [item for item in items
                    if not (item.identity in seen or seen.add(item.identity))]
    if in_place or not same_storage:
        return
    if local:
        def identity(path):
            try:
                status = os.stat(path)
            except OSError:
                return None
            return status.st_dev, status.st_ino
    else:
        def identity(path):
            return path
    inputs = {}
    for item in items:
        inputs.setdefault(item.identity if local else item.input, item.input)
    outputs = {}
    for item in items:
        target = identity(item.output)
        own = item.identity if local else item.input
        if target is not None and target == own:
            item.status = EXIT_NOT_WRITTEN
            item.reason = f"output '{item.output}' is the input itself"
        elif item.output in outputs:
            item.status = EXIT_NOT_WRITTEN
            item.reason = f"output '{item.output}' is the output of '{outputs[item.output]}' already"
        elif target is not None and target in inputs:
            item.status = EXIT_NOT_WRITTEN
            item.reason = (f"output '{item.output}' is the input '{inputs[target]}' of this run: "
                           "it was not replaced")
        outputs.setdefault(item.output, item.input)


def partitions(items, limit):
    """Consecutive runs of `items` of at most `limit` bytes each (a larger
    file alone), so that tasks hold about equal work whatever the sizes."""
    groups, current, current_bytes = [], [], 0
    for item in items:
        if current and current_bytes + item.size > limit:
            groups.append(current)
            current, current_bytes = [], 0
        current.append(item)
        current_bytes += item.size
    if current:
        groups.append(current)
    return groups


def job_of(run_plan):
    """What every task of a run needs: the storage and the options."""
    return {key: getattr(run_plan, key) for key in ("source_fs", "dest_fs", "in_place", "local",
                                                    "options", "shown", "file_options",
                                                    "two_path", "update")}


def bag_of(run_plan, partition_size=PARTITION_BYTES, left_out=False):
    """The Dask bag that runs `run_plan`: one partition per task; with
    `left_out` each outcome carries what with_kept_by takes out."""
    import dask
    import dask.bag

    job = job_of(run_plan)
    job["left_out"] = left_out
    tasks = [dask.delayed(run_partition, pure=False)(group, job)
             for group in partitions(run_plan.items, partition_size)]
    if not tasks:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_delayed(tasks)


def normalize(source, destination=None, *, partition_size=PARTITION_BYTES, **options):
    """A Dask bag whose computing normalises every file of `source` (a
    folder, a file or an fsspec URL of either) into `destination` (the same
    relative path below it; None or the source itself: in place) and yields
    one outcome per file, a dict as the command's --json line. options are
    keep, drop, drop_gps, verify (True, 'structure' or 'pixels'), autorot,
    trim and (local storage) preserve_times as the module takes them; force
    (one file into a destination file: replace it even when it is not an
    earlier output of the file), update (into a folder: skip a file whose
    output is as new as it or newer, outcome "skipped"), extensions (the
    command's --ext: .jpg .jpeg .jpe in any case) and storage_options for
    fsspec. The files are listed now; the
    bag's tasks hold about partition_size bytes of input each."""
    return bag_of(plan(source, destination, **options), partition_size)


# --- On the workers ----------------------------------------------------------


def reuse_freed_memory():
    import ctypes

    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES)
    mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD_BYTES)


def outcome_of(item, job, status, written, report=None, errors=(), warnings_=(), bytes_in=0,
               reason=None, skipped=False):
    """The --json line of one file, as a dict in the command's key order."""
    show_in, show_out = job["shown"]
    if report is not None:
        status, bytes_in = report.status, report.bytes_in
        written = written or report.written
        errors, warnings_ = report.errors, report.warnings
    outcome = {
        "input": show_in(item.input),
        "output": show_out(item.output),
        "status": status,
        "result": "skipped" if skipped else ("written" if written else "unchanged")
        if status == EXIT_OK else RESULTS.get(status, "not written"),
        "bytes_in": bytes_in,
        "bytes_out": report.bytes_out if report is not None else None,
        "dropped": [dropped_of(d) for d in (report.dropped if report is not None else ())],
        "thumbnail_bytes": report.thumbnail_bytes if report is not None else 0,
        "warnings": list(warnings_),
        "errors": list(errors),
        "reason": report.reason if report is not None else reason,
    }
    if job.get("left_out"):
        outcome[KEPT_BY] = tuple((d.name, d.kept_by)
                                 for d in (report.dropped if report is not None else ()))
    verify = job["options"]["verify"]
    if verify:
        outcome["verified"] = report.verified if report is not None else None
        outcome["proof"] = "pixels" if verify == "pixels" else "structure"
    return outcome


def dropped_of(d):
    """A "dropped" object of --json: where it went from only for a part of a
    block that stays."""
    dropped = {"kind": d.kind, "name": d.name, "count": d.count, "bytes": d.bytes}
    if d.block is not None:
        dropped["image"] = d.image
        dropped["block"] = d.block
    return dropped


def run_local(item, job):
    """A local file: the library's file call, every promise of the command's."""
    options = job["options"]
    if not job["in_place"]:
        parent = os.path.dirname(item.output)
        try:
            os.makedirs(parent or ".", exist_ok=True)
        except OSError as error:
            return outcome_of(item, job, EXIT_NOT_WRITTEN, False,
                              errors=[f"cannot create directory '{parent}': {error.strerror}"])
    report = jpegnorm.normalize_file(item.input, item.output, **options, **job["file_options"])
    return outcome_of(item, job, 0, False, report=report)


def split_lines(lines):
    warnings_, errors = [], []
    for line in lines:
        if line.startswith(WARNING_PREFIX):
            warnings_.append(line[len(WARNING_PREFIX):])
        else:
            errors.append(line)
    return warnings_, errors


def one_line(error):
    return "; ".join(line for line in str(error).splitlines() if line) or type(error).__name__


def make_folder(fs, folder):
    """Makes `folder` unless it is there, also when another worker makes it
    at the same time (a server then refuses the second MKD)."""
    try:
        fs.makedirs(folder, exist_ok=True)
    except STORAGE_ERRORS:
        if not fs.isdir(folder):
            raise


def run_remote(item, job):
    """A file of other fsspec storage: read whole, normalised in memory,
    written whole under a temporary name and moved over its name."""
    source_fs, dest_fs = job["source_fs"], job["dest_fs"]
    try:
        key = source_fs.ukey(item.input) if job["in_place"] else None
        data = source_fs.cat_file(item.input)
    except STORAGE_ERRORS as error:
        return outcome_of(item, job, EXIT_UNREADABLE, False,
                          errors=[f"cannot open input: {one_line(error)}"])
    try:
        output, report = jpegnorm.normalize(data, report=True, **job["options"])
    except jpegnorm.Error as error:
        status = next(status for kind, status in FAILURES if isinstance(error, kind))
        warnings_, errors = split_lines(error.messages)
        return outcome_of(item, job, status, False, errors=errors, warnings_=warnings_,
                          bytes_in=len(data), reason=error.reason)
    if job["in_place"] and output == data:
        return outcome_of(item, job, 0, False, report=report)
    refusal = refusal_of_other_file(item, job, output)
    if refusal is not None:
        return outcome_of(item, job, EXIT_NOT_WRITTEN, False, errors=[refusal],
                          bytes_in=len(data))
    parent, name = posixpath.split(item.output)
    temporary = posixpath.join(parent, f".{name}.{uuid.uuid4().hex}.jpegnorm-tmp")
    try:
        if parent:
            make_folder(dest_fs, parent)
        dest_fs.pipe_file(temporary, output)
        if key is not None and source_fs.ukey(item.input) != key:
            dest_fs.rm_file(temporary)
            return outcome_of(item, job, EXIT_UNREADABLE, False,
                              errors=["input changed while it was read; nothing was replaced"],
                              bytes_in=len(data))
        dest_fs.mv(temporary, item.output)
    except STORAGE_ERRORS as error:
        try:
            dest_fs.rm_file(temporary)
        except STORAGE_ERRORS:
            pass
        return outcome_of(item, job, EXIT_NOT_WRITTEN, False,
                          errors=[f"cannot write output '{item.output}': {one_line(error)}"],
                          bytes_in=len(data))
    return outcome_of(item, job, 0, True, report=report)


def refusal_of_other_file(item, job, output):
    """The line refusing a destination file that holds something else than
    this output, as the command's <in file> <out file> refuses one that is
    not an earlier output of its input; None when it may be written. Only an
    identical earlier output is known as one here: one made with other
    options is refused too, which loses nothing."""
    if not job["two_path"] or job["in_place"] or job["file_options"]["force"]:
        return None
    dest_fs = job["dest_fs"]
    try:
        if not dest_fs.exists(item.output) or dest_fs.cat_file(item.output) == output:
            return None
    except STORAGE_ERRORS:
        pass
    return (f"output '{item.output}' is not an output of this input; it was not replaced "
            "(-f, --force replaces it)")


def up_to_date(item, job):
    """Whether the output of `item` exists and was modified when its input
    was or later, as the command's -o -u judges it (cp -u)."""
    if job["local"]:
        try:
            source, target = os.stat(item.input), os.stat(item.output)
        except OSError:
            return False
        return stat.S_ISREG(target.st_mode) and target.st_mtime_ns >= source.st_mtime_ns
    source_fs, dest_fs = job["source_fs"], job["dest_fs"]
    try:
        return dest_fs.isfile(item.output) and \
            dest_fs.modified(item.output) >= source_fs.modified(item.input)
    except STORAGE_ERRORS:
        return False


def run_partition(group, job):
    """Runs on a worker: one outcome per item of `group`, in order."""
    reuse_freed_memory()
    warnings.filterwarnings("ignore", category=jpegnorm.JpegnormWarning)
    run = run_local if job["local"] else run_remote
    outcomes = []
    for item in group:
        if item.status != EXIT_OK:
            outcomes.append(outcome_of(item, job, item.status, False, errors=[item.reason]))
        elif job["update"] and up_to_date(item, job):
            outcomes.append(outcome_of(item, job, EXIT_OK, False, bytes_in=item.size,
                                       skipped=True))
        else:
            outcomes.append(run(item, job))
    return outcomes


def with_kept_by(outcome):
    """(outcome, its kinds' (name, kept_by)) of an outcome of a task of
    python -m jpegnorm.dask."""
    return outcome, outcome.pop(KEPT_BY, ())


# --- python -m jpegnorm.dask -------------------------------------------------


class Totals:
    """The counts of the command's summary lines and of --json's summary."""

    def __init__(self, files, in_place, update=False):
        self.files = files
        self.in_place = in_place
        self.update = update
        self.written = self.unchanged = self.skipped = self.rejected = self.failed = 0
        self.bytes_in = self.bytes_out = 0
        self.status = EXIT_OK
        # Each list of what files left out, (name, kept_by) pairs, with the
        # number of files that left out just that and the place in the run
        # of the first of them: the tally names kinds in the order the run's
        # files first lose them, whatever order they finish in.
        self.left_out = collections.Counter()
        self.first = {}

    def add(self, outcome, kept_by=(), place=0):
        self.left_out[kept_by] += 1
        self.first[kept_by] = min(place, self.first.get(kept_by, place))
        status = outcome["status"]
        if status == EXIT_OK:
            if outcome["result"] == "skipped":
                self.skipped += 1
            elif outcome["result"] == "written":
                self.written += 1
            else:
                self.unchanged += 1
        elif status == EXIT_REJECTED:
            self.rejected += 1
        else:
            self.failed += 1
        self.bytes_in += outcome["bytes_in"]
        self.bytes_out += outcome["bytes_out"] or 0
        self.status = max(self.status, status)

    def counts_that_apply(self):
        """As the command's summary: into a folder every output is written,
        so "unchanged" is said in place only."""
        counts = [("written", self.written)]
        if self.in_place:
            counts.append(("unchanged", self.unchanged))
        if self.update:
            counts.append(("skipped", self.skipped))
        return counts + [("rejected", self.rejected), ("failed", self.failed)]

    def left_out_summary(self):
        """The library's words for what the files left out, and its counts."""
        return jpegnorm._jpegnorm._left_out(
            [([DroppedName(name, kept_by) for name, kept_by in pairs], self.left_out[pairs])
             for pairs in sorted(self.left_out, key=self.first.__getitem__)])

    def json_summary(self, seconds):
        _, left_out = self.left_out_summary()
        return {"summary": {
            "files": self.files, "written": self.written, "unchanged": self.unchanged,
            "would_change": 0, "skipped": self.skipped, "copied": 0, "rejected": self.rejected,
            "failed": self.failed, "not_started": 0, "bytes_in": self.bytes_in,
            "bytes_out": self.bytes_out,
            "left_out": [{"name": name, "keep": keep, "files": files}
                         for name, keep, files in left_out],
            "seconds": round(seconds, 3)}}


class DroppedName(collections.namedtuple("DroppedName", "name kept_by")):
    """What the library's tally reads of a kind left out."""


class Progress:
    """The command's progress line on a terminal: files done, rate, time left."""

    INTERVAL = 0.1

    def __init__(self, total, shown):
        self.total = total
        self.shown = shown and total > 1
        self.done = 0
        self.bytes = 0
        self.start = time.monotonic()
        self.drawn = 0.0
        self.visible = False
        # The note on how to keep IPTC and XMP, said once on a terminal.
        self.note_due = False

    def advance(self, outcome):
        self.done += 1
        self.bytes += outcome["bytes_in"]
        now = time.monotonic()
        if not self.shown or self.done >= self.total or now - self.drawn < self.INTERVAL:
            return
        self.drawn = now
        seconds = now - self.start
        rate = self.bytes / 1e6 / seconds if seconds > 0 else 0.0
        left = "--:--"
        if seconds > 0:
            remaining = int(seconds / self.done * (self.total - self.done))
            left = f"{remaining // 60}:{remaining % 60:02d}"
        write(sys.stderr, f"\r{self.done}/{self.total} files, {rate:.1f} MB/s, {left} left\033[K")
        self.visible = True

    def clear(self):
        if self.visible:
            write(sys.stderr, "\r\033[K")
            self.visible = False


class ArgumentParser(argparse.ArgumentParser):
    """Usage errors exit with the command's usage status, 1."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"jpegnorm: {message}\n")


def positive(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return int(text)


def byte_size(text):
    units = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    match = re.fullmatch(r"([0-9]+)([KMG]?)", text.strip().upper())
    if match is None or int(match.group(1)) < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a size (a positive number, then K, M or G)")
    return int(match.group(1)) * units[match.group(2)]


def parse_arguments(argv):
    parser = ArgumentParser(
        prog="python -m jpegnorm.dask",
        description="Normalise every JPEG file below SOURCE into DEST (the same relative path; "
        "DEST the same as SOURCE: in place) on a Dask cluster. SOURCE and DEST are folders or "
        "fsspec URLs.",
        allow_abbrev=False,
    )
    parser.add_argument("source", metavar="SOURCE")
    parser.add_argument("dest", metavar="DEST")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="join the cluster of this scheduler (tcp://host:8786)")
    parser.add_argument("--workers", metavar="N", type=positive, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per CPU)")
    parser.add_argument("--threads", metavar="N", type=positive, default=1,
                        help="threads of each worker of the local cluster (default 1; more for "
                        "object storage, whose reads and writes wait on the network)")
    parser.add_argument("--partition-size", metavar="SIZE", type=byte_size,
                        help="bytes of input per task, with K, M or G (default: the input over "
                        "four tasks per worker thread, 1M to 64M)")
    parser.add_argument("--keep", metavar="LIST", action="append", default=[],
                        help="also keep these kinds, as jpegnorm --keep: "
                        + ", ".join(jpegnorm.KEEP_KINDS))
    parser.add_argument("--drop", metavar="LIST", action="append", default=[],
                        help="also drop these kinds, as jpegnorm --drop: "
                        + ", ".join(jpegnorm.DROP_KINDS))
    parser.add_argument("--drop-gps", action="store_true", help="the same as --drop gps")
    parser.add_argument("--verify", metavar="PROOF", nargs="?", const="structure",
                        help="write only an output proved to hold every image of the input, as "
                        "jpegnorm --verify[=PROOF]: 'structure' (the default) or 'pixels'")
    parser.add_argument("--autorot", action="store_true",
                        help="turn each picture upright losslessly as its Orientation says, and "
                        "set Orientation to 1, as jpegnorm --autorot")
    parser.add_argument("--trim", action="store_true",
                        help="with --autorot: drop the partial blocks of an edge that moves")
    parser.add_argument("-f", "--force", action="store_true",
                        help="SOURCE a file, DEST a file: DEST may be any file (by default an "
                        "existing one is replaced only when it is an earlier output of SOURCE)")
    parser.add_argument("-u", "--update", action="store_true",
                        help="skip a file whose output is as new as it or newer (as cp -u)")
    parser.add_argument("-p", "--preserve-times", action="store_true",
                        help="outputs take their input's times (local storage)")
    parser.add_argument("--ext", metavar="LIST", action="append", default=[],
                        help="file name endings taken, any case (default: jpg,jpeg,jpe)")
    parser.add_argument("--json", action="store_true",
                        help="one JSON object per file on standard output, as jpegnorm --json")
    parser.add_argument("-q", "--quiet", action="store_true", help="no warnings, no summary")
    # --verify takes its proof only as --verify=PROOF, as the command's does:
    # "--verify SOURCE DEST" keeps SOURCE a path; "--verify=" is the default.
    argv = list(argv)
    end = argv.index("--") if "--" in argv else len(argv)
    argv[:end] = ["--verify=structure" if word in ("--verify", "--verify=") else word
                  for word in argv[:end]]
    arguments = parser.parse_args(argv)
    try:
        arguments.notes = kind_check(arguments.keep, arguments.drop)
        arguments.verify = False if arguments.verify is None else arguments.verify
        picture_check(arguments.verify, arguments.autorot, arguments.trim)
    except ValueError as error:
        parser.error(f"--{error}")
    return arguments


def write(stream, text):
    """Writes to a standard stream that may be closed: the run goes on
    without it, as the command's does."""
    if stream is None:
        return
    try:
        stream.write(text)
        stream.flush()
    except (OSError, ValueError):
        pass


def report(line):
    write(sys.stderr, f"jpegnorm: {line}\n")


def open_client(arguments):
    from dask.distributed import Client, LocalCluster

    if arguments.scheduler:
        return Client(arguments.scheduler), None
    # Loopback only and no dashboard: nothing listens beyond this machine.
    cluster = LocalCluster(n_workers=arguments.workers, threads_per_worker=arguments.threads,
                           processes=True, host="127.0.0.1", dashboard_address=None)
    return Client(cluster), cluster


def partition_limit(arguments, total_bytes, threads):
    if arguments.partition_size is not None:
        return arguments.partition_size
    share = total_bytes // max(1, threads * 4)
    return min(64 << 20, max(1 << 20, share))


def show(outcome, kept_by, place, arguments, totals, progress):
    totals.add(outcome, kept_by, place)
    lines = list(outcome["errors"])
    if lines and outcome["reason"] is not None:
        # The command adds the reason to the line it explains.
        lines[0] += f": {outcome['reason']}"
    if not arguments.quiet:
        lines = [WARNING_PREFIX + text for text in outcome["warnings"]] + lines
    if lines:
        progress.clear()
    for line in lines:
        report(f"{outcome['input']}: {line}")
    if progress.note_due and any(keep in DESCRIPTIONS for _, keep in kept_by):
        progress.note_due = False
        progress.clear()
        report("note: normalising leaves out IPTC and XMP (captions, keywords, creator, rights); "
               "--keep iptc,xmp keeps them")
    if arguments.json:
        write(sys.stdout, json.dumps(outcome, ensure_ascii=False, separators=(",", ":")) + "\n")
    progress.advance(outcome)


def lost(group, error, job):
    """The outcomes of a task that failed as a whole."""
    reason = f"not normalised: {type(error).__name__}: {one_line(error)}"
    return [outcome_of(item, job, EXIT_NOT_WRITTEN, False, errors=[reason]) for item in group]


def run(arguments):
    from dask.distributed import as_completed

    options = {"keep": arguments.keep, "drop": arguments.drop, "drop_gps": arguments.drop_gps,
               "verify": arguments.verify, "autorot": arguments.autorot,
               "trim": arguments.trim, "force": arguments.force, "update": arguments.update,
               "preserve_times": arguments.preserve_times}
    if arguments.ext:
        options["extensions"] = [ending for listed in arguments.ext for ending in listed.split(",")]
    if not arguments.quiet:
        for note in arguments.notes:
            report(f"{WARNING_PREFIX}--{note}")
    started = time.monotonic()
    try:
        with warnings.catch_warnings():
            # Said above, as the command says it.
            warnings.simplefilter("ignore", jpegnorm.JpegnormWarning)
            run_plan = plan(arguments.source, arguments.dest, **options)
    except OptionError as error:
        report(f"--{error}")
        return EXIT_USAGE
    except (ImportError, OSError, ValueError) as error:
        text = error.strerror if isinstance(error, OSError) and error.strerror else one_line(error)
        report(f"{arguments.source}: {text}")
        return EXIT_USAGE
    listing = time.monotonic() - started

    starting = time.monotonic()
    client, cluster = open_client(arguments)
    try:
        cluster_start = time.monotonic() - starting
        working = time.monotonic()
        threads = sum(worker.get("nthreads", 1)
                      for worker in client.scheduler_info().get("workers", {}).values())
        limit = partition_limit(arguments, run_plan.total_bytes, threads)
        futures = client.compute(bag_of(run_plan, limit, left_out=True).to_delayed())
        # The bag's partitions are these groups, in order.
        group_of = dict(zip((future.key for future in futures), partitions(run_plan.items, limit)))
        totals = Totals(len(run_plan.items), run_plan.in_place, run_plan.update)
        show_input = run_plan.shown[0]
        place_of = {show_input(item.input): place for place, item in enumerate(run_plan.items)}
        shown = sys.stderr is not None and sys.stderr.isatty() and not arguments.quiet
        progress = Progress(len(run_plan.items), shown)
        progress.note_due = shown and not any(
            name in KEPT_KINDS_OF_NOTE for listed in arguments.keep for name in listed.split(","))
        for future, outcomes in as_completed(futures, with_results=True, raise_errors=False):
            if future.status != "finished":
                # A task given up (its workers lost too often): its files are
                # not written, the others go on.
                error = future.exception() if future.status == "error" else \
                    concurrent.futures.CancelledError(str(future.key))
                outcomes = lost(group_of.get(future.key, []), error, job_of(run_plan))
            for outcome in outcomes:
                outcome, kept_by = with_kept_by(outcome)
                show(outcome, kept_by, place_of.get(outcome["input"], 0), arguments, totals,
                     progress)
            future.release()
        progress.clear()
        seconds = listing + time.monotonic() - working
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    if arguments.json:
        write(sys.stdout, json.dumps(totals.json_summary(seconds), ensure_ascii=False,
                                     separators=(",", ":")) + "\n")
    if not arguments.quiet:
        files = len(run_plan.items)
        counts = ", ".join(f"{count} {name}" for name, count in totals.counts_that_apply())
        report(f"{files} files: {counts}; {totals.bytes_in} bytes in, {totals.bytes_out} bytes "
               f"out; {seconds:.2f} s")
        left_out, _ = totals.left_out_summary()
        if left_out:
            report(left_out)
        rate = files / seconds if seconds > 0 else 0.0
        report(f"{rate:.0f} files/s, {totals.bytes_in / 1e6 / seconds if seconds > 0 else 0:.1f} "
               f"MB/s; cluster start: {cluster_start:.2f} s")
    return totals.status


def main(argv=None):
    arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
    try:
        return run(arguments)
    except KeyboardInterrupt:
        # Each output under its final name is whole; the rest is not written.
        write(sys.stderr, "\njpegnorm: interrupted\n")
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())
