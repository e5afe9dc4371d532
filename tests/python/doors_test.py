"""Every Python door against the command on the same promises: each case is
set up once and run through the command, `python -m jpegnorm`, the module's
normalize_file and jpegnorm.dask (computed on Dask's synchronous scheduler,
so that it runs normalize_file in this very process). The promise is checked
on each door's tree, and each door must end with the command's status and
the command's files.

Environment (set by CTest): PYTHONPATH finds the package, JPEGNORM_COMMAND is
the jpegnorm executable, JPEGNORM_SOURCE_DIR the source tree (for the
sample). Outside CI a missing Dask or setpriv skips what needs it; in CI it
fails.
"""

import hashlib
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import jpegnorm

COMMAND = os.environ["JPEGNORM_COMMAND"]
SAMPLE = os.path.join(os.environ["JPEGNORM_SOURCE_DIR"], "sample", "sample.jpg")
IN_CI = os.environ.get("CI") == "true"
SETPRIV = "/usr/bin/setpriv"
NOBODY = 65534
# Large enough that reading and writing it take some milliseconds.
BIG_SCAN_BYTES = 48 << 20
TIMEOUT_SECONDS = 120

# A door's in-place run and its run from a source folder into a destination
# folder, as the program each door is. `{python}` is this interpreter.
NORMALIZE_FILE = """
import os, sys, jpegnorm
source, dest = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None
status = 0
for folder, folders, names in os.walk(source):
    folders.sort()
    for name in sorted(names):
        if not name.lower().endswith((".jpg", ".jpeg", ".jpe")):
            continue
        path = os.path.join(folder, name)
        out = None if dest is None else os.path.join(dest, os.path.relpath(path, source))
        if out is not None:
            os.makedirs(os.path.dirname(out), exist_ok=True)
        status = max(status, jpegnorm.normalize_file(path, out).status)
sys.exit(status)
"""
DASK = """
import sys, jpegnorm.dask
outcomes = jpegnorm.dask.normalize(*sys.argv[1:]).compute(scheduler="sync")
sys.exit(max([0] + [outcome["status"] for outcome in outcomes]))
"""
DOORS = {
    "command": lambda *paths: [COMMAND, *door_options(paths)],
    "python -m jpegnorm": lambda *paths: [sys.executable, "-m", "jpegnorm", *door_options(paths)],
    "normalize_file": lambda *paths: [sys.executable, "-c", NORMALIZE_FILE, *paths],
    "jpegnorm.dask": lambda *paths: [sys.executable, "-c", DASK, *paths],
}


def door_options(paths):
    """The command's batch: -i -r SOURCE, or -o DEST -r SOURCE."""
    if len(paths) == 1:
        return ["-q", "-i", "-r", paths[0]]
    return ["-q", "-o", paths[1], "-r", paths[0]]


def missing(what):
    if IN_CI:
        raise AssertionError(f"{what} is missing")
    raise unittest.SkipTest(f"{what} is missing")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def other_photo(data, padding):
    """Another photo: the same headers, other entropy-coded data (bytes that
    hold no marker, before EOI)."""
    return data[:-2] + b"\x55" * padding + data[-2:]


def snapshot(root):
    """What each entry below `root` is: a link's target, or a file's digest,
    mode, owner, group, extended attributes and inode (whether it was
    replaced)."""
    entries = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                entries[relative] = ("link", os.readlink(path))
                continue
            attributes = tuple(sorted((key, os.getxattr(path, key)) for key in os.listxattr(path)))
            entries[relative] = (hashlib.sha256(read(path)).hexdigest(), oct(status.st_mode),
                                 status.st_uid, status.st_gid, attributes, status.st_ino)
    return entries


def without_inodes(entries):
    return {name: entry[:-1] if entry[0] != "link" else entry for name, entry in entries.items()}


class Doors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            import dask  # noqa: F401
            import fsspec  # noqa: F401
        except ImportError as error:
            missing(f"Dask ({error})")
        cls.sample = read(SAMPLE)
        cls.normalised = jpegnorm.normalize(cls.sample)
        cls.big = other_photo(cls.sample, BIG_SCAN_BYTES)

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def each_door(self, build, run, check, timed=False):
        """For every door: a fresh tree made by `build(root)`, `run(door, root)`
        giving (status, ...), `check(root, outcome)` of the promise. Then
        every door's status and files are the command's; with `timed`, where
        the status depends on when the run met the event, only the files."""
        results = {}
        for door in DOORS:
            with self.subTest(door=door):
                root = os.path.join(self.work, door.replace(" ", "_"))
                os.makedirs(root)
                build(root)
                before = snapshot(root)
                outcome = run(DOORS[door], root)
                after = snapshot(root)
                check(root, outcome, before, after)
                results[door] = (None if timed else outcome[0], without_inodes(after))
        for door, result in results.items():
            with self.subTest(door=door, against="command"):
                self.assertEqual(result, results["command"])

    def run_door(self, program, *arguments, **options):
        run = subprocess.run(program(*arguments), capture_output=True, timeout=TIMEOUT_SECONDS,
                             **options)
        return run.returncode, run.stderr.decode(errors="replace")

    def test_an_input_that_is_another_items_output(self):
        # lib/raw into lib: raw/raw/z.jpg's output would be raw/z.jpg, an
        # input of the same run (another photo).
        def build(root):
            write(os.path.join(root, "lib", "raw", "z.jpg"), self.sample)
            write(os.path.join(root, "lib", "raw", "raw", "z.jpg"), other_photo(self.sample, 100))

        def check(root, outcome, before, after):
            self.assertEqual(outcome[0], 3, outcome[1])
            self.assertEqual(read(os.path.join(root, "lib", "raw", "z.jpg")), self.sample)
            self.assertEqual(read(os.path.join(root, "lib", "z.jpg")), self.normalised)

        self.each_door(build, lambda door, root: self.run_door(
            door, os.path.join(root, "lib", "raw"), os.path.join(root, "lib")), check)

    def test_mode_owner_and_attributes_are_kept(self):
        def build(root):
            path = os.path.join(root, "lib", "a.jpg")
            write(path, self.sample)
            os.chmod(path, 0o640)
            os.setxattr(path, "user.note", b"kept")
            if os.geteuid() == 0:
                os.chown(path, 4242, 4343)

        def check(root, outcome, before, after):
            self.assertEqual(outcome[0], 0, outcome[1])
            name = os.path.join("lib", "a.jpg")
            self.assertEqual(read(os.path.join(root, name)), self.normalised)
            # Mode, owner, group and attributes as they were; a new file.
            self.assertEqual(after[name][1:5], before[name][1:5])
            self.assertNotEqual(after[name][5], before[name][5])

        self.each_door(build, lambda door, root: self.run_door(door, os.path.join(root, "lib")),
                       check)

    def test_an_unchanged_file_and_a_link_are_left_as_they_are(self):
        def build(root):
            write(os.path.join(root, "lib", "done.jpg"), self.normalised)
            write(os.path.join(root, "store", "photo.jpg"), self.sample)
            os.symlink(os.path.join("..", "store", "photo.jpg"),
                       os.path.join(root, "lib", "alias.jpg"))

        def check(root, outcome, before, after):
            self.assertEqual(outcome[0], 0, outcome[1])
            done = os.path.join("lib", "done.jpg")
            self.assertEqual(after[done], before[done])  # the same inode: not rewritten
            self.assertEqual(after[os.path.join("lib", "alias.jpg")],
                             ("link", os.path.join("..", "store", "photo.jpg")))
            self.assertEqual(read(os.path.join(root, "store", "photo.jpg")), self.normalised)

        self.each_door(build, lambda door, root: self.run_door(door, os.path.join(root, "lib")),
                       check)

    def test_an_edit_saved_during_the_run_is_kept(self):
        edit = other_photo(self.sample, 7)

        def build(root):
            write(os.path.join(root, "lib", "big.jpg"), self.big)

        def run(door, root):
            # As an editor saves: a new file renamed over the photo, as soon
            # as the run has read it and writes its output beside it.
            folder = os.path.join(root, "lib")
            saved = os.path.join(root, "edit.jpg")
            write(saved, edit)
            process = subprocess.Popen(door(folder), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + TIMEOUT_SECONDS
            while len(os.listdir(folder)) < 2 and process.poll() is None:
                self.assertLess(time.monotonic(), deadline, "no temporary output appeared")
            os.replace(saved, os.path.join(folder, "big.jpg"))
            _, errors = process.communicate(timeout=TIMEOUT_SECONDS)
            return process.returncode, errors.decode(errors="replace")

        def check(root, outcome, before, after):
            # The edit is never lost; the run says so unless it had replaced
            # the photo before the edit was saved over its output.
            self.assertEqual(read(os.path.join(root, "lib", "big.jpg")), edit)
            self.assertIn(outcome[0], (0, 1), outcome[1])
            self.assertEqual(sorted(os.listdir(os.path.join(root, "lib"))), ["big.jpg"])

        # Whether a door exits 0 or 1 depends on whether it had replaced the
        # photo before the edit was saved; check holds each door to the promise.
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.each_door(build, run, check, timed=True)
                shutil.rmtree(self.work)
                os.makedirs(self.work)

    def test_sigterm_leaves_no_temporary(self):
        def build(root):
            write(os.path.join(root, "lib", "big.jpg"), self.big)

        def run(door, root):
            folder = os.path.join(root, "lib")
            process = subprocess.Popen(door(folder), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + TIMEOUT_SECONDS
            while len(os.listdir(folder)) < 2 and process.poll() is None:
                self.assertLess(time.monotonic(), deadline, "no temporary output appeared")
            process.send_signal(signal.SIGTERM)
            _, errors = process.communicate(timeout=TIMEOUT_SECONDS)
            return -signal.SIGTERM, errors.decode(errors="replace"), process.returncode

        def check(root, outcome, before, after):
            # Ended by the signal, or done just before it came: no temporary
            # output either way, and the photo whole.
            self.assertIn(outcome[2], (-signal.SIGTERM, 0), outcome[1])
            self.assertEqual(sorted(os.listdir(os.path.join(root, "lib"))), ["big.jpg"])
            data = read(os.path.join(root, "lib", "big.jpg"))
            self.assertIn(data, (self.big, jpegnorm.normalize(self.big)))

        # Doors agree on the files only when the signal came at the same
        # point: the check above is the promise.
        for door in DOORS:
            with self.subTest(door=door):
                root = os.path.join(self.work, door.replace(" ", "_"))
                build(root)
                check(root, run(DOORS[door], root), None, None)

    def test_closed_standard_streams(self):
        # Every file is done whatever standard output and error are; a
        # warning that cannot be printed does not end the run.
        def build(root):
            for name in ("a.jpg", "b.jpg", "c.jpg"):
                write(os.path.join(root, "lib", name), self.sample)

        def closed():
            os.close(1)
            os.close(2)

        def check(root, outcome, before, after):
            self.assertEqual(outcome[0], 0)
            for name in ("a.jpg", "b.jpg", "c.jpg"):
                self.assertEqual(read(os.path.join(root, "lib", name)), self.normalised)

        self.each_door(build, lambda door, root: self.run_door(
            door, os.path.join(root, "lib"), preexec_fn=closed), check)

    def test_a_write_protected_output_is_refused(self):
        if not os.path.isfile(SETPRIV) and os.geteuid() == 0:
            missing("setpriv (util-linux), to run as an ordinary user")
        os.chmod(self.work, 0o755)

        # An earlier output of the same photo, which the two-path form would
        # replace were it not protected.
        def build(root):
            write(os.path.join(root, "lib", "a.jpg"), self.sample)
            protected = os.path.join(root, "out", "a.jpg")
            write(protected, other_photo(self.normalised, 0))
            os.chmod(protected, 0o444)
            if os.geteuid() == 0:
                for folder, folders, names in os.walk(root):
                    for name in [".", *folders, *names]:
                        os.chown(os.path.join(folder, name), NOBODY, NOBODY)
            os.chmod(root, 0o755)

        def as_user(program):
            if os.geteuid() != 0:
                return program
            return lambda *paths: [SETPRIV, f"--reuid={NOBODY}", f"--regid={NOBODY}",
                                   "--clear-groups", *program(*paths)]

        def check(root, outcome, before, after):
            self.assertEqual(outcome[0], 3, outcome[1])
            name = os.path.join("out", "a.jpg")
            self.assertEqual(after[name], before[name])

        self.each_door(build, lambda door, root: self.run_door(
            as_user(door), os.path.join(root, "lib"), os.path.join(root, "out")), check)


if __name__ == "__main__":
    unittest.main()
