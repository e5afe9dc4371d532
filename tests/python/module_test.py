"""The Python module against the jpegnorm command: the same bytes, the same
messages, the same result from four threads as from one.

Environment (set by CTest): PYTHONPATH finds the module, JPEGNORM_COMMAND is
the jpegnorm executable, JPEGNORM_CORPUS_DIR the corpus, JPEGNORM_SOURCE_DIR
the source tree (for the sample). Outside CI a missing corpus or checker
skips the cases that need it; in CI (CI=true) it fails them.
"""

import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

import jpegnorm

COMMAND = os.environ["JPEGNORM_COMMAND"]
DESCRIBE_COMMAND = os.path.join(os.path.dirname(COMMAND), "jpegnorm-describe")
CORPUS = os.environ.get("JPEGNORM_CORPUS_DIR", "")
SAMPLE = os.path.join(os.environ["JPEGNORM_SOURCE_DIR"], "sample", "sample.jpg")
IN_CI = os.environ.get("CI") == "true"

EXIT_REJECTED = 2
EXIT_NOT_WRITTEN = 3


def missing(what):
    """Skips the calling test for something absent, or fails it in CI."""
    if IN_CI:
        raise AssertionError(f"{what} is missing")
    raise unittest.SkipTest(f"{what} is missing")


def corpus_files():
    """Every JPEG of the corpus, in a stable order, and the sample."""
    files = [SAMPLE]
    if CORPUS and os.path.isdir(CORPUS):
        for folder, _, names in os.walk(CORPUS):
            for name in names:
                if name.lower().endswith((".jpg", ".jpeg")):
                    files.append(os.path.join(folder, name))
    return sorted(files)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class CommandRun:
    """One run of the jpegnorm command on a file: its exit status, output
    bytes (when it wrote one) and standard error lines."""

    def __init__(self, path, *options):
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "out.jpg")
            run = subprocess.run([COMMAND, *options, path, out], capture_output=True, check=False)
            self.status = run.returncode
            self.output = read(out) if os.path.exists(out) else None
            self.errors = run.stderr.decode("utf-8", "backslashreplace").splitlines()

    def error_lines(self):
        """The lines that are not warnings: the reasons of a failure."""
        return [line for line in self.errors if not line.startswith("warning: ")]

    def warning_texts(self, path):
        """Every line, as the module issues it as a warning: without
        "warning: " and the input's path that the command names."""
        texts = []
        for line in self.errors:
            for prefix in (f"warning: {path}: ", "warning: "):
                if line.startswith(prefix):
                    line = line[len(prefix):]
                    break
            texts.append(line)
        return texts


def module_result(data, **options):
    """What the module makes of `data`: ("ok", bytes, warnings) or
    (exception class name, message, messages)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            output = jpegnorm.normalize(data, **options)
        except jpegnorm.Error as error:
            return (type(error).__name__, str(error), tuple(error.messages))
    texts = tuple(str(w.message) for w in caught if issubclass(w.category, jpegnorm.JpegnormWarning))
    return ("ok", output, texts)


class CorpusAgainstCommand(unittest.TestCase):
    def setUp(self):
        self.files = corpus_files()
        if len(self.files) < 2:
            missing(f"the corpus ({CORPUS})")

    def test_every_file_as_the_command(self):
        normalised = rejected = 0
        for path in self.files:
            with self.subTest(file=os.path.relpath(path, CORPUS or "/")):
                command = CommandRun(path)
                outcome, value, extra = module_result(read(path))
                if command.status == 0:
                    self.assertEqual(outcome, "ok", value)
                    self.assertEqual(value, command.output, "bytes differ from the command's")
                    self.assertEqual(list(extra), command.warning_texts(path))
                    normalised += 1
                elif command.status == EXIT_REJECTED:
                    self.assertEqual(outcome, "RejectedError")
                    self.assertEqual(value.splitlines(), command.error_lines())
                    rejected += 1
                else:
                    self.assertEqual(command.status, EXIT_NOT_WRITTEN)
                    self.assertEqual(outcome, "NotWrittenError")
        # Rejected inputs are compared in Errors as well, on small cases.
        self.assertGreater(normalised, len(self.files) // 2, f"{rejected} rejected")

    def test_output_is_normalised_and_a_second_run_changes_nothing(self):
        for path in self.files:
            data = read(path)
            try:
                output = jpegnorm.normalize(data)
            except jpegnorm.RejectedError:
                continue
            with self.subTest(file=path):
                self.assertTrue(jpegnorm.is_normalized(output))
                self.assertEqual(jpegnorm.normalize(output), output)
                self.assertEqual(jpegnorm.is_normalized(data), output == data)

    def test_four_threads_give_the_bytes_of_one(self):
        datas = [read(path) for path in self.files]

        def outcome(data):
            try:
                return ("ok", jpegnorm.normalize(data))
            except jpegnorm.Error as error:
                return (type(error).__name__, str(error))

        # The warnings module records per process, not per thread: the
        # threads' warnings are compared in the single-threaded test.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", jpegnorm.JpegnormWarning)
            one = [outcome(data) for data in datas]
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                # Each round hands the four threads different files at once.
                for _ in range(3):
                    four = list(pool.map(outcome, datas))
                    self.assertEqual(four, one)


class Errors(unittest.TestCase):
    def test_classes(self):
        self.assertTrue(issubclass(jpegnorm.RejectedError, ValueError))
        self.assertTrue(issubclass(jpegnorm.RejectedError, jpegnorm.Error))
        self.assertTrue(issubclass(jpegnorm.NotWrittenError, OSError))
        self.assertTrue(issubclass(jpegnorm.NotWrittenError, jpegnorm.Error))
        self.assertTrue(issubclass(jpegnorm.JpegnormWarning, UserWarning))

    def test_small_inputs_as_the_command(self):
        # Whatever the command makes of each, the module makes too; the ones
        # that are no JPEG stream at all are rejected.
        cases = [
            ("empty", b"", True),
            ("text", b"not a JPEG file at all\n", True),
            ("SOI only", b"\xff\xd8", False),
            ("EOI first", b"\xff\xd9\xff\xd8", True),
            ("segment longer than the file", b"\xff\xd8\xff\xe1\x40\x00Exif\x00\x00", False),
        ]
        with tempfile.TemporaryDirectory() as work:
            for name, data, rejected in cases:
                with self.subTest(case=name):
                    path = os.path.join(work, "input.jpg")
                    with open(path, "wb") as f:
                        f.write(data)
                    command = CommandRun(path)
                    if rejected:
                        self.assertEqual(command.status, EXIT_REJECTED)
                    outcome, value, extra = module_result(data)
                    if command.status == 0:
                        self.assertEqual((outcome, value), ("ok", command.output))
                        continue
                    self.assertEqual(command.status, EXIT_REJECTED)
                    self.assertEqual(outcome, "RejectedError")
                    self.assertTrue(value)
                    self.assertEqual(value.splitlines(), command.error_lines())
                    self.assertTrue(set(value.splitlines()) <= set(extra))
                    with self.assertRaises(ValueError):
                        jpegnorm.is_normalized(data)

    def test_objects_that_are_not_bytes_like(self):
        for value in ["a str", 42, None, [0xFF, 0xD8]]:
            with self.subTest(value=value), self.assertRaises(TypeError):
                jpegnorm.normalize(value)
        with self.assertRaises(BufferError):
            jpegnorm.normalize(memoryview(read(SAMPLE))[::2])

    def test_options_are_keyword_only(self):
        with self.assertRaises(TypeError):
            jpegnorm.normalize(read(SAMPLE), True)


class BytesLike(unittest.TestCase):
    def test_every_bytes_like_gives_the_same_bytes(self):
        data = read(SAMPLE)
        expected = jpegnorm.normalize(data)
        self.assertIsInstance(expected, bytes)
        self.assertEqual(expected, CommandRun(SAMPLE).output)
        for value in [bytearray(data), memoryview(data), memoryview(bytearray(data))]:
            with self.subTest(kind=type(value).__name__):
                self.assertEqual(jpegnorm.normalize(value), expected)

    def test_input_is_left_as_it_was(self):
        data = bytearray(read(SAMPLE))
        before = bytes(data)
        jpegnorm.normalize(data)
        self.assertEqual(bytes(data), before)


class OutputSizes(unittest.TestCase):
    """The output is written into a bytes object sized for the input: one
    far smaller than its input, and one about its size, both come out as the
    command writes them."""

    def test_output_much_smaller_than_the_input(self):
        sample = read(SAMPLE)
        app1_end = 4 + int.from_bytes(sample[4:6], "big")
        # Five APP13 segments of 60000 bytes after the EXIF segment (T.81
        # B.2.4.6), which normalising drops.
        body = b"Photoshop 3.0\x00" + b"p" * (60000 - 14)
        segment = b"\xff\xed" + (len(body) + 2).to_bytes(2, "big") + body
        data = sample[:app1_end] + segment * 5 + sample[app1_end:]
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "commented.jpg")
            with open(path, "wb") as f:
                f.write(data)
            command = CommandRun(path)
        self.assertEqual(command.status, 0, command.errors)
        output = jpegnorm.normalize(data)
        self.assertEqual(output, command.output)
        self.assertLess(len(output), len(data) // 10)
        self.assertEqual(output, jpegnorm.normalize(sample))

    def test_output_is_an_ordinary_bytes_object(self):
        output = jpegnorm.normalize(read(SAMPLE))
        self.assertEqual(len(output), len(bytes(output)))
        self.assertEqual(output + b"", bytes(bytearray(output)))
        self.assertEqual(hash(output), hash(bytes(bytearray(output))))


class DropGps(unittest.TestCase):
    def test_as_the_commands_option(self):
        command = CommandRun(SAMPLE, "--drop-gps")
        self.assertEqual(command.status, 0, command.errors)
        output = jpegnorm.normalize(read(SAMPLE), drop_gps=True)
        self.assertEqual(output, command.output)
        # The sample carries a GPS directory: dropping it changes the bytes.
        self.assertNotEqual(output, jpegnorm.normalize(read(SAMPLE)))
        self.assertTrue(jpegnorm.is_normalized(output, drop_gps=True))
        self.assertFalse(jpegnorm.is_normalized(jpegnorm.normalize(read(SAMPLE)), drop_gps=True))


def tree_files(folder):
    """Every file below `folder` by relative path, with its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            files[os.path.relpath(path, folder)] = read(path)
    return files


class Describe(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(DESCRIBE_COMMAND):
            missing(DESCRIBE_COMMAND)
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def command_description(self, path, *options):
        folder = os.path.join(self.work, "command")
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run([DESCRIBE_COMMAND, path, folder, *options], check=True, capture_output=True)
        return tree_files(folder)

    def test_as_the_describe_command(self):
        for normalized, options in [(False, ()), (True, ("--normalized",))]:
            with self.subTest(normalized=normalized):
                folder = os.path.join(self.work, f"module-{normalized}", "new", "folder")
                self.assertIsNone(jpegnorm.describe(read(SAMPLE), folder, normalized=normalized))
                files = tree_files(folder)
                self.assertIn("tree.xml", files)
                self.assertEqual(files, self.command_description(SAMPLE, *options))

    def test_path_like_and_bytes_directories(self):
        import pathlib

        expected = self.command_description(SAMPLE)
        for directory in [pathlib.Path(self.work) / "path", os.fsencode(os.path.join(self.work, "b"))]:
            with self.subTest(directory=directory):
                jpegnorm.describe(read(SAMPLE), directory)
                self.assertEqual(tree_files(os.fsdecode(directory)), expected)

    def test_failures(self):
        blocker = os.path.join(self.work, "a file")
        with open(blocker, "wb") as f:
            f.write(b"x")
        with self.assertRaises(jpegnorm.NotWrittenError):
            jpegnorm.describe(read(SAMPLE), os.path.join(blocker, "below"))
        with self.assertRaises(jpegnorm.RejectedError):
            jpegnorm.describe(b"no JPEG", os.path.join(self.work, "rejected"))
        # A NUL would cut the path short: nothing is written anywhere.
        with self.assertRaises(ValueError):
            jpegnorm.describe(read(SAMPLE), os.path.join(self.work, "cut") + "\0tail")
        self.assertFalse(os.path.exists(os.path.join(self.work, "cut")))


class GilReleased(unittest.TestCase):
    """While one thread is inside normalize, another runs Python code."""

    def large_input(self):
        cjpeg = shutil.which("cjpeg")
        if cjpeg is None:
            missing("cjpeg")
        width, height = 3000, 2000
        header = f"P6\n{width} {height}\n255\n".encode()
        ppm = header + os.urandom(width * height * 3)
        jpeg = subprocess.run([cjpeg, "-quality", "95"], input=ppm, capture_output=True, check=True).stdout
        # The sample's EXIF block in front of the noise frame.
        sample = read(SAMPLE)
        app1_end = 4 + int.from_bytes(sample[4:6], "big")
        return sample[:app1_end] + jpeg[2:]

    def test_another_thread_runs_during_a_call(self):
        data = self.large_input()
        jpegnorm.normalize(data)  # the output is valid; warm the allocator
        for _ in range(20):
            stamps = []
            stop = threading.Event()

            def count():
                while not stop.is_set():
                    stamps.append(time.monotonic())

            counter = threading.Thread(target=count)
            counter.start()
            time.sleep(0.01)
            start = time.monotonic()
            jpegnorm.normalize(data)
            end = time.monotonic()
            stop.set()
            counter.join()
            # Holding the GIL, the call would let the counter run only at its
            # two ends; released, the counter runs all through it.
            margin = (end - start) / 4
            inside = [t for t in stamps if start + margin < t < end - margin]
            if inside:
                return
        self.fail("no other thread ran while normalize worked")


class Version(unittest.TestCase):
    def test_the_commands_version(self):
        run = subprocess.run([COMMAND, "--version"], capture_output=True, check=True, text=True)
        self.assertIn(jpegnorm.__version__, run.stdout)
        self.assertRegex(jpegnorm.__version__, r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()
