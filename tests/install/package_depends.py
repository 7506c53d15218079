# SPDX-License-Identifier: MIT
"""The Debian package always depends on the C library its kal needs: made with
dpkg-shlibdeps, and made where dpkg-shlibdeps is missing, the same Depends.

    package_depends.py BUILD_DIR
"""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

from tests.library import given


def depends(build, *options):
    """The Depends of the package cpack makes from build, in a folder of its own."""
    with tempfile.TemporaryDirectory() as out:
        environment = dict(os.environ, KAL_MAINTAINER="The kal tests <tests@kal.invalid>")
        done = subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake"),
                               *options], capture_output=True, text=True, env=environment, cwd=build, timeout=120)
        if done.returncode != 0:
            raise AssertionError(done.stdout + done.stderr)
        [package] = glob.glob(os.path.join(out, "*.deb"))
        return subprocess.run(["dpkg-deb", "-f", package, "Depends"], capture_output=True, text=True,
                              check=True, timeout=120).stdout.strip()


class PackageDepends(unittest.TestCase):
    def test_without_dpkg_shlibdeps(self):
        self.assertRegex(depends(self.build, "-D", "KAL_SHLIBDEPS="), r"^libc6 \(>= 2\.\d+\)$")

    def test_the_same_as_dpkg_shlibdeps_finds(self):
        self.assertEqual(depends(self.build, "-D", "KAL_SHLIBDEPS="), depends(self.build))


def main():
    [build] = given.arguments("BUILD_DIR")
    sys.exit(0 if given.run_tests(build=os.path.abspath(build)).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
