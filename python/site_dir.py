"""Prints where a module installed under PREFIX is found by this interpreter,
relative to PREFIX: the interpreter's site directory that lies under PREFIX
with the fewest path components (on Debian, lib/python3.X/dist-packages for
/usr/local and lib/python3/dist-packages for /usr), else the standard layout,
lib/python3.X/site-packages.

usage: site_dir.py PREFIX
"""

import os
import site
import sys
import sysconfig


def site_dir(prefix):
    prefix = os.path.normpath(os.path.abspath(prefix))
    candidates = []
    for path in site.getsitepackages():
        path = os.path.normpath(path)
        if path.startswith(prefix + os.sep):
            candidates.append(os.path.relpath(path, prefix))
    if candidates:
        return min(candidates, key=lambda relative: len(relative.split(os.sep)))
    root = os.path.abspath(os.sep)
    path = sysconfig.get_path("platlib", "posix_prefix", vars={"base": root, "platbase": root})
    return os.path.relpath(path, root)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    print(site_dir(sys.argv[1]))
