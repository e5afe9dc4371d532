"""jpegnorm.dask against the command: `python -m jpegnorm.dask` on a copy of
the corpus with a local cluster of two worker processes gives the command's
files, --json lines, summary and status; the bag of jpegnorm.dask.normalize
on fsspec's memory:// (threaded scheduler) and on ftp:// against an FTP
server started here on 127.0.0.1 (worker processes) writes each output whole,
never over an input; progress shows on a terminal only; usage errors and a
missing fsspec driver are one line and status 1.

Environment (set by CTest): PYTHONPATH finds the package, JPEGNORM_COMMAND is
the jpegnorm executable, JPEGNORM_CORPUS_DIR the corpus, JPEGNORM_SOURCE_DIR
the source tree. Outside CI a missing Dask, pyftpdlib or corpus skips what
needs it; in CI it fails.
"""

import json
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

import jpegnorm

COMMAND = os.environ["JPEGNORM_COMMAND"]
CORPUS = os.environ.get("JPEGNORM_CORPUS_DIR", "")
SOURCE_DIR = os.environ["JPEGNORM_SOURCE_DIR"]
SAMPLE = os.path.join(SOURCE_DIR, "sample", "sample.jpg")
EXAMPLE = os.path.join(SOURCE_DIR, "examples", "dask_normalize.py")
IN_CI = os.environ.get("CI") == "true"
TIMEOUT_SECONDS = 300
DASK_COMMAND = [sys.executable, "-m", "jpegnorm.dask"]


def missing(what):
    if IN_CI:
        raise AssertionError(f"{what} is missing")
    raise unittest.SkipTest(f"{what} is missing")


def need_dask():
    try:
        import dask.distributed  # noqa: F401
        import fsspec  # noqa: F401
    except ImportError as error:
        missing(f"Dask ({error})")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree(folder):
    """Every file below `folder` by relative path, with its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            files[os.path.relpath(path, folder)] = read(path)
    return files


def summary(stderr):
    """The summary's lines, its counts and what was left out, the seconds
    masked."""
    lines = [line for line in stderr.splitlines()
             if re.match(r"^jpegnorm: ([0-9]+ files: |left out |would leave out )", line)]
    return [re.sub(r"; [0-9.]+ s$", "; T s", line) for line in lines]


def json_lines(stdout):
    """The --json lines by input, and the summary object that ends them, its
    seconds left out."""
    *lines, last = [json.loads(line) for line in stdout.splitlines()]
    totals = last["summary"]
    assert isinstance(totals.pop("seconds"), float), last
    return {line["input"]: line for line in lines}, totals


def library(root):
    """A small library beside the corpus: endings in any case, a file that is
    rejected, one whose ending the command does not take, and one already
    normalised."""
    sample = read(SAMPLE)
    write(os.path.join(root, "more", "a.JPE"), sample)
    write(os.path.join(root, "more", "b.Jpeg"), sample)
    write(os.path.join(root, "more", "done.jpg"), jpegnorm.normalize(sample))
    write(os.path.join(root, "rejected", "not-a-jpeg.jpg"), b"no JPEG here\n")
    write(os.path.join(root, "notes.txt"), b"not an image\n")


class AsTheCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_dask()
        if not CORPUS or not os.path.isdir(CORPUS):
            missing(f"the corpus ({CORPUS})")
        cls.work = os.path.realpath(tempfile.mkdtemp())
        cls.source = os.path.join(cls.work, "source")
        shutil.copytree(CORPUS, cls.source)
        library(cls.source)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def both(self, name, *options, prepare=None):
        """The command's batch and python -m jpegnorm.dask, each from the
        source into a folder of its own (made by `prepare` first when given):
        (status, JSON lines by input, summary, files, --json's summary) of
        each."""
        results = []
        for door, program in (("command", [COMMAND, "-v", "-r"]), ("dask", DASK_COMMAND)):
            dest = os.path.join(self.work, name, "out")
            shutil.rmtree(os.path.dirname(dest), ignore_errors=True)
            if prepare is not None:
                prepare(dest)
            arguments = ["-o", dest, self.source] if door == "command" else \
                [self.source, dest, "--workers", "2", "--partition-size", "1M"]
            run = subprocess.run([*program, "--json", *options, *arguments], capture_output=True,
                                 text=True, timeout=TIMEOUT_SECONDS)
            lines, totals = json_lines(run.stdout)
            results.append((run.returncode, lines, summary(run.stderr), tree(dest), totals))
        return results

    def earlier_outputs(self, dest):
        """The outputs of an earlier run into `dest`, every other one older
        than its input: --update writes those again and skips the others."""
        run = subprocess.run([COMMAND, "-q", "-r", "-o", dest, self.source], capture_output=True)
        self.assertEqual(run.returncode, 2, run.stderr)
        for index, relative in enumerate(sorted(tree(dest))):
            if index % 2 == 0:
                os.utime(os.path.join(dest, relative), (0, 0))

    def test_files_lines_summary_and_status(self):
        cases = [("plain", [], 2, None),
                 ("chosen kinds", ["--keep", "xmp,iptc", "--drop", "private"], 2, None),
                 ("outputs up to date skipped", ["-u"], 2, self.earlier_outputs)]
        if jpegnorm.verify_available():
            cases += [("verified", ["--verify"], 2, None),
                      ("verified by structure", ["--verify=structure"], 2, None),
                      ("verified by pixels", ["--verify=pixels"], 2, None),
                      ("turned upright", ["--autorot"], 2, None),
                      ("turned upright, edges trimmed", ["--autorot", "--trim"], 2, None)]
        for name, options, status, prepare in cases:
            with self.subTest(case=name):
                command, dask = self.both(name, *options, prepare=prepare)
                self.assertEqual(command[0], status)
                self.assertGreater(len(command[3]), 100)
                self.assertIn(os.path.join("more", "a.JPE"), command[3])
                self.assertEqual(dask[0], command[0])
                self.assertEqual(sorted(dask[1]), sorted(command[1]))
                for path, line in command[1].items():
                    self.assertEqual(dask[1][path], line)
                self.assertEqual(len(command[2]), 2, command[2])
                self.assertEqual(dask[2], command[2])
                self.assertEqual(dask[3], command[3])
                self.assertEqual(dask[4], command[4])
                self.assertGreater(command[4]["rejected"], 0)
                self.assertTrue(command[4]["left_out"])
                if prepare is not None:
                    self.assertGreater(command[4]["skipped"], 0)
                    self.assertGreater(command[4]["written"], 0)

    def test_in_place_leaves_normalised_files_alone(self):
        folder = os.path.join(self.work, "in-place")
        shutil.copytree(os.path.join(self.source, "more"), folder)
        first = subprocess.run([*DASK_COMMAND, folder, folder, "--workers", "1"], capture_output=True,
                               text=True, timeout=TIMEOUT_SECONDS)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(summary(first.stderr), [
            f"jpegnorm: 3 files: 2 written, 1 unchanged, 0 rejected, 0 failed; "
            f"{3093 * 2 + 2285} bytes in, {2285 * 3} bytes out; T s",
            "jpegnorm: left out thumbnails from 2 files; --keep thumbnail keeps it"])
        inodes = {name: os.stat(os.path.join(folder, name)).st_ino for name in os.listdir(folder)}
        again = subprocess.run([*DASK_COMMAND, folder, folder, "--workers", "1", "--json"],
                               capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
        self.assertEqual(again.returncode, 0, again.stderr)
        lines, totals = json_lines(again.stdout)
        self.assertEqual({line["result"] for line in lines.values()}, {"unchanged"})
        self.assertEqual((totals["files"], totals["unchanged"], totals["left_out"]), (3, 3, []))
        self.assertEqual({name: os.stat(os.path.join(folder, name)).st_ino for name in os.listdir(folder)},
                         inodes)

    def test_the_example_runs_its_graph(self):
        dest = os.path.join(self.work, "example")
        run = subprocess.run([sys.executable, EXAMPLE, os.path.join(self.source, "more"), dest],
                             capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(tree(dest)), ["a.JPE", "b.Jpeg", "done.jpg"])
        self.assertIn("IFD1: 2 files", run.stdout)


def stop(process):
    """Stops a process this test started and waits for it."""
    if process.poll() is None:
        process.kill()
    process.wait(timeout=TIMEOUT_SECONDS)


def wait_until(condition, what, seconds=TIMEOUT_SECONDS):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what} after {seconds} s")
        time.sleep(0.01)


def counts(stderr):
    """The summary's counts by name."""
    line = summary(stderr)[0]
    assert " files: " in line, line
    return {name: int(number) for number, name in
            re.findall(r"([0-9]+) (files|written|unchanged|rejected|failed)\b", line)}


class Clusters(unittest.TestCase):
    """A cluster the run joins, and one that loses a worker mid-run."""

    @classmethod
    def setUpClass(cls):
        need_dask()
        if not CORPUS or not os.path.isdir(CORPUS):
            missing(f"the corpus ({CORPUS})")
        cls.work = os.path.realpath(tempfile.mkdtemp())
        cls.source = os.path.join(cls.work, "source")
        for index in range(6):
            shutil.copytree(CORPUS, os.path.join(cls.source, f"copy{index}"))
        # What the command's batch makes of the same files.
        cls.expected_dir = os.path.join(cls.work, "expected")
        run = subprocess.run([COMMAND, "-q", "-r", "-o", cls.expected_dir, cls.source], capture_output=True)
        assert run.returncode == 0, run.stderr
        cls.expected = tree(cls.expected_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def start_cluster(self, name, scheduler_environment=None):
        """A scheduler and two worker processes on the loopback address, each
        started as a cluster's machines start them; stopped at the end of the
        test. Returns the scheduler's address and the worker processes."""
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        scheduler_file = os.path.join(folder, "scheduler.json")
        common = ["--host", "127.0.0.1", "--no-dashboard", "--dashboard-address", "127.0.0.1:0"]
        scheduler = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0",
             "--scheduler-file", scheduler_file, *common],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env={**os.environ, **(scheduler_environment or {})})
        self.addCleanup(stop, scheduler)
        wait_until(lambda: os.path.exists(scheduler_file) and os.path.getsize(scheduler_file) > 0,
                   "the scheduler file")
        workers = []
        for index in range(2):
            # No nanny: a killed worker stays lost, as a reclaimed machine does.
            worker = subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file,
                 "--nthreads", "1", "--no-nanny", "--death-timeout", "60",
                 "--local-directory", os.path.join(folder, f"worker{index}"), *common],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
            warnings.simplefilter("ignore", DeprecationWarning)
            return Client(address, timeout=TIMEOUT_SECONDS)

    def run_killing_a_worker(self, name, scheduler_environment=None):
        address, workers = self.start_cluster(f"{name}-cluster", scheduler_environment)
        dest = os.path.join(self.work, f"{name}-out")
        run = subprocess.Popen([*DASK_COMMAND, self.source, dest, "--scheduler", address,
                                "--partition-size", "16M"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(stop, run)
        # Counted by name: a temporary output is renamed away while the run writes.
        wait_until(lambda: sum(len([n for n in names if not n.startswith(".")])
                               for _, _, names in os.walk(dest)) >= 20, "the first outputs")
        # The worker lost is one the scheduler has a task running on.
        pids = {worker.pid: worker for worker in workers}
        with self.client(address) as client:
            def busy():
                processing = client.run_on_scheduler(lambda dask_scheduler: [
                    state.pid for state in dask_scheduler.workers.values() if state.processing])
                return [pid for pid in processing if pid in pids]
            wait_until(busy, "a task running on a worker")
            victim = pids[busy()[0]]
            victim.send_signal(signal.SIGKILL)
        self.assertEqual(victim.wait(timeout=TIMEOUT_SECONDS), -signal.SIGKILL)
        self.assertIsNone(run.poll(), "the run ended before the worker was killed")
        _, stderr = run.communicate(timeout=TIMEOUT_SECONDS * 3)
        survivor = next(worker for worker in workers if worker is not victim)
        return run.returncode, stderr, dest, address, survivor

    def test_joins_a_running_scheduler(self):
        from dask.distributed import LocalCluster

        with LocalCluster(n_workers=2, threads_per_worker=2, processes=False, protocol="tcp://",
                          host="127.0.0.1", dashboard_address=None) as cluster:
            dest = os.path.join(self.work, "joined")
            run = subprocess.run([*DASK_COMMAND, self.source, dest, "--scheduler", cluster.scheduler_address],
                                 capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(dest), self.expected)

    def test_survives_a_lost_worker(self):
        status, stderr, dest, address, survivor = self.run_killing_a_worker("lost")
        self.assertEqual(status, 0, stderr)
        # Every output whole and the command's, none doubled; each file
        # counted once. The lost worker may have left the temporary of a file
        # it was writing (named after its target, which the retry then wrote
        # under another temporary name): a later run removes it, once it is
        # old enough not to be a live run's.
        outputs = tree(dest)
        left = [relative for relative in outputs if os.path.basename(relative).endswith(".jpegnorm-tmp")]
        for relative in left:
            folder, name = os.path.split(relative)
            self.assertIn(os.path.join(folder, name[1:-len(".jpegnorm-tmp")]), self.expected)
        self.assertEqual({k: v for k, v in outputs.items() if k not in left}, self.expected)
        for relative in left:
            old = time.time() - 60
            os.utime(os.path.join(dest, relative), (old, old))
        if left:
            again = subprocess.run([*DASK_COMMAND, self.source, dest, "--scheduler", address],
                                   capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(tree(dest), self.expected)
        found = counts(stderr)
        self.assertEqual((found["written"], found["failed"]), (len(self.expected), 0))
        self.assertEqual(found["files"], found["written"] + found["rejected"])
        self.assertIsNone(survivor.poll(), "the other worker is gone too")
        # The scheduler saw a task running on the lost worker and ran it again.
        with self.client(address) as client:
            suspicious = client.run_on_scheduler(
                lambda dask_scheduler: sum(prefix.suspicious for name, prefix in dask_scheduler.task_prefixes.items()
                                           if name.startswith("run_partition")))
        self.assertGreaterEqual(suspicious, 1)

    def test_a_task_that_keeps_losing_its_worker_is_reported(self):
        # A scheduler that gives a task up on the first worker lost with it:
        # its files are reported as not written, every other file is done.
        status, stderr, dest, address, _ = self.run_killing_a_worker(
            "given-up", {"DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "0"})
        self.assertEqual(status, 3, stderr)
        given_up = [line.split(": ")[1] for line in stderr.splitlines()
                    if "not normalised: KilledWorker" in line]
        self.assertTrue(given_up, stderr)
        found = counts(stderr)
        self.assertEqual(found["failed"], len(given_up))
        self.assertEqual(found["files"], found["written"] + found["rejected"] + found["failed"])
        # What was written is whole and the command's. The killed worker may
        # have left the temporary of a file given up (named after its
        # target); none of any other file.
        given_up_outputs = {os.path.relpath(path, self.source) for path in given_up}
        for relative, data in tree(dest).items():
            folder, name = os.path.split(relative)
            if name.startswith(".") and name.endswith(".jpegnorm-tmp"):
                self.assertIn(os.path.join(folder, name[1:-len(".jpegnorm-tmp")]), given_up_outputs)
            else:
                self.assertEqual(data, self.expected[relative], relative)
        # The next run on those outputs removes what the killed one left. A
        # temporary of the last seconds may be a live run's and is left to
        # it: those left here are made a minute old, as a later run finds them.
        for relative in tree(dest):
            if os.path.basename(relative).endswith(".jpegnorm-tmp"):
                old = time.time() - 60
                os.utime(os.path.join(dest, relative), (old, old))
        again = subprocess.run([*DASK_COMMAND, self.source, dest, "--scheduler", address],
                               capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(tree(dest), self.expected)


class Plans(unittest.TestCase):
    """Tasks hold about equal bytes; a destination inside the source is
    never an input, however it is spelt."""

    def test_partitions_by_bytes(self):
        import jpegnorm.dask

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
                items = [jpegnorm.dask.Item(f"f{i:03}.jpg", f"o{i:03}.jpg", size) for i, size in enumerate(sizes)]
                groups = jpegnorm.dask.partitions(items, limit)
                # Every file once, in its order.
                self.assertEqual([item for group in groups for item in group], items)
                for group in groups:
                    total = sum(item.size for item in group)
                    self.assertTrue(group)
                    self.assertTrue(total <= limit or len(group) == 1, (total, len(group)))
                # None ends early: the next file would not have fitted.
                for group, following in zip(groups, groups[1:]):
                    self.assertGreater(sum(item.size for item in group) + following[0].size, limit)

    def test_destination_inside_the_source(self):
        need_dask()
        import jpegnorm.dask

        with tempfile.TemporaryDirectory() as work:
            source = os.path.realpath(work)
            write(os.path.join(source, "a.jpg"), read(SAMPLE))
            write(os.path.join(source, "sub", "b.jpg"), read(SAMPLE))
            dest = os.path.join(source, "out")
            for spelt in (dest, os.path.join(source, ".", "sub", "..", "out")):
                with self.subTest(dest=spelt):
                    outcomes = jpegnorm.dask.normalize(source + "/", spelt).compute(scheduler="sync")
                    self.assertEqual(sorted(o["input"] for o in outcomes),
                                     [os.path.join(source, "a.jpg"), os.path.join(source, "sub", "b.jpg")])
                    self.assertEqual(sorted(tree(dest)), ["a.jpg", os.path.join("sub", "b.jpg")])


class MemoryStorage(unittest.TestCase):
    """memory:// lives in this process: the bag runs on the threaded scheduler."""

    def setUp(self):
        need_dask()
        import fsspec

        self.fs = fsspec.filesystem("memory")
        self.fs.store.clear()
        self.fs.pseudo_dirs.clear()
        self.sample = read(SAMPLE)
        self.normalised = jpegnorm.normalize(self.sample)

    def files(self):
        return {path: self.fs.cat_file(path) for path in self.fs.find("/")}

    def compute(self, *arguments, **options):
        import jpegnorm.dask

        outcomes = jpegnorm.dask.normalize(*arguments, **options).compute(scheduler="threads")
        return {outcome["input"]: (outcome["status"], outcome["result"]) for outcome in outcomes}

    def test_into_a_folder_and_in_place(self):
        other = self.sample[:-2] + b"\x55" * 10 + self.sample[-2:]
        self.fs.pipe({"/lib/raw/z.jpg": self.sample, "/lib/raw/raw/z.jpg": other,
                      "/lib/raw/c.jpe": self.sample, "/lib/raw/bad.jpg": b"junk",
                      "/lib/raw/notes.txt": b"notes"})
        # raw/raw/z.jpg's output would be the input raw/z.jpg: refused.
        outcomes = self.compute("memory://lib/raw", "memory://lib")
        self.assertEqual(outcomes, {
            "memory:///lib/raw/z.jpg": (0, "written"),
            "memory:///lib/raw/c.jpe": (0, "written"),
            "memory:///lib/raw/bad.jpg": (2, "rejected"),
            "memory:///lib/raw/raw/z.jpg": (3, "not written"),
        })
        files = self.files()
        self.assertEqual(files["/lib/raw/z.jpg"], self.sample)
        self.assertEqual(files["/lib/z.jpg"], self.normalised)
        self.assertEqual(files["/lib/c.jpe"], self.normalised)
        self.assertNotIn("/lib/bad.jpg", files)
        # No temporary left, nothing else written.
        self.assertEqual(sorted(files), ["/lib/c.jpe", "/lib/raw/bad.jpg", "/lib/raw/c.jpe",
                                         "/lib/raw/notes.txt", "/lib/raw/raw/z.jpg",
                                         "/lib/raw/z.jpg", "/lib/z.jpg"])
        # In place: the photos are replaced, a normalised one is left alone.
        created = self.fs.info("/lib/z.jpg")["created"]
        outcomes = self.compute("memory://lib", keep=["thumbnail"])
        self.assertEqual(outcomes["memory:///lib/raw/z.jpg"], (0, "written"))
        self.assertEqual(self.fs.cat_file("/lib/raw/z.jpg"), jpegnorm.normalize(self.sample, keep="thumbnail"))
        outcomes = self.compute("memory://lib")
        self.assertEqual(outcomes["memory:///lib/raw/bad.jpg"], (2, "rejected"))
        self.assertEqual(self.compute("memory://lib/z.jpg"), {"memory:///lib/z.jpg": (0, "unchanged")})
        self.assertEqual(self.fs.info("/lib/z.jpg")["created"], created)

    def test_update_skips_outputs_as_new_as_their_input(self):
        import datetime

        self.fs.pipe({"/src/old.jpg": self.sample, "/src/new.jpg": self.sample})
        self.assertEqual(self.compute("memory://src", "memory://dst"),
                         {"memory:///src/old.jpg": (0, "written"),
                          "memory:///src/new.jpg": (0, "written")})
        # new.jpg edited after its output was written; old.jpg's output is
        # marked with another's bytes to show that it stays.
        self.fs.pipe({"/dst/old.jpg": b"kept"})
        self.fs.store["/src/old.jpg"].modified = self.fs.modified("/dst/old.jpg")
        self.fs.store["/src/new.jpg"].modified = datetime.datetime.now(tz=datetime.timezone.utc) + \
            datetime.timedelta(seconds=60)
        outcomes = self.compute("memory://src", "memory://dst", update=True)
        self.assertEqual(outcomes, {"memory:///src/old.jpg": (0, "skipped"),
                                    "memory:///src/new.jpg": (0, "written")})
        self.assertEqual(self.fs.cat_file("/dst/old.jpg"), b"kept")
        self.assertEqual(self.fs.cat_file("/dst/new.jpg"), self.normalised)

    def test_one_file_replaces_only_its_earlier_output_unless_forced(self):
        other = self.sample[:-2] + b"\x55" * 10 + self.sample[-2:]
        self.fs.pipe({"/a/x.jpg": self.sample, "/b/photo.jpg": other, "/b/earlier.jpg": self.normalised})
        cases = [
            ("another photo", "photo.jpg", {}, (3, "not written"), other),
            ("an earlier output", "earlier.jpg", {}, (0, "written"), self.normalised),
            ("no file yet", "new.jpg", {}, (0, "written"), self.normalised),
            ("another photo, forced", "photo.jpg", {"force": True}, (0, "written"), self.normalised),
        ]
        for name, target, options, outcome, held in cases:
            with self.subTest(case=name):
                self.assertEqual(self.compute("memory://a/x.jpg", f"memory://b/{target}", **options),
                                 {"memory:///a/x.jpg": outcome})
                self.assertEqual(self.fs.cat_file(f"/b/{target}"), held)

    def test_mistakes(self):
        import jpegnorm.dask

        self.fs.pipe({"/a/x.jpg": self.sample})
        cases = [
            ("unknown kind", {"keep": "gpx"}, ValueError,
             "keep: unknown kind 'gpx' (kinds: xmp, iptc, comment, thumbnail, app, rights)"),
            ("empty kind", {"drop": ["gps", ""]}, ValueError,
             "drop: empty kind (kinds: gps, makernote, serial, owner, private, all)"),
            ("empty ending", {"extensions": ["jpg", ""]}, ValueError, "extensions: an empty ending"),
            ("unknown proof", {"verify": "coefficients"}, ValueError,
             "verify takes structure or pixels, not 'coefficients'"),
            ("trim alone", {"trim": True}, ValueError, "trim needs --autorot"),
            ("force into a folder", {"force": True}, jpegnorm.dask.OptionError,
             "force concerns a destination file given for one source file"),
        ]
        for name, options, error, message in cases:
            with self.subTest(case=name):
                with self.assertRaises(error) as raised:
                    jpegnorm.dask.normalize("memory://a", "memory://b", **options)
                self.assertEqual(str(raised.exception), message)
        with self.assertRaises(FileNotFoundError):
            jpegnorm.dask.normalize("memory://nothing", "memory://b")
        for destination in ("memory://a", "memory://b/x.jpg"):
            with self.subTest(case="update without a destination folder", destination=destination):
                with self.assertRaises(jpegnorm.dask.OptionError) as raised:
                    jpegnorm.dask.normalize(
                        "memory://a" if destination == "memory://a" else "memory://a/x.jpg",
                        destination, update=True)
                self.assertEqual(str(raised.exception),
                                 "update needs a destination folder other than the source")
        # A kind kept by default is taken, with the module's note.
        with self.assertWarns(jpegnorm.JpegnormWarning) as said:
            outcomes = jpegnorm.dask.normalize("memory://a", "memory://b", keep="gps").compute(
                scheduler="sync")
        self.assertEqual(str(said.warning), "keep: gps is kept by default (--drop gps leaves it out)")
        self.assertEqual([outcome["status"] for outcome in outcomes], [0])


class FtpStorage(unittest.TestCase):
    """ftp:// against a server on 127.0.0.1, the bag on two worker processes."""

    def setUp(self):
        need_dask()
        try:
            with warnings.catch_warnings():
                # pyftpdlib 1.5 imports modules Python 3.11 deprecates.
                warnings.simplefilter("ignore", DeprecationWarning)
                from pyftpdlib.authorizers import DummyAuthorizer
                from pyftpdlib.handlers import FTPHandler
                from pyftpdlib.servers import ThreadedFTPServer
        except ImportError as error:
            missing(f"pyftpdlib (Debian: python3-pyftpdlib): {error}")
        import logging

        # The server logs each command unless its logger has a handler.
        logger = logging.getLogger("pyftpdlib")
        logger.addHandler(logging.NullHandler())
        logger.propagate = False
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        authorizer = DummyAuthorizer()
        authorizer.add_user("user", "secret", self.root, perm="elradfmw")
        handler = type("Handler", (FTPHandler,), {"authorizer": authorizer})
        self.server = ThreadedFTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.socket.getsockname()[1]
        thread = threading.Thread(target=self.server.serve_forever, kwargs={"timeout": 0.1})
        thread.start()
        self.addCleanup(thread.join)
        self.addCleanup(self.server.close_all)

    def url(self, path):
        return f"ftp://user:secret@127.0.0.1:{self.port}/{path}"

    def test_update_needs_modification_times(self):
        import jpegnorm.dask

        write(os.path.join(self.root, "src", "a.jpg"), read(SAMPLE))
        with self.assertRaises(jpegnorm.dask.OptionError) as raised:
            jpegnorm.dask.normalize(self.url("src"), self.url("dst"), update=True)
        self.assertEqual(str(raised.exception),
                         "update needs storage that tells when a file was modified (ftp:// does not)")
        self.assertFalse(os.path.exists(os.path.join(self.root, "dst")))

    def test_worker_processes_write_whole_outputs(self):
        import jpegnorm.dask
        from dask.distributed import Client, LocalCluster

        sample = read(SAMPLE)
        names = [f"album/{i:02d}.jpg" for i in range(12)] + ["album/deep/x.JPEG", "album/bad.jpg"]
        for name in names:
            write(os.path.join(self.root, "src", name), b"junk" if "bad" in name else sample)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            bag = jpegnorm.dask.normalize(self.url("src"), self.url("dst"), partition_size=4096)
            self.assertGreater(bag.npartitions, 2)
            outcomes = client.compute(bag).result()
        statuses = sorted((outcome["input"].rsplit("/src/", 1)[1], outcome["status"]) for outcome in outcomes)
        self.assertEqual(statuses, sorted((name, 2 if "bad" in name else 0) for name in names),
                         [outcome["errors"] for outcome in outcomes])
        written = tree(os.path.join(self.root, "dst"))
        expected = {name: jpegnorm.normalize(sample) for name in names if "bad" not in name}
        self.assertEqual(written, expected)  # whole outputs, no temporary left
        self.assertEqual(len(tree(os.path.join(self.root, "src"))), len(names))


class Command(unittest.TestCase):
    def setUp(self):
        need_dask()
        self.work = os.path.realpath(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)

    def test_progress_on_a_terminal_only(self):
        source = os.path.join(self.work, "source")
        for index in range(8):
            write(os.path.join(source, f"{index}.jpg"), read(SAMPLE))
        arguments = [*DASK_COMMAND, source, os.path.join(self.work, "out"), "--workers", "1",
                     "--partition-size", "1"]
        leader, follower = pty.openpty()
        process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=follower)
        os.close(follower)
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(leader)
        self.assertEqual(process.wait(timeout=TIMEOUT_SECONDS), 0, shown)
        self.assertRegex(shown, rb"\r[0-9]+/8 files, [0-9.]+ MB/s, ([0-9]+:[0-9]{2}|--:--) left\x1b\[K")
        plain = subprocess.run(arguments, capture_output=True, timeout=TIMEOUT_SECONDS)
        self.assertNotIn(b"\r", plain.stderr)

    def test_the_note_on_what_goes_is_the_commands_once_on_a_terminal(self):
        if shutil.which("exiftool") is None:
            missing("exiftool")
        source = os.path.join(self.work, "described")
        for index in range(3):
            path = os.path.join(source, f"{index}.jpg")
            write(path, read(SAMPLE))
            subprocess.run(["exiftool", "-q", "-overwrite_original", "-XMP-dc:Subject=holiday",
                            path], check=True)
        said = {}
        for door, arguments in (
                ("command", [COMMAND, "-r", "-o", os.path.join(self.work, "c"), source]),
                ("dask", [*DASK_COMMAND, source, os.path.join(self.work, "d"), "--workers", "1"]),
                ("dask, xmp kept", [*DASK_COMMAND, source, os.path.join(self.work, "k"),
                                    "--workers", "1", "--keep", "xmp"])):
            leader, follower = pty.openpty()
            process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=follower)
            os.close(follower)
            shown = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            os.close(leader)
            self.assertEqual(process.wait(timeout=TIMEOUT_SECONDS), 0, shown)
            said[door] = re.findall(rb"jpegnorm: note: [^\r\n]*", shown)
        self.assertEqual(len(said["command"]), 1, said)
        self.assertEqual(said["dask"], said["command"])
        self.assertEqual(said["dask, xmp kept"], [])

    def test_one_file_into_another_as_the_command(self):
        """SOURCE a file and DEST a file: the command's <in file> <out file>,
        which replaces another photo only when forced."""
        other = read(SAMPLE)[:-2] + b"\x55" * 10 + read(SAMPLE)[-2:]
        cases = [("another photo", [], other, 3), ("another photo, forced", ["-f"], other, 0),
                 ("an earlier output", [], jpegnorm.normalize(read(SAMPLE)), 0), ("no file yet", [], None, 0)]
        for name, options, held, status in cases:
            with self.subTest(case=name):
                done = {}
                for door, program in (("command", [COMMAND]), ("dask", [*DASK_COMMAND, "--workers", "1"])):
                    target = os.path.join(self.work, door, "out.jpg")
                    shutil.rmtree(os.path.dirname(target), ignore_errors=True)
                    if held is not None:
                        write(target, held)
                    else:
                        os.makedirs(os.path.dirname(target))
                    run = subprocess.run([*program, *options, SAMPLE, target], capture_output=True,
                                         text=True, timeout=TIMEOUT_SECONDS)
                    lines = [line for line in run.stderr.splitlines() if "not replaced" in line]
                    said = [line.replace(target, "OUT").rsplit(": ", 1)[-1] for line in lines]
                    done[door] = (run.returncode, read(target), said)
                self.assertEqual(done["command"][0], status)
                self.assertEqual(done["command"][1], other if status else jpegnorm.normalize(read(SAMPLE)))
                self.assertEqual(len(done["command"][2]), 1 if status else 0)
                self.assertEqual(done["dask"], done["command"])

    def test_usage_errors_and_storage_it_cannot_reach(self):
        def said_by_command(*options):
            run = subprocess.run([COMMAND, *options, "--check", SAMPLE], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stderr)
            return run.stderr.splitlines()[-1]

        cases = [
            ("unknown kind", ["a", "b", "--keep", "gpx"], said_by_command("--keep", "gpx")),
            ("unknown proof", ["a", "b", "--verify=coefficients"], said_by_command("--verify=coefficients")),
            ("trim alone", ["a", "b", "--trim"], said_by_command("--trim")),
            ("force into a folder", [os.path.dirname(SAMPLE), os.path.join(self.work, "f"), "-f"], None),
            ("update in place", [os.path.dirname(SAMPLE), os.path.dirname(SAMPLE), "-u"], None),
            ("no destination", ["a"], None),
            ("unknown option", ["a", "b", "--fast"], None),
            ("no such folder", [os.path.join(self.work, "none"), "b"], None),
            ("unknown protocol", ["nosuch://bucket/photos", "b"], None),
            ("a driver fsspec lacks", ["s3://bucket/photos", "b"], None),
        ]
        for name, arguments, last in cases:
            with self.subTest(case=name):
                run = subprocess.run([*DASK_COMMAND, *arguments], capture_output=True, text=True,
                                     timeout=TIMEOUT_SECONDS)
                self.assertEqual(run.returncode, 1, run.stderr)
                lines = [line for line in run.stderr.splitlines() if not line.startswith("usage:")
                         and not line.startswith(" ")]
                # One line of its own, no traceback.
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertTrue(lines[0].startswith("jpegnorm: "), run.stderr)
                if last is not None:
                    self.assertEqual(lines[0], last)


if __name__ == "__main__":
    unittest.main()
