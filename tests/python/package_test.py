"""The package as a user installs it: a copy of the source tree is installed
with pip (offline, no build isolation) into a fresh virtual environment that
sees the system's packages, and the module's tests run against that copy.

Environment (set by CTest): JPEGNORM_SOURCE_DIR the source tree,
JPEGNORM_WORK a scratch folder of this test, JPEGNORM_CMAKE the cmake
program, JPEGNORM_COMMAND the jpegnorm executable, JPEGNORM_CORPUS_DIR the
corpus, CMAKE_BUILD_PARALLEL_LEVEL the jobs of the package's build.
"""

import fnmatch
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

SOURCE = os.environ["JPEGNORM_SOURCE_DIR"]
WORK = os.environ["JPEGNORM_WORK"]
VENV = os.path.join(WORK, "venv")
TREE = os.path.join(WORK, "source")
MODULE_TEST = os.path.join(SOURCE, "tests", "python", "module_test.py")

# Build folders and what earlier builds and installs left in the tree.
IGNORED_AT_TOP = ["build*", "out*", ".git", ".venv"]
IGNORED_ANYWHERE = ["__pycache__", "*.egg-info", "*.pyc"]


def ignored(folder, names):
    patterns = IGNORED_ANYWHERE + (IGNORED_AT_TOP if os.path.samefile(folder, SOURCE) else [])
    return {name for name in names if any(fnmatch.fnmatch(name, p) for p in patterns)}


def environment(**extra):
    """The test's environment without any path to the build tree's module."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env.update(extra)
    return env


def venv_python(*arguments, cwd=WORK, **extra):
    return subprocess.run([os.path.join(VENV, "bin", "python"), *arguments], cwd=cwd,
                          env=environment(**extra), capture_output=True, text=True, check=False)


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        shutil.copytree(SOURCE, TREE, ignore=ignored, symlinks=True)
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", VENV], check=True)
        install = venv_python("-m", "pip", "install", "--no-build-isolation", "--no-index",
                              "--no-cache-dir", "--disable-pip-version-check", TREE,
                              CMAKE=os.environ["JPEGNORM_CMAKE"])
        if install.returncode != 0:
            raise AssertionError(f"pip install failed:\n{install.stdout}\n{install.stderr}")
        found = venv_python("-c", "import sysconfig; print(sysconfig.get_path('platlib'))")
        cls.package = os.path.join(found.stdout.strip(), "jpegnorm")

    def test_installed_into_the_environment(self):
        self.assertTrue(os.path.realpath(self.package).startswith(os.path.realpath(VENV) + os.sep))
        for name in ["__init__.py", "__main__.py", "_report.py", "dask.py", "_jpegnorm.pyi", "py.typed"]:
            self.assertTrue(os.path.isfile(os.path.join(self.package, name)), name)
        # python -m jpegnorm runs the command shipped in the package.
        self.assertTrue(os.access(os.path.join(self.package, "_bin", "jpegnorm"), os.X_OK))
        run = venv_python("-m", "jpegnorm", "--version")
        self.assertEqual((run.returncode, run.stdout.split()[-1:]), (0, [self.version()]))
        run = venv_python("-c", "import jpegnorm.dask; print(jpegnorm.dask.EXTENSIONS)")
        self.assertEqual(run.returncode, 0, run.stderr)
        compiled = [name for name in os.listdir(self.package) if name.startswith("_jpegnorm.")
                    and name.endswith(".so")]
        self.assertEqual(len(compiled), 1, os.listdir(self.package))

    def version(self):
        run = venv_python("-c", "import jpegnorm; print(jpegnorm.__version__)")
        return run.stdout.strip()

    def test_distribution_version_is_the_librarys(self):
        run = venv_python("-c", "import importlib.metadata, jpegnorm; "
                          "print(importlib.metadata.version('jpegnorm'), jpegnorm.__version__)")
        self.assertEqual(run.returncode, 0, run.stderr)
        distribution, library = run.stdout.split()
        self.assertEqual(distribution, library)

    def test_module_tests_pass_on_the_installed_copy(self):
        # module_test checks that it imports the package from JPEGNORM_PACKAGE_DIR.
        run = venv_python(MODULE_TEST, "-v", JPEGNORM_PACKAGE_DIR=self.package)
        sys.stderr.write(run.stderr)
        self.assertEqual(run.returncode, 0, "the module's tests failed on the installed copy")

    def test_source_distribution_holds_what_the_build_needs(self):
        # The sdist made by the PEP 517 hook, unpacked, configures and
        # generates the package's build: CMake finds every file it names.
        dist = os.path.join(WORK, "dist")
        made = venv_python("-c", "import sys; from setuptools import build_meta; "
                           "print(build_meta.build_sdist(sys.argv[1]))", dist, cwd=TREE)
        self.assertEqual(made.returncode, 0, made.stderr)
        archive = os.path.join(dist, made.stdout.strip().splitlines()[-1])
        unpacked = os.path.join(WORK, "unpacked")
        with tarfile.open(archive) as tar:
            # The archive is this test's own; the filter exists from 3.11.4.
            if hasattr(tarfile, "data_filter"):
                tar.extractall(unpacked, filter="data")
            else:
                tar.extractall(unpacked)
        (top,) = os.listdir(unpacked)
        configure = subprocess.run(
            [os.environ["JPEGNORM_CMAKE"], "-S", os.path.join(unpacked, top),
             "-B", os.path.join(WORK, "sdist-build"), "-DJPEGNORM_BUILD_PYTHON=ON",
             f"-DPython3_EXECUTABLE={sys.executable}"],
            capture_output=True, text=True, check=False)
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)


class SetupMessages(unittest.TestCase):
    """setup.py says in one line what an interpreter lacks and how to get it,
    before any build starts."""

    def test_missing_build_tools(self):
        with tempfile.TemporaryDirectory() as work:
            # setuptools without the wheel package: only the modules it needs.
            import setuptools

            site = os.path.dirname(os.path.dirname(setuptools.__file__))
            without_wheel = os.path.join(work, "site")
            os.makedirs(without_wheel)
            for name in ("setuptools", "pkg_resources", "_distutils_hack"):
                if os.path.exists(os.path.join(site, name)):
                    os.symlink(os.path.join(site, name), os.path.join(without_wheel, name))
            cases = [
                ("no setuptools", {}, "setuptools", "python3-setuptools"),
                ("setuptools without wheel", {"PYTHONPATH": without_wheel}, "wheel", "python3-wheel"),
            ]
            for name, extra, what, debian in cases:
                with self.subTest(case=name):
                    if what == "wheel" and hasattr(setuptools, "__version__") and \
                            tuple(int(p) for p in setuptools.__version__.split(".")[:2]) >= (70, 1):
                        self.skipTest("this setuptools makes wheels by itself")
                    # -S: without the site directories, so without what they hold.
                    run = subprocess.run([sys.executable, "-S", "setup.py", "bdist_wheel"], cwd=SOURCE,
                                         env=environment(**extra), capture_output=True, text=True,
                                         check=False, timeout=60)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    lines = run.stderr.splitlines()
                    self.assertEqual(len(lines), 1, run.stderr)
                    self.assertTrue(lines[0].startswith(f"setup.py: {what}"), lines[0])
                    self.assertIn(debian, lines[0])


if __name__ == "__main__":
    unittest.main()
