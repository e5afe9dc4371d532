"""python -m jpegnorm: the batch of the jpegnorm command, run on this module.

usage: python -m jpegnorm (-i | -o DIR | --check) [-r] [--drop-gps] [--verify] [-q] PATH...
       python -m jpegnorm --help | --version

Exit statuses are the command's: 0 every file written (with --check: none
would change), 1 a usage error or an input that cannot be read, 2 an input
rejected, 3 an output that cannot be written, 4 with --check a file that
would change, 5 with --verify an output that would change the picture, 6 with
--verify an input libjpeg-turbo cannot decode; a batch exits with the largest status any file got. Messages
go to standard error as "jpegnorm: <path>: <message>".
"""

import argparse
import os
import stat
import sys
import tempfile
import warnings

from . import (
    JpegnormWarning,
    NotVerifiableError,
    NotWrittenError,
    PictureChangedError,
    RejectedError,
    __version__,
    is_normalized,
    normalize,
    verify_available,
)

EXIT_OK = 0
EXIT_USAGE = 1
EXIT_UNREADABLE = 1
EXIT_REJECTED = 2
EXIT_NOT_WRITTEN = 3
EXIT_WOULD_CHANGE = 4
EXIT_PICTURE_CHANGED = 5
EXIT_NOT_VERIFIABLE = 6

# Each failure of a call and the file's status.
FAILURES = [
    (RejectedError, EXIT_REJECTED),
    (NotWrittenError, EXIT_NOT_WRITTEN),
    (PictureChangedError, EXIT_PICTURE_CHANGED),
    (NotVerifiableError, EXIT_NOT_VERIFIABLE),
]

# The endings taken from walked directories, as the command's default.
ENDINGS = (".jpg", ".jpeg", ".jpe")


class Parser(argparse.ArgumentParser):
    """Usage errors exit with status 1, as the command's do."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"jpegnorm: {message}\n")


def parse_arguments(argv):
    parser = Parser(
        prog="python -m jpegnorm",
        description="Normalises JPEG files that carry EXIF data with the jpegnorm module, "
        "as the jpegnorm command's batch does.",
    )
    parser.add_argument("-V", "--version", action="version", version=f"jpegnorm {__version__}")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("-i", "--in-place", action="store_true", help="normalise each file over itself")
    mode.add_argument(
        "-o", "--output-dir", metavar="DIR", help="write the outputs under DIR (created when missing)"
    )
    mode.add_argument(
        "--check",
        action="store_true",
        help="write nothing; list each file whose normalised form differs from it (exit 4 when any would)",
    )
    parser.add_argument("-r", "--recursive", action="store_true", help="walk directories")
    parser.add_argument(
        "--keep", metavar="LIST", action="append", default=[],
        help="also keep these kinds: xmp, iptc, comment, thumbnail, app, rights",
    )
    parser.add_argument(
        "--drop", metavar="LIST", action="append", default=[],
        help="also drop these kinds: gps, makernote, serial, owner, private, all",
    )
    parser.add_argument("--drop-gps", action="store_true", help="also leave out the GPS directory")
    parser.add_argument(
        "--verify",
        action="store_true",
        help="decode input and output with libjpeg-turbo; write only when the pictures are the same",
    )
    parser.add_argument("-q", "--quiet", action="store_true", help="no warnings")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="files and directories")
    # Options may follow the paths, as the command takes them.
    arguments = parser.parse_intermixed_args(argv)
    if arguments.verify and not verify_available():
        parser.error("--verify needs libjpeg-turbo's TurboJPEG, which this jpegnorm was built "
                     "without (Debian: libturbojpeg0-dev)")
    # The module reads the kind lists as the command does; an unknown kind is
    # a usage error before any file, not a failure of each.
    # A kind kept by default named by --keep is said once, as the command says it.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", JpegnormWarning)
        try:
            is_normalized(b"", keep=arguments.keep, drop=arguments.drop)
        except RejectedError:
            pass
        except ValueError as error:
            # "is_normalized(): keep: unknown kind ..." -> "--keep: unknown kind ..."
            parser.error("--" + str(error).split("(): ", 1)[-1])
    arguments.kind_notes = [str(w.message) for w in caught if issubclass(w.category, JpegnormWarning)]
    if not arguments.quiet:
        for note in arguments.kind_notes:
            sys.stderr.write("jpegnorm: warning: --" + note.split("(): ", 1)[-1] + "\n")
    return arguments


def mode_for(target, source):
    """The permissions of the file `target` when it is a regular file,
    else those of `source` less the umask."""
    try:
        existing = os.stat(target)
        if stat.S_ISREG(existing.st_mode):
            return stat.S_IMODE(existing.st_mode)
    except FileNotFoundError:
        pass
    umask = os.umask(0)
    os.umask(umask)
    return stat.S_IMODE(os.stat(source).st_mode) & 0o777 & ~umask


def report(path, message):
    sys.stderr.write(f"jpegnorm: {path}: {message}\n")


class Batch:
    def __init__(self, arguments):
        self.arguments = arguments
        self.status = EXIT_OK
        self.output_dir = arguments.output_dir
        self.output_dir_real = os.path.realpath(self.output_dir) if self.output_dir else None
        # Output path (real) -> the input it was made for, so that no output
        # is written twice or over its input.
        self.outputs = {}

    def fail(self, path, status, message):
        report(path, message)
        self.status = max(self.status, status)

    def inputs(self):
        """(input path, output path or None) for every file, in order."""
        for path in self.arguments.paths:
            if os.path.isdir(path):
                if not self.arguments.recursive:
                    self.fail(path, EXIT_UNREADABLE, "is a directory (use --recursive to walk it)")
                    continue
                for found in self.walk(path):
                    yield found, self.output_for(os.path.relpath(found, path))
            else:
                yield path, self.output_for(os.path.basename(path))

    def walk(self, top):
        """The files below `top` with a JPEG ending: a directory's files in
        name order, then each of its subdirectories the same way, depth
        first, as the command walks. Symbolic links to directories and the
        output directory are not walked."""
        pending = [top]
        while pending:
            folder = pending.pop()
            try:
                entries = sorted(os.scandir(folder), key=lambda entry: os.fsencode(entry.name))
            except OSError as error:
                self.fail(folder, EXIT_UNREADABLE, f"cannot read directory: {error.strerror}")
                continue
            folders = []
            for entry in entries:
                if entry.is_dir(follow_symlinks=False):
                    if not (self.output_dir_real and os.path.realpath(entry.path) == self.output_dir_real):
                        folders.append(entry.path)
                elif entry.name.lower().endswith(ENDINGS) and entry.is_file():
                    yield entry.path
            pending.extend(reversed(folders))

    def output_for(self, relative):
        if self.output_dir is None:
            return None
        return os.path.join(self.output_dir, relative)

    def run(self):
        # A file named twice, or found again by another walk, is run once.
        seen = set()
        for path, output in self.inputs():
            real = os.path.realpath(path)
            if real not in seen:
                seen.add(real)
                self.run_one(path, output)
        return self.status

    def run_one(self, path, output):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as error:
            self.fail(path, EXIT_UNREADABLE, f"cannot open input: {error.strerror}")
            return
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", JpegnormWarning)
            try:
                result = normalize(
                    data,
                    drop_gps=self.arguments.drop_gps,
                    keep=self.arguments.keep,
                    drop=self.arguments.drop,
                    verify=self.arguments.verify,
                )
            except tuple(kind for kind, _ in FAILURES) as error:
                result = None
                status = next(status for kind, status in FAILURES if isinstance(error, kind))
                # As the command's batch: the reason follows the line it explains.
                lines = str(error).split("\n")
                if getattr(error, "reason", None):
                    lines[0] += f": {error.reason}"
                self.fail(path, status, f"\njpegnorm: {path}: ".join(lines))
        if not self.arguments.quiet:
            for warning in caught:
                if issubclass(warning.category, JpegnormWarning):
                    text = str(warning.message)
                    # Said once before the files.
                    if text.split("(): ", 1)[-1] in [n.split("(): ", 1)[-1] for n in self.arguments.kind_notes]:
                        continue
                    report(path, text if text.lower().startswith("warning") else f"warning: {text}")
        if result is None:
            return
        if self.arguments.check:
            if result != data:
                # The path's own bytes, whatever their encoding.
                sys.stdout.flush()
                sys.stdout.buffer.write(os.fsencode(path) + b"\n")
                self.status = max(self.status, EXIT_WOULD_CHANGE)
            return
        if output is None:
            # In place: a symbolic link stays a link, the file it names is
            # replaced; a file already normalised is left as it is.
            if result == data:
                return
            self.write(path, os.path.realpath(path), result)
            return
        real = os.path.realpath(output)
        if real == os.path.realpath(path):
            self.fail(path, EXIT_NOT_WRITTEN, f"output '{output}' is the input itself")
            return
        if real in self.outputs:
            self.fail(path, EXIT_NOT_WRITTEN, f"output '{output}' is the output of '{self.outputs[real]}' already")
            return
        self.outputs[real] = path
        folder = os.path.dirname(output) or "."
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as error:
            self.fail(path, EXIT_NOT_WRITTEN, f"cannot create directory '{folder}': {error.strerror}")
            return
        self.write(path, real, result)

    def write(self, path, target, data):
        """Writes `data` to a temporary file beside `target` and renames it
        over `target` only once complete, so that a failed write leaves
        whatever stood there. A file replaced keeps its permissions; a new
        file gets those of its input, less the umask, as cp gives them."""
        folder = os.path.dirname(target) or "."
        try:
            descriptor, temporary = tempfile.mkstemp(prefix=".jpegnorm-", dir=folder)
        except OSError as error:
            self.fail(path, EXIT_NOT_WRITTEN, f"cannot write output '{target}': {error.strerror}")
            return
        try:
            with os.fdopen(descriptor, "wb") as f:
                f.write(data)
                os.fchmod(f.fileno(), mode_for(target, path))
            os.replace(temporary, target)
        except OSError as error:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            self.fail(path, EXIT_NOT_WRITTEN, f"cannot write output '{target}': {error.strerror}")


def main(argv=None):
    return Batch(parse_arguments(argv)).run()


if __name__ == "__main__":
    sys.exit(main())
