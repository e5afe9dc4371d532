"""examples/dask_normalize.py on a copy of the corpus, with a local cluster of
two worker processes, joining a running cluster, and on a cluster of separate
scheduler and worker processes that loses a worker mid-run: every output is
byte-identical to the jpegnorm command's, in the mirrored tree; a rejected
file gets no output and is reported with the command's reason. --resume
after a finished or an interrupted run does only what is left; a destination
inside the source is never read as input; progress shows on a terminal only.

Environment (set by CTest): PYTHONPATH finds the module, JPEGNORM_COMMAND is
the jpegnorm executable, JPEGNORM_CORPUS_DIR the corpus, JPEGNORM_SOURCE_DIR
the source tree. Outside CI a missing Dask or corpus skips; in CI it fails.
"""

import json
import os
import pty
import re
import runpy
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest
import warnings

COMMAND = os.environ["JPEGNORM_COMMAND"]
CORPUS = os.environ.get("JPEGNORM_CORPUS_DIR", "")
SOURCE_DIR = os.environ["JPEGNORM_SOURCE_DIR"]
EXAMPLE = os.path.join(SOURCE_DIR, "examples", "dask_normalize.py")
IN_CI = os.environ.get("CI") == "true"

EXIT_REJECTED = 2
REJECTED_NAME = os.path.join("rejected", "not-a-jpeg.jpg")
# The bound of every wait for a process or a file in these tests.
TIMEOUT_SECONDS = 120
TEMPORARY_NAME = re.compile(r"^\..+\.[0-9a-f]{32}\.tmp$")


def load_example():
    """The example's functions, its main part not run."""
    return types.SimpleNamespace(**runpy.run_path(EXAMPLE, run_name="dask_normalize"))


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


def wait_until(condition, what, seconds=TIMEOUT_SECONDS):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what} after {seconds} s")
        time.sleep(0.01)


def final_outputs(folder):
    """The outputs under `folder` by relative path, without temporary files."""
    return [name for name in relative_files(folder) if not TEMPORARY_NAME.match(os.path.basename(name))]


def stop(process):
    """Stops a process this test started and waits for it."""
    if process.poll() is None:
        process.kill()
    process.wait(timeout=TIMEOUT_SECONDS)


def stop_group(process):
    """Kills the process group `process` leads (a run with the workers of its
    local cluster) and waits until every process of it is gone."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(timeout=TIMEOUT_SECONDS)

    def gone():
        # Members of the group still running (a zombie waits only for its
        # reaper and does nothing).
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == process.pid and fields[0] != "Z":
                return False
        return True

    wait_until(gone, "the run's worker processes to end")


class Partitions(unittest.TestCase):
    """Tasks hold about equal bytes whatever the mix of file sizes."""

    def test_partitions_by_bytes(self):
        example = load_example()
        kb, mb = 1000, 1000 * 1000
        cases = [
            ("small files only", [100 * kb] * 50, 1 * mb),
            ("large files among small ones", [100 * kb] * 7 + [50 * mb] + [100 * kb] * 30 + [50 * mb] * 2, 8 * mb),
            ("every file larger than the limit", [3 * mb] * 4, 1 * mb),
            ("one file", [10], 1 * mb),
            ("no file", [], 1 * mb),
        ]
        for name, sizes, limit in cases:
            with self.subTest(name):
                files = [(f"f{index:03}.jpg", size) for index, size in enumerate(sizes)]
                partitions = example.partitions_by_bytes(files, limit)
                # Every file once, in its order.
                self.assertEqual([entry for partition in partitions for entry in partition], files)
                totals = [sum(size for _, size in partition) for partition in partitions]
                for partition, total in zip(partitions, totals):
                    self.assertTrue(partition)
                    # Within the limit, or a single file above it.
                    self.assertTrue(total <= limit or len(partition) == 1, (total, len(partition)))
                # None ends early: the next file would not have fitted.
                for partition, following in zip(partitions, partitions[1:]):
                    self.assertGreater(sum(size for _, size in partition) + following[0][1], limit)

    def test_default_size_spreads_over_the_threads(self):
        example = load_example()
        args = example.parse_arguments(["a", "b"])
        mb = 1 << 20
        # Four tasks per thread, between 1 MiB and 64 MiB.
        self.assertEqual(example.partition_limit(args, 800 * mb, 10), 20 * mb)
        self.assertEqual(example.partition_limit(args, 10 * mb, 10), mb)
        self.assertEqual(example.partition_limit(args, 100000 * mb, 10), 64 * mb)
        args = example.parse_arguments(["a", "b", "--partition-size", "3M"])
        self.assertEqual(example.partition_limit(args, 800 * mb, 10), 3 * mb)
        self.assertEqual(example.parse_arguments(["a", "b", "--partition-size", "512k"]).partition_size, 512 << 10)
        self.assertEqual(example.parse_arguments(["a", "b", "--partition-size", "4096"]).partition_size, 4096)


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

    @classmethod
    def written(cls):
        return {relative: data for relative, (data, _) in cls.expected.items() if data is not None}

    def copies(self, name, count):
        """A source of `count` copies of the corpus copy side by side, and the
        command's output for each of its files by relative path."""
        folder = os.path.join(self.work, name)
        expected = {}
        for index in range(count):
            copy = f"copy{index}"
            shutil.copytree(self.source, os.path.join(folder, copy))
            for relative, data in self.written().items():
                expected[os.path.join(copy, relative)] = data
        return folder, expected

    def example_command(self, source, dest, *options):
        return [sys.executable, EXAMPLE, source, dest, *options]

    def run_example(self, dest, *options, source=None):
        run = subprocess.run(
            self.example_command(source or self.source, dest, "--partition-size", "1M", *options),
            capture_output=True,
            text=True,
            timeout=300,
        )
        return run

    def assert_outputs(self, dest, expected):
        """`dest` holds exactly `expected` (relative path to bytes): no output
        for a rejected or non-JPEG file, no temporary file left over."""
        self.assertEqual(relative_files(dest), sorted(expected))
        for relative, data in expected.items():
            with open(os.path.join(dest, relative), "rb") as f:
                self.assertEqual(f.read(), data, f"{relative} differs from the command's output")

    def check_outputs(self, run, dest):
        self.assertEqual(run.returncode, EXIT_REJECTED, run.stdout + run.stderr)
        written = self.written()
        self.assertGreater(len(written), 100)
        self.assert_outputs(dest, written)
        lines = run.stdout.splitlines()
        total_in = sum(os.path.getsize(os.path.join(self.source, r)) for r in self.expected)
        total_out = sum(len(data) for data in written.values())
        self.assertEqual(
            lines[0],
            f"files: {len(self.expected)}, normalised: {len(written)}, skipped: 0, rejected: 1, "
            f"not written: 0, warnings: {sum(1 for line in lines if line.startswith('warning: '))}",
        )
        self.assertEqual(lines[1], f"bytes in: {total_in}, bytes out: {total_out}")
        self.assertRegex(lines[2], r"^time: [0-9.]+ s, [0-9]+ files/s, [0-9.]+ MB/s in; cluster start: [0-9.]+ s$")
        self.assertIn(f"rejected: {REJECTED_NAME}: {self.expected[REJECTED_NAME][1]}", lines)
        # Standard error is no terminal here: no progress line.
        self.assertNotIn("\r[", run.stderr)

    def test_verify_writes_what_it_proves(self):
        import jpegnorm

        if not jpegnorm.verify_available():
            missing("TurboJPEG (libturbojpeg0-dev)")
        # Every corpus file is proved: the outputs are the command's.
        dest = os.path.join(self.work, "verified", "out")
        run = self.run_example(dest, "--workers", "2", "--verify")
        self.check_outputs(run, dest)

        # A file libjpeg-turbo cannot decode (its frame marked 12-bit) gets
        # no output, and the run its status.
        source = os.path.join(self.work, "verified", "source")
        os.makedirs(source)
        sample = next(data for data in self.written().values() if data.rfind(b"\xff\xc0") > 0)
        at = sample.rfind(b"\xff\xc0")
        twelve_bit = sample[:at + 1] + b"\xc1" + sample[at + 2:at + 4] + b"\x0c" + sample[at + 5:]
        with open(os.path.join(source, "twelve.jpg"), "wb") as f:
            f.write(twelve_bit)
        with open(os.path.join(source, "eight.jpg"), "wb") as f:
            f.write(sample)
        dest = os.path.join(self.work, "verified", "out-12")
        run = self.run_example(dest, "--workers", "1", "--verify", source=source)
        self.assertEqual(run.returncode, 6, run.stdout + run.stderr)
        self.assertEqual(relative_files(dest), ["eight.jpg"])
        self.assertRegex(run.stdout, r"(?m)^not written: twelve.jpg: not verifiable: ")
        # Without --verify both are written.
        dest = os.path.join(self.work, "verified", "out-12-plain")
        run = self.run_example(dest, "--workers", "1", source=source)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(relative_files(dest), ["eight.jpg", "twelve.jpg"])

    def test_local_cluster_of_two_workers(self):
        dest = os.path.join(self.work, "local", "out")
        run = self.run_example(dest, "--workers", "2")
        self.check_outputs(run, dest)
        # A second run over the outputs in place changes nothing.
        again = subprocess.run(
            [sys.executable, EXAMPLE, dest, dest, "--workers", "2"], capture_output=True, text=True
        )
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assert_outputs(dest, self.written())

    def test_keep_and_drop_as_the_command(self):
        # Each output is the command's with the same choice, file by file.
        choice = ["--keep", "xmp,iptc", "--keep", "thumbnail", "--drop", "private"]
        dest = os.path.join(self.work, "chosen", "out")
        run = self.run_example(dest, "--workers", "2", *choice)
        self.assertEqual(run.returncode, EXIT_REJECTED, run.stdout + run.stderr)
        out = os.path.join(self.work, "chosen.jpg")
        changed = 0
        for relative in relative_files(dest):
            # Each file its own output: the command replaces no output of another input.
            if os.path.exists(out):
                os.remove(out)
            command = subprocess.run(
                [COMMAND, "-q", *choice, os.path.join(self.source, relative), out], capture_output=True
            )
            self.assertEqual(command.returncode, 0, relative)
            with open(out, "rb") as f, open(os.path.join(dest, relative), "rb") as g:
                made = g.read()
                self.assertEqual(made, f.read(), relative)
            changed += made != self.written()[relative]
        # The choice changed some of the files.
        self.assertGreater(changed, 0)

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

    def start_cluster(self, folder, scheduler_environment=None):
        """A scheduler and two worker processes on the loopback address, each
        started the way a cluster's machines start them; stopped at the end of
        the test. Returns the scheduler's address and the worker processes."""
        os.makedirs(folder)
        scheduler_file = os.path.join(folder, "scheduler.json")
        # No dashboard, and every listener on the loopback address.
        common = ["--host", "127.0.0.1", "--no-dashboard", "--dashboard-address", "127.0.0.1:0"]
        scheduler_log = os.path.join(folder, "scheduler.log")
        with open(scheduler_log, "wb") as log:
            scheduler = subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0",
                 "--scheduler-file", scheduler_file, *common],
                stdout=log,
                stderr=subprocess.STDOUT,
                env={**os.environ, **(scheduler_environment or {})},
            )
        self.addCleanup(stop, scheduler)

        def scheduler_ready():
            if scheduler.poll() is not None:
                with open(scheduler_log, errors="replace") as f:
                    raise AssertionError(f"the scheduler ended ({scheduler.returncode}): {f.read()[-2000:]}")
            return os.path.exists(scheduler_file) and os.path.getsize(scheduler_file) > 0

        wait_until(scheduler_ready, "the scheduler file")
        workers = []
        for index in range(2):
            # No nanny: a killed worker stays lost, as a reclaimed machine does.
            worker = subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file,
                 "--nthreads", "1", "--no-nanny", "--death-timeout", "60",
                 "--local-directory", os.path.join(folder, f"worker{index}"), *common],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            self.addCleanup(stop, worker)
            workers.append(worker)
        with open(scheduler_file) as f:
            address = json.load(f)["address"]
        with self.client(address) as client:
            client.wait_for_workers(2, timeout=TIMEOUT_SECONDS)
        return address, workers

    @staticmethod
    def client(address):
        from dask.distributed import Client

        with warnings.catch_warnings():
            # Tornado's notice about its own event loop, made by the client.
            warnings.simplefilter("ignore", DeprecationWarning)
            return Client(address, timeout=TIMEOUT_SECONDS)

    def test_survives_a_lost_worker(self):
        source, expected = self.copies("lost-source", 6)
        dest = os.path.join(self.work, "lost-out")
        address, workers = self.start_cluster(os.path.join(self.work, "lost-cluster"))
        # Small tasks, so that both workers are always in the middle of one.
        run = subprocess.Popen(
            self.example_command(source, dest, "--scheduler", address, "--partition-size", "256K",
                                 "--threads", "1"),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.addCleanup(stop, run)
        wait_until(lambda: len(final_outputs(dest)) >= 20 if os.path.isdir(dest) else False,
                   "the first outputs")
        workers[1].send_signal(signal.SIGKILL)
        self.assertEqual(workers[1].wait(timeout=TIMEOUT_SECONDS), -signal.SIGKILL)
        # The worker was lost while the run was under way.
        self.assertIsNone(run.poll(), "the run ended before the worker was killed")
        self.assertLess(len(final_outputs(dest)), len(expected))
        stdout, stderr = run.communicate(timeout=TIMEOUT_SECONDS * 3)
        self.assertEqual(run.returncode, EXIT_REJECTED, stdout + stderr)
        # Every output whole and the command's, none doubled, no temporary
        # file of the lost worker's task left behind.
        self.assert_outputs(dest, expected)
        lines = stdout.splitlines()
        # Each file counted once, though some were normalised twice.
        rejected = 6 * (len(self.expected) - len(self.written()))
        self.assertRegex(lines[0], rf"^files: {len(expected) + rejected}, normalised: {len(expected)}, skipped: 0, "
                         rf"rejected: {rejected}, not written: 0, warnings: [0-9]+$")
        bytes_in = 6 * sum(os.path.getsize(os.path.join(self.source, r)) for r in self.expected)
        self.assertEqual(lines[1], f"bytes in: {bytes_in}, bytes out: {sum(len(data) for data in expected.values())}")
        self.assertIsNone(workers[0].poll(), "the other worker is gone too")
        # The scheduler saw a task running on the lost worker and ran it again.
        with self.client(address) as client:
            suspicious = client.run_on_scheduler(
                lambda dask_scheduler: dask_scheduler.task_prefixes["normalize_partition"].suspicious)
        self.assertGreaterEqual(suspicious, 1)

    def test_a_task_that_keeps_losing_its_worker_is_reported(self):
        # A scheduler that gives a task up on the first worker lost with it,
        # as it does on the fourth by default: its files are reported as not
        # written, and every other file is normalised.
        source, expected = self.copies("given-up-source", 6)
        dest = os.path.join(self.work, "given-up-out")
        address, workers = self.start_cluster(
            os.path.join(self.work, "given-up-cluster"),
            {"DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "0"},
        )
        run = subprocess.Popen(
            self.example_command(source, dest, "--scheduler", address, "--partition-size", "256K",
                                 "--threads", "1"),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.addCleanup(stop, run)
        wait_until(lambda: len(final_outputs(dest)) >= 20 if os.path.isdir(dest) else False,
                   "the first outputs")
        workers[1].send_signal(signal.SIGKILL)
        workers[1].wait(timeout=TIMEOUT_SECONDS)
        self.assertIsNone(run.poll(), "the run ended before the worker was killed")
        stdout, stderr = run.communicate(timeout=TIMEOUT_SECONDS * 3)
        self.assertEqual(run.returncode, 3, stdout + stderr)
        lines = stdout.splitlines()
        given_up = sorted(line.split(": ")[1] for line in lines
                          if line.startswith("not written: ") and "KilledWorker" in line)
        self.assertTrue(given_up, stdout)
        rejected = 6 * (len(self.expected) - len(self.written()))
        # Each file counted once: normalised, rejected or given up.
        self.assertRegex(
            lines[0],
            rf"^files: {len(expected) + rejected}, normalised: [0-9]+, skipped: 0, rejected: [0-9]+, "
            rf"not written: {len(given_up)}, warnings: [0-9]+$")
        normalised = int(re.search(r"normalised: ([0-9]+)", lines[0]).group(1))
        rejected_now = int(re.search(r"rejected: ([0-9]+)", lines[0]).group(1))
        self.assertEqual(normalised + rejected_now + len(given_up), len(expected) + rejected)
        # What was written is whole and the command's; the files given up may
        # have an output from the lost attempt, also whole, or none.
        outputs = final_outputs(dest)
        self.assertEqual(relative_files(dest), outputs)
        self.assertTrue(set(expected) - set(given_up) <= set(outputs))
        for relative in outputs:
            with open(os.path.join(dest, relative), "rb") as f:
                self.assertEqual(f.read(), expected[relative], relative)

    def test_resume_does_only_what_is_left(self):
        source = os.path.join(self.work, "resume-source")
        shutil.copytree(self.source, source)
        dest = os.path.join(self.work, "resume-out")
        first = self.run_example(dest, "--workers", "2", source=source)
        self.assertEqual(first.returncode, EXIT_REJECTED, first.stdout + first.stderr)
        written = self.written()
        names = sorted(written)
        # What an earlier run can leave: an output missing, one older than
        # its source, one that is its source unchanged, the temporary file of
        # a write cut off. (An output cut short by some other program can
        # pass for normalised: the parser takes a stream that ends early.)
        missing_output, older, unchanged, interrupted = (
            names[0], names[1], next(r for r in names[2:] if written[r] != self.source_bytes(r)), names[-1])
        os.unlink(os.path.join(dest, missing_output))
        stamp = os.path.getmtime(os.path.join(source, older))
        os.utime(os.path.join(dest, older), (stamp - 100, stamp - 100))
        with open(os.path.join(dest, unchanged), "wb") as f:
            f.write(self.source_bytes(unchanged))
        folder, name = os.path.split(os.path.join(dest, interrupted))
        temporary = os.path.join(folder, f".{name}.{'0' * 32}.tmp")
        with open(temporary, "wb") as f:
            f.write(written[interrupted][:100])
        # A file that is no temporary output of the run stays.
        keep = os.path.join(folder, f".{name}.notes")
        with open(keep, "wb") as f:
            f.write(b"kept\n")

        again = self.run_example(dest, "--workers", "2", "--resume", source=source)
        self.assertEqual(again.returncode, EXIT_REJECTED, again.stdout + again.stderr)
        lines = again.stdout.splitlines()
        redone = [missing_output, older, unchanged]
        self.assertRegex(
            lines[0],
            rf"^files: {len(self.expected)}, normalised: 3, skipped: {len(written) - 3}, rejected: 1, "
            r"not written: 0, warnings: [0-9]+$",
        )
        self.assertEqual(
            lines[1],
            f"bytes in: {sum(os.path.getsize(os.path.join(source, r)) for r in redone + [REJECTED_NAME])}, "
            f"bytes out: {sum(len(written[r]) for r in redone)}",
        )
        os.unlink(keep)
        self.assert_outputs(dest, written)

        # Skipping looks at the output's content with the run's options: the
        # outputs without GPS are made again where the GPS stood.
        no_gps = self.run_example(dest, "--workers", "2", "--resume", "--drop-gps", source=source)
        self.assertEqual(no_gps.returncode, EXIT_REJECTED, no_gps.stdout + no_gps.stderr)
        self.assertRegex(no_gps.stdout.splitlines()[0], r"^files: [0-9]+, normalised: [1-9][0-9]*, skipped: [1-9]")

    def source_bytes(self, relative):
        with open(os.path.join(self.source, relative), "rb") as f:
            return f.read()

    def test_resume_after_an_interrupted_run(self):
        source, expected = self.copies("interrupted-source", 4)
        rejected = 4 * (len(self.expected) - len(self.written()))
        # Every process of the run killed at once (the machine lost), or
        # Ctrl-C on its terminal, which reaches the whole process group.
        for name, stop_signal in [("killed", signal.SIGKILL), ("ctrl-c", signal.SIGINT)]:
            with self.subTest(name):
                dest = os.path.join(self.work, f"interrupted-{name}")
                run = subprocess.Popen(
                    self.example_command(source, dest, "--workers", "1", "--threads", "1",
                                         "--partition-size", "256K"),
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE,
                    text=True,
                    start_new_session=True,
                )
                self.addCleanup(stop_group, run)
                wait_until(lambda: len(final_outputs(dest)) >= 10 if os.path.isdir(dest) else False,
                           "the first outputs")
                os.killpg(run.pid, stop_signal)
                _, stderr = run.communicate(timeout=TIMEOUT_SECONDS)
                if stop_signal == signal.SIGINT:
                    self.assertEqual(run.returncode, 130, stderr)
                    self.assertTrue(stderr.rstrip().endswith(
                        "interrupted: run again with --resume to do only what is left"), stderr)
                stop_group(run)
                done = final_outputs(dest)
                self.assertLess(len(done), len(expected), "the run ended before it was interrupted")
                # What stands under a final name is whole.
                for relative in done:
                    with open(os.path.join(dest, relative), "rb") as f:
                        self.assertEqual(f.read(), expected[relative], relative)

                again = subprocess.run(
                    self.example_command(source, dest, "--workers", "2", "--resume"),
                    capture_output=True, text=True, timeout=300)
                self.assertEqual(again.returncode, EXIT_REJECTED, again.stdout + again.stderr)
                self.assertRegex(
                    again.stdout.splitlines()[0],
                    rf"^files: {len(expected) + rejected}, normalised: {len(expected) - len(done)}, "
                    rf"skipped: {len(done)}, rejected: {rejected}, not written: 0, warnings: [0-9]+$",
                )
                self.assert_outputs(dest, expected)

    def test_destination_inside_the_source(self):
        source = os.path.join(self.work, "inside")
        shutil.copytree(self.source, source)
        dest = os.path.join(source, "out")
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                run = self.run_example(dest, "--workers", "2", source=source)
                self.assertEqual(run.returncode, EXIT_REJECTED, run.stdout + run.stderr)
                # The earlier outputs are not inputs: the same files each time.
                self.assertTrue(run.stdout.startswith(f"files: {len(self.expected)}, normalised: {len(self.written())}, "),
                                run.stdout)
                self.assertFalse(os.path.exists(os.path.join(dest, "out")))
                self.assert_outputs(dest, self.written())
        # The same folder spelt another way is still the destination.
        run = self.run_example(os.path.join(source, ".", "sub", "..", "out"), "--workers", "2",
                               source=source + "/")
        self.assertTrue(run.stdout.startswith(f"files: {len(self.expected)}, "), run.stdout)
        self.assertFalse(os.path.exists(os.path.join(dest, "out")))

    def test_progress_on_a_terminal(self):
        dest = os.path.join(self.work, "progress")
        terminal, attached = pty.openpty()
        try:
            run = subprocess.Popen(
                self.example_command(self.source, dest, "--workers", "2", "--partition-size", "1M"),
                stdout=subprocess.PIPE,
                stderr=attached,
            )
            self.addCleanup(stop, run)
            os.close(attached)
            attached = None
            shown = []

            def read_terminal():
                while True:
                    try:
                        chunk = os.read(terminal, 4096)
                    except OSError:  # EIO: every writer has closed it
                        return
                    if not chunk:
                        return
                    shown.append(chunk)

            reader = threading.Thread(target=read_terminal)
            reader.start()
            stdout, _ = run.communicate(timeout=300)
            reader.join(timeout=TIMEOUT_SECONDS)
        finally:
            if attached is not None:
                os.close(attached)
            os.close(terminal)
        self.assertEqual(run.returncode, EXIT_REJECTED, stdout)
        text = b"".join(shown).decode(errors="replace")
        total = len(self.expected)
        megabytes = sum(os.path.getsize(os.path.join(self.source, r)) for r in self.expected) / 1e6
        self.assertIn(f"] {total}/{total} files, {megabytes:.0f}/{megabytes:.0f} MB", text)
        # The line is redrawn in place, once per task at least.
        self.assertGreater(text.count("\r["), 1)
        # The summary goes to standard output all the same.
        self.assertTrue(stdout.decode().startswith(f"files: {total}, "))

    def test_usage_errors(self):
        cases = [
            [],
            [self.source],
            [self.source, "x", "--partition-size", "0"],
            [self.source, "x", "--partition-size", "12Q"],
            [self.source, "x", "--threads", "0"],
            [self.source, "x", "--workers", "two"],
            [self.source, "x", "--keep", "xmp,gpx"],
            [self.source, "x", "--drop", ""],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                run = subprocess.run([sys.executable, EXAMPLE, *arguments], capture_output=True, text=True)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("error: ", run.stderr)
        run = subprocess.run(
            [sys.executable, EXAMPLE, os.path.join(self.work, "nothing here"), os.path.join(self.work, "x")],
            capture_output=True,
            text=True,
        )
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot read", run.stderr)


if __name__ == "__main__":
    unittest.main()
