"""Builds the compiled module of the jpegnorm package with the project's own
CMake build (target jpegnorm_python, Release) and puts it where setuptools
packs the extension; everything else is declared in pyproject.toml.

The version is read from include/jpegnorm/jpegnorm.h, where the project keeps
it (CMakeLists.txt reads it from there too).

Environment: CMAKE (the cmake program, default "cmake"), and
CMAKE_BUILD_PARALLEL_LEVEL (jobs of the build, default one per core).
"""

import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys


def missing(what, debian, pip):
    """Ends the build with one line: what is missing and how to get it."""
    if os.path.realpath(sys.executable) == os.path.realpath("/usr/bin/python3"):
        how = f"apt install {debian}"
    else:
        how = f"{sys.executable} -m pip install {pip}, or build with Debian's /usr/bin/python3 and {debian}"
    sys.exit(f"setup.py: {what} is missing from {sys.executable}: {how}")


try:
    from setuptools import Extension, setup
    from setuptools.command.build_ext import build_ext
except ImportError:
    missing("setuptools", "python3-setuptools", "setuptools")

# A wheel is made by the bdist_wheel command, which setuptools before 70.1
# takes from the wheel package: without it pip fails with "invalid command
# 'bdist_wheel'" at the end of a long log.
if "bdist_wheel" in sys.argv and importlib.util.find_spec("wheel") is None \
        and importlib.util.find_spec("setuptools.command.bdist_wheel") is None:
    missing("wheel (setuptools' bdist_wheel command)", "python3-wheel", "wheel")

ROOT = pathlib.Path(__file__).resolve().parent
HEADER = ROOT / "include" / "jpegnorm" / "jpegnorm.h"


def project_version():
    text = HEADER.read_text(encoding="utf-8")
    parts = []
    for name in ("Major", "Minor", "Patch"):
        found = re.search(rf"\bkVersion{name}\s*=\s*(\d+)\s*;", text)
        if found is None:
            sys.exit(f"setup.py: no kVersion{name} in {HEADER}")
        parts.append(found.group(1))
    return ".".join(parts)


class CMakeExtension(Extension):
    """An extension module made by the CMake target `target`."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        destination = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        cmake = os.environ.get("CMAKE", "cmake")
        if shutil.which(cmake) is None:
            sys.exit(f"setup.py: {cmake} not found: the module is built with CMake (Debian: cmake)")
        configure = [
            cmake,
            "-S",
            str(ROOT),
            "-B",
            str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DJPEGNORM_BUILD_PYTHON=ON",
            "-DJPEGNORM_BUILD_TESTS=OFF",
            # The interpreter running pip, a virtual environment's included.
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        try:
            import pybind11

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # CMake looks for Debian's pybind11-dev itself
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(configure, check=True)
        subprocess.run(
            [cmake, "--build", str(build), "--target", ext.target, "--parallel", jobs], check=True
        )
        # CMake names the module with the interpreter's suffix, as setuptools does.
        built = build / "python" / "site" / "jpegnorm" / destination.name
        if not built.is_file():
            sys.exit(f"setup.py: the build made no {built}")
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, destination)
        # The command's executable, which python -m jpegnorm runs.
        program = build / "python" / "site" / "jpegnorm" / "_bin" / "jpegnorm"
        if not program.is_file():
            sys.exit(f"setup.py: the build made no {program}")
        (destination.parent / "_bin").mkdir(exist_ok=True)
        shutil.copy2(program, destination.parent / "_bin" / "jpegnorm")


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("jpegnorm._jpegnorm", target="jpegnorm_python")],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/: that is where the README's CMake build goes.
    options={"build": {"build_base": "build-python"}},
)
