"""The Python module against the jpegnorm command: the same bytes, the same
messages, the same result from four threads as from one.

Environment (set by CTest): PYTHONPATH finds the package (unless it is
installed), JPEGNORM_PACKAGE_DIR is the folder it must be imported from,
JPEGNORM_COMMAND is the jpegnorm executable, JPEGNORM_CORPUS_DIR the corpus,
JPEGNORM_SOURCE_DIR the source tree (for the sample). Outside CI a missing corpus or checker
skips the cases that need it; in CI (CI=true) it fails them.
"""

import ast
import concurrent.futures
import hashlib
import json
import os
import pathlib
import pickle
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

import jpegnorm

COMMAND = os.environ["JPEGNORM_COMMAND"]
PACKAGE_DIR = os.environ["JPEGNORM_PACKAGE_DIR"]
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
        reasons = {
            "empty": "the file is empty",
            "text": "the file does not begin with a JPEG marker (FF D8): it is not a JPEG file",
            "EOI first": "the file does not begin with a JPEG marker (FF D8): it is not a JPEG file",
            "segment longer than the file": "segment APP1 runs past the end of the file: the file is cut off",
        }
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
                    # The reason the batch adds, in words.
                    with self.assertRaises(jpegnorm.RejectedError) as raised:
                        jpegnorm.normalize(data)
                    self.assertEqual(raised.exception.reason, reasons[name])

    def test_objects_that_are_not_bytes_like(self):
        for value in ["a str", 42, None, [0xFF, 0xD8]]:
            with self.subTest(value=value), self.assertRaises(TypeError):
                jpegnorm.normalize(value)
        with self.assertRaises(BufferError):
            jpegnorm.normalize(memoryview(read(SAMPLE))[::2])

    def test_options_are_keyword_only(self):
        with self.assertRaises(TypeError):
            jpegnorm.normalize(read(SAMPLE), True)


class Arguments(unittest.TestCase):
    """Arguments are checked as strictly as a def checks them, options take
    True or False only, and a mistake gives one short TypeError naming it:
    never the repr of the file's bytes."""

    def setUp(self):
        # Megabytes of input (the sample with zeros after its EOI), which
        # any message quoting it would carry.
        self.data = read(SAMPLE) + bytes(5_600_000)
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def test_mistakes(self):
        data = self.data
        folder = os.path.join(self.work, "description")
        long_name = "k" * 1000
        cases = [
            ("option by position", lambda: jpegnorm.normalize(data, True),
             "normalize() takes 1 positional argument but 2 were given"),
            ("option by position, check", lambda: jpegnorm.is_normalized(data, False),
             "is_normalized() takes 1 positional argument but 2 were given"),
            ("option by position, describe", lambda: jpegnorm.describe(data, folder, True),
             "describe() takes 2 positional arguments but 3 were given"),
            ("None for a bool", lambda: jpegnorm.normalize(data, drop_gps=None),
             "normalize(): drop_gps must be True or False, not NoneType"),
            ("1 for a bool", lambda: jpegnorm.normalize(data, drop_gps=1),
             "normalize(): drop_gps must be True or False, not int"),
            ("str for a bool", lambda: jpegnorm.is_normalized(data, drop_gps="yes"),
             "is_normalized(): drop_gps must be True or False, not str"),
            ("0 for a bool, describe", lambda: jpegnorm.describe(data, folder, normalized=0),
             "describe(): normalized must be True or False, not int"),
            ("unknown keyword", lambda: jpegnorm.normalize(data, dropgps=True),
             "normalize() got an unexpected keyword argument 'dropgps'"),
            ("long unknown keyword", lambda: jpegnorm.normalize(data, **{long_name: True}),
             "normalize() got an unexpected keyword argument '" + "k" * 64 + "...'"),
            ("data twice", lambda: jpegnorm.normalize(data, data=data),
             "normalize() got multiple values for argument 'data'"),
            ("no data", lambda: jpegnorm.normalize(),
             "normalize() missing required argument 'data'"),
            ("no directory", lambda: jpegnorm.describe(data),
             "describe() missing required argument 'directory'"),
            ("int for a directory", lambda: jpegnorm.describe(data, 5),
             "describe(): directory must be str, bytes or os.PathLike, not int"),
            ("str for data", lambda: jpegnorm.normalize("a str"),
             "normalize(): data must be a bytes-like object, not str"),
            ("None for data", lambda: jpegnorm.is_normalized(None),
             "is_normalized(): data must be a bytes-like object, not NoneType"),
        ]
        for name, call, message in cases:
            with self.subTest(case=name):
                with self.assertRaises(TypeError) as raised:
                    call()
                self.assertEqual(str(raised.exception), message)
        # No call above got as far as the directory.
        self.assertFalse(os.path.exists(folder))

    def test_arguments_by_name_and_both_bools(self):
        data = read(SAMPLE)
        plain = jpegnorm.normalize(data)
        without_gps = jpegnorm.normalize(data, drop_gps=True)
        self.assertNotEqual(plain, without_gps)
        self.assertEqual(jpegnorm.normalize(data=data), plain)
        self.assertEqual(jpegnorm.normalize(data, drop_gps=False), plain)
        self.assertEqual(jpegnorm.normalize(**{"drop_gps": True, "data": data}), without_gps)
        self.assertIs(jpegnorm.is_normalized(data=plain, drop_gps=False), True)
        self.assertIs(jpegnorm.is_normalized(plain, drop_gps=True), False)
        folder = os.path.join(self.work, "by name")
        jpegnorm.describe(directory=folder, data=data, normalized=True)
        self.assertTrue(os.path.isfile(os.path.join(folder, "tree.xml")))


def signatures_of(docstring):
    """The function definitions the first lines of a docstring state, one a
    line up to the first blank line (one per overload)."""
    lines = docstring.split("\n\n", 1)[0].splitlines()
    definitions = [ast.parse(f"def {line}: pass").body[0] for line in lines]
    return [(ast.dump(d.args), ast.dump(d.returns)) for d in definitions]


def words(text):
    return " ".join(text.split())


class Package(unittest.TestCase):
    """The package as a type checker and an editor see it: a py.typed
    marker, and a stub whose signatures and docstrings are the module's."""

    def setUp(self):
        self.folder = os.path.dirname(jpegnorm.__file__)
        with open(os.path.join(self.folder, "_jpegnorm.pyi"), encoding="utf-8") as f:
            self.stub = ast.parse(f.read())

    def test_imported_from_where_it_was_put(self):
        self.assertEqual(os.path.realpath(self.folder), os.path.realpath(PACKAGE_DIR))
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "py.typed")))

    def test_the_package_offers_everything_of_the_module(self):
        module = sys.modules["jpegnorm._jpegnorm"]
        public = {name for name in dir(module) if not name.startswith("_")} | {"__version__"}
        self.assertEqual(set(jpegnorm.__all__), public)
        for name in public:
            self.assertIs(getattr(jpegnorm, name), getattr(module, name))

    def test_stub_functions_are_the_modules(self):
        # An overloaded function is one stub definition per overload, in the
        # order of its docstring's signature lines; the first carries the text.
        functions = {}
        for node in self.stub.body:
            if isinstance(node, ast.FunctionDef):
                functions.setdefault(node.name, []).append(node)
        module_functions = {name for name in jpegnorm.__all__ if callable(getattr(jpegnorm, name))
                            and not isinstance(getattr(jpegnorm, name), type)}
        self.assertEqual(set(functions), module_functions)
        for name, nodes in functions.items():
            with self.subTest(function=name):
                doc = getattr(jpegnorm, name).__doc__
                self.assertEqual(signatures_of(doc),
                                 [(ast.dump(node.args), ast.dump(node.returns)) for node in nodes],
                                 "the stub's signatures are not the ones the docstring states")
                overloaded = [ast.unparse(d) for d in nodes[0].decorator_list] == ["overload"]
                self.assertEqual(overloaded, len(nodes) > 1)
                body = doc.split("\n\n", 1)[1]
                self.assertEqual(words(ast.get_docstring(nodes[0])), words(body))

    def test_stub_classes_are_the_modules(self):
        classes = [node for node in self.stub.body if isinstance(node, ast.ClassDef)]
        module_classes = {name for name in jpegnorm.__all__ if isinstance(getattr(jpegnorm, name), type)}
        self.assertEqual({node.name for node in classes}, module_classes)
        for node in classes:
            with self.subTest(cls=node.name):
                cls = getattr(jpegnorm, node.name)
                # A class of no base but object names none in the stub.
                self.assertEqual([ast.unparse(base) for base in node.bases],
                                 [base.__name__ for base in cls.__bases__ if base is not object])
                self.assertEqual(words(ast.get_docstring(node)), words(cls.__doc__))
                # The stub's fields are the dataclass's.
                fields = getattr(cls, "__dataclass_fields__", None)
                if fields is not None:
                    declared = [item.target.id for item in node.body if isinstance(item, ast.AnnAssign)]
                    self.assertEqual(declared, list(fields))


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


class KeepDrop(unittest.TestCase):
    """keep= and drop= choose what the command's --keep and --drop choose."""

    CASES = [
        # (corpus file, the command's options, the module's keywords)
        ("Nikon_D70.jpg", ["--keep", "xmp"], {"keep": "xmp"}),
        ("hdr/canon_hdr_YES.jpg", ["--keep", "iptc,app"], {"keep": ["iptc", "app"]}),
        ("exif-org/canon-ixus.jpg", ["--keep", "thumbnail"], {"keep": ("thumbnail",)}),
        ("makers/ExifTool.jpg", ["--keep", "xmp,iptc,comment,thumbnail,app"],
         {"keep": "xmp,iptc,comment,thumbnail,app"}),
        ("gps/DSCN0010.jpg", ["--drop", "gps"], {"drop": {"gps"}}),
        ("Canon_PowerShot_S40.jpg", ["--drop", "makernote"], {"drop": frozenset(["makernote"])}),
        ("makers/GoPro.jpg", ["--drop", "private", "--keep", "comment"],
         {"drop": "private", "keep": ["comment"]}),
    ]

    def test_as_the_commands_options(self):
        # The sample alone is no corpus: the cases name corpus files.
        if len(corpus_files()) < 2:
            missing(f"the corpus ({CORPUS})")
        for name, options, keywords in self.CASES:
            with self.subTest(file=name, options=options):
                path = os.path.join(CORPUS, name)
                command = CommandRun(path, "-q", *options)
                self.assertEqual(command.status, 0, command.errors)
                output = jpegnorm.normalize(read(path), **keywords)
                self.assertEqual(output, command.output)
                # The choice changes this file, and its output is in the chosen form.
                self.assertNotEqual(output, jpegnorm.normalize(read(path)))
                self.assertIs(jpegnorm.is_normalized(output, **keywords), True)

    def test_mistakes(self):
        data = read(SAMPLE)
        cases = [
            ("unknown kind", lambda: jpegnorm.normalize(data, keep="xmp,gpx"), ValueError,
             "normalize(): keep: unknown kind 'gpx' (kinds: xmp, iptc, comment, thumbnail, app, rights)"),
            ("unknown kind in a list", lambda: jpegnorm.is_normalized(data, drop=["gps", "xmp"]),
             ValueError,
             "is_normalized(): drop: unknown kind 'xmp' (kinds: gps, makernote, serial, owner, private, all)"),
            ("empty name", lambda: jpegnorm.normalize(data, drop=""), ValueError,
             "normalize(): drop: empty kind (kinds: gps, makernote, serial, owner, private, all)"),
            ("None", lambda: jpegnorm.normalize(data, keep=None), TypeError,
             "normalize(): keep must be a str or a list, tuple or set of str, not NoneType"),
            ("bytes", lambda: jpegnorm.normalize(data, keep=b"xmp"), TypeError,
             "normalize(): keep must be a str or a list, tuple or set of str, not bytes"),
            ("a list of bytes", lambda: jpegnorm.normalize(data, drop=[b"gps"]), TypeError,
             "normalize(): drop must be a str or a list, tuple or set of str, not list"),
            ("a generator", lambda: jpegnorm.normalize(data, keep=(k for k in ["xmp"])), TypeError,
             "normalize(): keep must be a str or a list, tuple or set of str, not generator"),
            ("a huge unknown name", lambda: jpegnorm.normalize(data, keep="x" * 5_000_000),
             ValueError,
             "normalize(): keep: unknown kind '" + "x" * 32 + "...' (kinds: xmp, iptc, comment, "
             "thumbnail, app, rights)"),
        ]
        for name, call, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    call()
                self.assertEqual(str(raised.exception), message)

    def test_names_in_any_case_and_kinds_kept_by_default(self):
        data = read(SAMPLE)
        self.assertEqual(jpegnorm.normalize(data, keep="XMP"), jpegnorm.normalize(data, keep="xmp"))
        # GPS is kept anyway: taken, the output is the default's, and one warning says so.
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            self.assertEqual(jpegnorm.normalize(data, keep="gps"), jpegnorm.normalize(data))
        said = [str(w.message) for w in caught if issubclass(w.category, jpegnorm.JpegnormWarning)]
        self.assertEqual(said, ["normalize(): keep: gps is kept by default (--drop gps leaves it out)"])

    def test_empty_choices_are_the_default(self):
        data = read(SAMPLE)
        plain = jpegnorm.normalize(data)
        for keywords in ({"keep": []}, {"drop": ()}, {"keep": set(), "drop": frozenset()}):
            with self.subTest(keywords=keywords):
                self.assertEqual(jpegnorm.normalize(data, **keywords), plain)


def with_frame(data, marker, precision):
    """`data` with its frame marker (SOF0 or SOF1) made `marker` and its
    sample precision P (T.81 B.2.2) `precision`. The last frame marker is the
    primary image's: an Exif thumbnail before it has one of its own."""
    at = max(data.rfind(b"\xff\xc0"), data.rfind(b"\xff\xc1"))
    return data[:at + 1] + bytes([marker]) + data[at + 2:at + 4] + bytes([precision]) + data[at + 5:]


class Verify(unittest.TestCase):
    """verify=True proves each output as the command's --verify does."""

    def setUp(self):
        if not jpegnorm.verify_available():
            missing("TurboJPEG (libturbojpeg0-dev)")

    def test_as_the_commands_option(self):
        for option, verify in [("--verify", True), ("--verify=structure", "structure"),
                               ("--verify=pixels", "pixels")]:
            for path in corpus_files()[:40]:
                with self.subTest(path=path, verify=verify):
                    command = CommandRun(path, option)
                    result = module_result(read(path), verify=verify)
                    if command.status == 0:
                        self.assertEqual(result[0], "ok")
                        self.assertEqual(result[1], command.output)
                        self.assertEqual(result[1], jpegnorm.normalize(read(path)))
                    else:
                        self.assertNotEqual(result[0], "ok")

    def test_the_proof_is_chosen_by_name(self):
        data = read(SAMPLE)
        for verify in [True, "structure", "pixels"]:
            with self.subTest(verify=verify):
                self.assertEqual(jpegnorm.normalize(data, verify=verify), jpegnorm.normalize(data))
        for wrong, error in [("coefficients", ValueError), (1, TypeError), (b"pixels", TypeError)]:
            with self.subTest(wrong=wrong):
                with self.assertRaises(error):
                    jpegnorm.normalize(data, verify=wrong)

    def test_the_structural_proof_needs_no_decoder(self):
        for name, marker, precision in [("12-bit", 0xC1, 12), ("lossless", 0xC3, 8)]:
            with self.subTest(name):
                data = with_frame(read(SAMPLE), marker, precision)
                self.assertEqual(jpegnorm.normalize(data, verify=True), jpegnorm.normalize(data))

    def test_an_input_the_decoder_cannot_read(self):
        for name, marker, precision in [("12-bit", 0xC1, 12), ("lossless", 0xC3, 8)]:
            with self.subTest(name):
                data = with_frame(read(SAMPLE), marker, precision)
                # Without verify it is normalised as any other file.
                self.assertIsInstance(jpegnorm.normalize(data), bytes)
                with self.assertRaises(jpegnorm.NotVerifiableError) as raised:
                    jpegnorm.normalize(data, verify="pixels")
                self.assertIsInstance(raised.exception, ValueError)
                self.assertTrue(str(raised.exception).startswith("not verifiable: "),
                                str(raised.exception))
                with tempfile.TemporaryDirectory() as work:
                    path = os.path.join(work, "in.jpg")
                    with open(path, "wb") as f:
                        f.write(data)
                    command = CommandRun(path, "--verify=pixels")
                self.assertEqual(command.status, 6)
                self.assertEqual(command.error_lines(), [str(raised.exception)])

    def test_classes(self):
        self.assertTrue(issubclass(jpegnorm.PictureChangedError, jpegnorm.Error))

    def test_autorot_as_the_commands_option(self):
        files = [path for path in corpus_files() if os.sep + "orientation" + os.sep in path]
        if not files:
            missing(f"the orientation files of the corpus ({CORPUS})")
        for path in files:
            for options, keywords in [(("--autorot",), {"autorot": True}),
                                      (("--autorot", "--trim", "--verify"),
                                       {"autorot": True, "trim": True, "verify": True})]:
                with self.subTest(path=path, options=options):
                    command = CommandRun(path, *options)
                    result = module_result(read(path), **keywords)
                    if command.status == 0:
                        self.assertEqual(result[:2], ("ok", command.output))
                    else:
                        self.assertEqual(command.status, 2)
                        self.assertEqual(result[0], "RejectedError")
                        self.assertEqual(command.error_lines(), [result[1]])
        with self.assertRaises(ValueError):
            jpegnorm.normalize(read(files[0]), trim=True)
        self.assertTrue(issubclass(jpegnorm.NotVerifiableError, jpegnorm.Error))
        self.assertTrue(issubclass(jpegnorm.NotVerifiableError, ValueError))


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
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "large.jpg")
            with open(path, "wb") as f:
                f.write(data)
            out = os.path.join(work, "out.jpg")
            calls = [("normalize", lambda: jpegnorm.normalize(data)),
                     ("normalize_file", lambda: jpegnorm.normalize_file(path, out, force=True))]
            for name, call in calls:
                with self.subTest(call=name):
                    self.assertTrue(self.another_thread_ran(call), f"no other thread ran while {name} worked")

    def another_thread_ran(self, call):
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
            call()
            end = time.monotonic()
            stop.set()
            counter.join()
            # Holding the GIL, the call would let the counter run only at its
            # two ends; released, the counter runs all through it.
            margin = (end - start) / 4
            inside = [t for t in stamps if start + margin < t < end - margin]
            if inside:
                return True
        return False


class TypeCheck(unittest.TestCase):
    """mypy --strict, reading the package's stub through its py.typed
    marker, takes each right use and flags each wrong one on its line."""

    CASES = [
        # (use, whether mypy must flag it)
        ("out: bytes = jpegnorm.normalize(data, drop_gps=True)", False),
        ("ok: bool = jpegnorm.is_normalized(bytearray(data))", False),
        ("jpegnorm.normalize(memoryview(data))", False),
        ("jpegnorm.describe(data, pathlib.Path('d'), normalized=True)", False),
        ("jpegnorm.describe(data, b'd')", False),
        ("lines: list[str] = jpegnorm.RejectedError().messages", False),
        ("version: str = jpegnorm.__version__", False),
        ("caught: type[ValueError] = jpegnorm.RejectedError", False),
        ("jpegnorm.normalize(data, True)", True),
        ("jpegnorm.normalize(data, drop_gps=1)", True),
        ("jpegnorm.normalize('text')", True),
        ("text: str = jpegnorm.normalize(data)", True),
        ("jpegnorm.describe(data, 5)", True),
        ("jpegnorm.is_normalized(data, verbose=True)", True),
        ("jpegnorm.normalise(data)", True),
        ("out, said = jpegnorm.normalize(data, report=True); kinds: list[str] = [d.kind for d in said.dropped]",
         False),
        ("only: bytes = jpegnorm.normalize(data, report=False)", False),
        ("wrong: bytes = jpegnorm.normalize(data, report=True)", True),
        ("done: bool = jpegnorm.normalize_file(pathlib.Path('a.jpg'), 'b.jpg', force=True).written", False),
        ("status: int = jpegnorm.normalize_file(b'a.jpg').status", False),
        ("jpegnorm.normalize_file('a.jpg', preserve_times=1)", True),
        ("jpegnorm.normalize_file(5)", True),
        ("names: tuple[str, ...] = jpegnorm.KEEP_KINDS + jpegnorm.DROP_KINDS", False),
    ]

    def test_right_and_wrong_uses(self):
        try:
            import mypy  # noqa: F401
        except ImportError:
            missing("mypy (Debian: mypy)")
        header = ["import pathlib", "import jpegnorm", "data = b''"]
        lines = header + [use for use, _ in self.CASES]
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "uses.py"), "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            run = subprocess.run(
                [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                 "--cache-dir", os.devnull, "uses.py"],
                cwd=work, capture_output=True, text=True, check=False)
        flagged = {int(line.split(":")[1]) for line in run.stdout.splitlines()
                   if line.startswith("uses.py:") and ": error:" in line}
        expected = {len(header) + 1 + i for i, (_, wrong) in enumerate(self.CASES) if wrong}
        self.assertEqual(flagged, expected, run.stdout + run.stderr)


def snapshot(folder):
    """Every entry below `folder` by relative path: a link's target, or a
    file's digest, mode, owner, group, extended attributes and link count."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                files[os.path.relpath(path, folder)] = ("link", os.readlink(path))
                continue
            digest = hashlib.sha256(read(path)).hexdigest()
            attributes = tuple(sorted((key, os.getxattr(path, key)) for key in os.listxattr(path)))
            files[os.path.relpath(path, folder)] = (digest, oct(status.st_mode), status.st_uid,
                                                    status.st_gid, attributes, status.st_nlink)
    return files


def without_times(lines):
    """Standard error with the seconds of the summary line masked."""
    return [re.sub(rb"; [0-9]+\.[0-9]+ s$", b"; T s", line) for line in lines]


class Main(unittest.TestCase):
    """python -m jpegnorm is the command: on the same tree, the same status,
    the same standard output and error, the same files."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.sample = read(SAMPLE)
        self.normalised = jpegnorm.normalize(self.sample)

    def make_tree(self, root):
        """A small library: a photo with an owner, a mode and an attribute,
        a second name (hard link) and a symbolic link to it, one normalised
        already, a file that is no JPEG, photos below folders (one of the
        same name as the first, and another photo of that name), a .jpe
        file, a file the walk does not take, a frame libjpeg-turbo cannot
        decode, and a list of names ended by NUL."""
        for folder in ("album/trip", "frames", "import"):
            os.makedirs(os.path.join(root, folder))
        files = {
            "photo.jpg": self.sample,
            "done.jpeg": self.normalised,
            "broken.jpg": b"not a JPEG file\n",
            "names.lst": b"photo.jpg\0done.jpeg\0",
            os.path.join("album", "trip", "IMG_1.JPG"): self.sample,
            os.path.join("album", "photo.jpg"): self.sample,
            os.path.join("album", "old.jpe"): self.sample,
            os.path.join("album", "notes.txt"): b"notes\n",
            os.path.join("import", "photo.jpg"): self.sample[:-2] + b"\x55" * 64 + self.sample[-2:],
            # The sample's frame marked lossless (SOF3, T.81 H): jpegnorm
            # keeps it as it stands, libjpeg-turbo does not decode it.
            os.path.join("frames", "lossless.jpg"): with_frame(self.sample, 0xC3, 8),
        }
        for name, data in files.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        photo = os.path.join(root, "photo.jpg")
        os.chmod(photo, 0o640)
        os.setxattr(photo, "user.note", b"kept")
        if os.geteuid() == 0:
            os.chown(photo, 4242, 4343)
        os.link(photo, os.path.join(root, "link.jpg"))
        os.symlink("photo.jpg", os.path.join(root, "alias.jpg"))

    def run_both(self, *arguments):
        """Runs the command and the module on two copies of the tree, each
        from inside its copy: (status, stdout, stderr lines, files) of each.
        The command is started under its own name, as a shell starts it."""
        results = []
        for name, program in [("command", ["jpegnorm"]), ("module", [sys.executable, "-m", "jpegnorm"])]:
            root = os.path.join(self.work, name)
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            self.make_tree(root)
            run = subprocess.run([*program, *arguments], executable=COMMAND if name == "command" else None,
                                 cwd=root, capture_output=True, check=False)
            # The --json summary's seconds are the run's own as well.
            stdout = re.sub(rb'"seconds":[0-9.]+', b'"seconds":T', run.stdout)
            results.append((run.returncode, stdout, without_times(run.stderr.splitlines()),
                            snapshot(root)))
        return results

    def test_as_the_command(self):
        cases = [
            ("check, walked", ["--check", "-r", "."], 4),
            ("check, named files", ["--check", "photo.jpg", "done.jpeg"], 4),
            ("check, normalised file", ["--check", "done.jpeg"], 0),
            ("check, directory not walked", ["--check", "album", "done.jpeg"], 1),
            ("in place, walked", ["-i", "-r", "album", "photo.jpg", "done.jpeg"], 0),
            ("in place, rejected file", ["-i", "photo.jpg", "broken.jpg"], 2),
            ("in place, two names of one file and a link", ["-i", "photo.jpg", "link.jpg", "alias.jpg"], 0),
            ("in place without GPS", ["-i", "--drop-gps", "photo.jpg"], 0),
            ("in place, kinds chosen", ["-i", "--keep", "thumbnail", "--drop", "private,makernote",
                                        "photo.jpg"], 0),
            ("check, kinds chosen", ["--check", "--keep", "xmp", "--keep", "app", "-r", "."], 4),
            ("check, a kind kept anyway", ["--check", "--keep", "XMP,GPS", "-r", "."], 4),
            ("output folder, walked", ["-o", "out", "-r", "."], 2),
            ("output folder, named files", ["-o", "out/new", "photo.jpg", "album/trip/IMG_1.JPG"], 0),
            ("output folder, one output twice", ["-o", "out", "photo.jpg", "album/photo.jpg"], 3),
            ("an input that is another item's output", ["-o", "album", "import/photo.jpg",
                                                        "album/photo.jpg"], 3),
            ("one file named twice", ["-o", "out", "photo.jpg", "./photo.jpg", "-r", ".", "album"], 2),
            ("output folder is the input's", ["-o", ".", "photo.jpg"], 3),
            ("output folder, quiet", ["-q", "-o", "out", "done.jpeg", "photo.jpg"], 0),
            # The structural proof: frames libjpeg-turbo cannot decode are proved too.
            ("output folder, verified", ["--verify", "-o", "out", "-r", "."], 2),
            ("verified, not decodable", ["--verify", "-o", "out", "frames/lossless.jpg", "photo.jpg"], 0),
            ("check, verified", ["--check", "--verify", "frames", "-r", "done.jpeg"], 4),
            ("in place, verified", ["-i", "--verify", "photo.jpg", "album"], 1),
            ("one file", ["photo.jpg", "new.jpg"], 0),
            ("one file, verbose, times kept", ["-v", "-p", "photo.jpg", "out.jpg"], 0),
            ("one file over another photo", ["import/photo.jpg", "done.jpeg"], 3),
            ("JSON lines, verbose", ["--json", "-v", "-o", "out", "-r", "."], 2),
            ("endings chosen", ["--ext", "jpe,JPG", "--check", "-r", "."], 4),
            ("names from a list ended by NUL", ["--check", "--files-from", "names.lst", "-0"], 4),
            ("fail fast, synced", ["-j", "1", "--fail-fast", "--sync", "-i", "broken.jpg", "photo.jpg"], 2),
            ("help", ["--help"], 0),
            ("version", ["--version"], 0),
            ("no arguments", [], 1),
            ("one path only", ["photo.jpg"], 1),
            ("modes together", ["-i", "--check", "photo.jpg"], 1),
            ("no paths", ["--check"], 1),
            ("unknown option", ["-x", "-i", "a"], 1),
            ("unknown kind", ["--check", "--keep", "gpx", "photo.jpg"], 1),
            ("empty kind", ["-i", "--drop", "", "photo.jpg"], 1),
        ]
        for name, arguments, status in cases:
            with self.subTest(case=name):
                command, module = self.run_both(*arguments)
                self.assertEqual(command[0], status, command[2])
                self.assertEqual(module[:3], command[:3])
                self.assertEqual(module[3], command[3])

    def test_the_package_carries_the_command(self):
        # The executable beside the module is the command, of the module's version.
        program = os.path.join(PACKAGE_DIR, "_bin", "jpegnorm")
        self.assertTrue(os.access(program, os.X_OK), program)
        run = subprocess.run([program, "--version"], capture_output=True, text=True, check=True)
        self.assertEqual(run.stdout.split()[-1], jpegnorm.__version__)


def json_line(path, *options):
    """The command's --json line for `path` normalised into a new folder by
    its batch, and the output's bytes (None when it wrote none)."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, os.path.basename(path))
        run = subprocess.run([COMMAND, "--json", *options, "-o", work, path], capture_output=True,
                             check=False)
        written = read(out) if os.path.exists(out) else None
    # The file's line; the batch's totals follow it.
    return json.loads(run.stdout.splitlines()[0]), written


def report_fields(report):
    """A Report as the fields of a --json line it shares."""
    return {"status": report.status, "bytes_in": report.bytes_in, "bytes_out": report.bytes_out,
            "dropped": [{"kind": d.kind, "name": d.name, "count": d.count, "bytes": d.bytes,
                         **({"image": d.image, "block": d.block} if d.block is not None else {})}
                        for d in report.dropped],
            "thumbnail_bytes": report.thumbnail_bytes, "warnings": list(report.warnings),
            "errors": list(report.errors), "reason": report.reason}


class Reports(unittest.TestCase):
    """normalize(report=True) and normalize_file say what the command's
    --json line says of the same file."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        broken = os.path.join(self.work, "broken.jpg")
        with open(broken, "wb") as f:
            f.write(b"not a JPEG file\n")
        self.files = corpus_files() + [broken]

    def test_as_the_commands_json(self):
        keys = ["status", "bytes_in", "bytes_out", "dropped", "thumbnail_bytes", "warnings", "errors",
                "reason"]
        for path in self.files:
            for options, keywords in [([], {}), (["--keep", "thumbnail", "--drop", "gps"],
                                                  {"keep": "thumbnail", "drop": ["gps"]})]:
                with self.subTest(file=path, options=options):
                    line, written = json_line(path, *options)
                    expected = {key: line[key] for key in keys}
                    out = os.path.join(self.work, "out.jpg")
                    report = jpegnorm.normalize_file(path, out, **keywords)
                    self.assertEqual(report_fields(report), expected)
                    self.assertIs(report.written, line["result"] == "written")
                    self.assertIs(report.ok, line["status"] == 0)
                    self.assertEqual(read(out) if os.path.exists(out) else None, written)
                    if os.path.exists(out):
                        os.unlink(out)
                    if line["status"] != 0:
                        continue
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore", jpegnorm.JpegnormWarning)
                        output, said = jpegnorm.normalize(read(path), report=True, **keywords)
                    self.assertEqual(output, written)
                    self.assertEqual(report_fields(said), expected)
                    self.assertIs(said.written, False)  # bytes, no file

    def test_kept_by_names_the_kind_that_keeps_it(self):
        # Each kind left out that a kind of keep= keeps is kept by that kind
        # alone; the others name none.
        kinds = set()
        for path in corpus_files():
            with self.subTest(file=path):
                data = read(path)
                try:
                    _, said = jpegnorm.normalize(data, report=True)
                except jpegnorm.RejectedError:
                    continue
                for d in said.dropped:
                    if d.kept_by is None:
                        continue
                    kinds.add(d.kept_by)
                    self.assertIn(d.kept_by, jpegnorm.KEEP_KINDS)
                    _, kept = jpegnorm.normalize(data, report=True, keep=d.kept_by)
                    self.assertNotIn((d.kind, d.name), [(k.kind, k.name) for k in kept.dropped])
                    self.assertEqual([k for k in kept.dropped if k.kept_by != d.kept_by],
                                     [k for k in said.dropped if k.kept_by != d.kept_by])
        self.assertIn("thumbnail", kinds)  # the sample's IFD1

    def test_in_place_and_path_forms(self):
        sample = read(SAMPLE)
        normalised = jpegnorm.normalize(sample)
        cases = [
            ("str, in place", lambda p: (p, None)),
            ("bytes, in place", lambda p: (os.fsencode(p), None)),
            ("path-like, in place by name", lambda p: (pathlib.Path(p), p)),
        ]
        for name, spell in cases:
            with self.subTest(case=name):
                path = os.path.join(self.work, "photo.jpg")
                with open(path, "wb") as f:
                    f.write(sample)
                src, dst = spell(path)
                first = jpegnorm.normalize_file(src, dst)
                self.assertEqual((first.status, first.written), (0, True))
                self.assertEqual(read(path), normalised)
                inode = os.stat(path).st_ino
                second = jpegnorm.normalize_file(src, dst)
                # Normalised already: left as it is.
                self.assertEqual((second.status, second.written), (0, False))
                self.assertEqual(os.stat(path).st_ino, inode)
        # An existing file that is no earlier output of the input is
        # refused, unless forced.
        other = os.path.join(self.work, "other.jpg")
        with open(other, "wb") as f:
            f.write(b"somebody's file")
        refused = jpegnorm.normalize_file(SAMPLE, other)
        self.assertEqual(refused.status, EXIT_NOT_WRITTEN)
        self.assertEqual(read(other), b"somebody's file")
        forced = jpegnorm.normalize_file(SAMPLE, other, force=True)
        self.assertEqual((forced.status, forced.written), (0, True))
        self.assertEqual(read(other), normalised)

    def test_mistakes(self):
        cases = [
            ("int for a path", lambda: jpegnorm.normalize_file(5), TypeError,
             "normalize_file(): src must be str, bytes or os.PathLike, not int"),
            ("int for dst", lambda: jpegnorm.normalize_file(SAMPLE, 5), TypeError,
             "normalize_file(): dst must be str, bytes or os.PathLike, not int"),
            ("a NUL in a path", lambda: jpegnorm.normalize_file("a\0b"), ValueError,
             "embedded null byte in src"),
            ("1 for a bool", lambda: jpegnorm.normalize_file(SAMPLE, preserve_times=1), TypeError,
             "normalize_file(): preserve_times must be True or False, not int"),
            ("unknown kind", lambda: jpegnorm.normalize_file(SAMPLE, keep="gpx"), ValueError,
             "normalize_file(): keep: unknown kind 'gpx' (kinds: xmp, iptc, comment, thumbnail, app, rights)"),
            ("three by position", lambda: jpegnorm.normalize_file(SAMPLE, SAMPLE, True), TypeError,
             "normalize_file() takes 2 positional arguments but 3 were given"),
            ("report by position", lambda: jpegnorm.normalize(b"", True), TypeError,
             "normalize() takes 1 positional argument but 2 were given"),
            ("1 for report", lambda: jpegnorm.normalize(b"", report=1), TypeError,
             "normalize(): report must be True or False, not int"),
        ]
        for name, call, error, message in cases:
            with self.subTest(case=name):
                with self.assertRaises(error) as raised:
                    call()
                self.assertEqual(str(raised.exception), message)

    def test_reports_pickle_and_compare(self):
        _, said = jpegnorm.normalize(read(SAMPLE), report=True)
        self.assertEqual(pickle.loads(pickle.dumps(said)), said)
        with self.assertRaises(AttributeError):
            said.status = 3


class KindNames(unittest.TestCase):
    """KEEP_KINDS and DROP_KINDS are the names the command takes."""

    def test_each_name_is_taken_and_the_list_is_the_commands(self):
        data = read(SAMPLE)
        for keyword, names in [("keep", jpegnorm.KEEP_KINDS), ("drop", jpegnorm.DROP_KINDS)]:
            self.assertGreater(len(names), 3)
            for name in names:
                with self.subTest(kind=name):
                    jpegnorm.normalize(data, **{keyword: name})
            # The command's own message lists them, in this order.
            run = subprocess.run([COMMAND, f"--{keyword}", "none", "--check", SAMPLE],
                                 capture_output=True, text=True, check=False)
            self.assertEqual(run.returncode, 1)
            self.assertIn(f"(kinds: {', '.join(names)})", run.stderr)


class Version(unittest.TestCase):
    def test_the_commands_version(self):
        run = subprocess.run([COMMAND, "--version"], capture_output=True, check=True, text=True)
        self.assertIn(jpegnorm.__version__, run.stdout)
        self.assertRegex(jpegnorm.__version__, r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()
