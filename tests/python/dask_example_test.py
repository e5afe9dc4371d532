"""examples/dask_normalize.py on a copy of the corpus, with a local cluster of
two worker processes and joining a running cluster: every output is
byte-identical to the jpegnorm command's, in the mirrored tree; a rejected
file gets no output and is reported with the command's reason.

Environment (set by CTest): PYTHONPATH finds the module, JPEGNORM_COMMAND is
the jpegnorm executable, JPEGNORM_CORPUS_DIR the corpus, JPEGNORM_SOURCE_DIR
the source tree. Outside CI a missing Dask or corpus skips; in CI it fails.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

COMMAND = os.environ["JPEGNORM_COMMAND"]
CORPUS = os.environ.get("JPEGNORM_CORPUS_DIR", "")
SOURCE_DIR = os.environ["JPEGNORM_SOURCE_DIR"]
EXAMPLE = os.path.join(SOURCE_DIR, "examples", "dask_normalize.py")
IN_CI = os.environ.get("CI") == "true"

EXIT_REJECTED = 2
REJECTED_NAME = os.path.join("rejected", "not-a-jpeg.jpg")


def missing(what):
    if IN_CI:
        raise AssertionError(f"{what} is missing")
    raise unittest.SkipTest(f"{what} is missing")


def relative_files(folder):
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


class DaskExample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            import dask.distributed  # noqa: F401
            import fsspec  # noqa: F401
        except ImportError as error:
            missing(f"Dask ({error})")
        if not CORPUS or not os.path.isdir(CORPUS):
            missing(f"the corpus ({CORPUS})")
        cls.work = tempfile.mkdtemp()
        cls.source = os.path.join(cls.work, "source")
        shutil.copytree(CORPUS, cls.source)
        # Beside the corpus: a file that is rejected and one that is no JPEG
        # by its name, which the run leaves alone.
        os.makedirs(os.path.join(cls.source, "rejected"))
        with open(os.path.join(cls.source, REJECTED_NAME), "wb") as f:
            f.write(b"no JPEG here\n")
        with open(os.path.join(cls.source, "notes.txt"), "wb") as f:
            f.write(b"not an image\n")
        cls.expected = cls.command_outputs()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @classmethod
    def command_outputs(cls):
        """For every JPEG of the copy, by relative path: the command's output
        bytes, or None and its error lines when it rejects the file."""
        expected = {}
        out = os.path.join(cls.work, "command.jpg")
        for relative in relative_files(cls.source):
            if not relative.lower().endswith((".jpg", ".jpeg")):
                continue
            run = subprocess.run([COMMAND, os.path.join(cls.source, relative), out], capture_output=True)
            if run.returncode == 0:
                with open(out, "rb") as f:
                    expected[relative] = (f.read(), None)
                os.unlink(out)
            else:
                assert run.returncode == EXIT_REJECTED, (relative, run.returncode)
                expected[relative] = (None, "; ".join(run.stderr.decode().splitlines()))
        return expected

    def run_example(self, dest, *options):
        run = subprocess.run(
            [sys.executable, EXAMPLE, self.source, dest, "--partition-size", "16", *options],
            capture_output=True,
            text=True,
            timeout=300,
        )
        return run

    def check_outputs(self, run, dest):
        self.assertEqual(run.returncode, EXIT_REJECTED, run.stdout + run.stderr)
        written = {relative: data for relative, (data, _) in self.expected.items() if data is not None}
        self.assertGreater(len(written), 100)
        # Exactly the mirrored tree of normalised files: no output for the
        # rejected file or the text file, no temporary file left over.
        self.assertEqual(relative_files(dest), sorted(written))
        for relative, data in written.items():
            with open(os.path.join(dest, relative), "rb") as f:
                self.assertEqual(f.read(), data, f"{relative} differs from the command's output")
        lines = run.stdout.splitlines()
        total_in = sum(os.path.getsize(os.path.join(self.source, r)) for r in self.expected)
        total_out = sum(len(data) for data in written.values())
        self.assertEqual(
            lines[0],
            f"files: {len(self.expected)}, normalised: {len(written)}, rejected: 1, not written: 0, "
            f"warnings: {sum(1 for line in lines if line.startswith('warning: '))}",
        )
        self.assertEqual(lines[1], f"bytes in: {total_in}, bytes out: {total_out}")
        self.assertIn(f"rejected: {REJECTED_NAME}: {self.expected[REJECTED_NAME][1]}", lines)

    def test_local_cluster_of_two_workers(self):
        dest = os.path.join(self.work, "local", "out")
        run = self.run_example(dest, "--workers", "2")
        self.check_outputs(run, dest)
        # A second run over the outputs in place changes nothing.
        again = subprocess.run(
            [sys.executable, EXAMPLE, dest, dest, "--workers", "2"], capture_output=True, text=True
        )
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        for relative, (data, _) in self.expected.items():
            if data is not None:
                with open(os.path.join(dest, relative), "rb") as f:
                    self.assertEqual(f.read(), data, relative)

    def test_joins_a_running_scheduler(self):
        from dask.distributed import LocalCluster

        with LocalCluster(
            n_workers=2,
            threads_per_worker=2,
            processes=False,
            protocol="tcp://",
            host="127.0.0.1",
            dashboard_address=None,
        ) as cluster:
            dest = os.path.join(self.work, "joined")
            run = self.run_example(dest, "--scheduler", cluster.scheduler_address)
            self.check_outputs(run, dest)

    def test_usage_errors(self):
        for arguments in [[], [self.source], [self.source, "x", "--partition-size", "0"]]:
            with self.subTest(arguments=arguments):
                run = subprocess.run([sys.executable, EXAMPLE, *arguments], capture_output=True, text=True)
                self.assertEqual(run.returncode, 1, run.stderr)
        run = subprocess.run(
            [sys.executable, EXAMPLE, os.path.join(self.work, "nothing here"), os.path.join(self.work, "x")],
            capture_output=True,
            text=True,
        )
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot read", run.stderr)


if __name__ == "__main__":
    unittest.main()
