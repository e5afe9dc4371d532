"""The module as cmake --install puts it into the site directory under the
install test's prefix: imported from there, it gives the command's bytes.

Environment (set by CTest): PYTHONPATH and JPEGNORM_INSTALLED_SITE name that
site directory, JPEGNORM_COMMAND the jpegnorm executable, JPEGNORM_SOURCE_DIR
the source tree.
"""

import os
import subprocess
import sys
import tempfile
import unittest

import jpegnorm

SITE = os.path.realpath(os.environ["JPEGNORM_INSTALLED_SITE"])
SAMPLE = os.path.join(os.environ["JPEGNORM_SOURCE_DIR"], "sample", "sample.jpg")


class Installed(unittest.TestCase):
    def test_imported_from_the_installed_site_directory(self):
        package = os.path.dirname(os.path.realpath(jpegnorm.__file__))
        self.assertEqual(package, os.path.join(SITE, "jpegnorm"))
        for name in ["py.typed", "_jpegnorm.pyi", "__main__.py", "_report.py", "dask.py"]:
            self.assertTrue(os.path.isfile(os.path.join(package, name)), name)

    def test_python_m_jpegnorm_is_the_installed_command(self):
        command = subprocess.run([os.environ["JPEGNORM_COMMAND"], "--version"], capture_output=True,
                                 check=True)
        run = subprocess.run([sys.executable, "-m", "jpegnorm", "--version"], capture_output=True,
                             check=False)
        self.assertEqual((run.returncode, run.stdout), (0, command.stdout))

    def test_normalises_as_the_command(self):
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "out.jpg")
            subprocess.run([os.environ["JPEGNORM_COMMAND"], SAMPLE, out], check=True)
            with open(out, "rb") as f:
                expected = f.read()
        with open(SAMPLE, "rb") as f:
            self.assertEqual(jpegnorm.normalize(f.read()), expected)


if __name__ == "__main__":
    unittest.main()
