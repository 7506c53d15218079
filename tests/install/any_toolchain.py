# SPDX-License-Identifier: MIT
"""kal configures and builds with any toolchain file: packaging never stops a
build, and says in one line when it leaves the package out.

    any_toolchain.py SOURCE CMAKE
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.library import given

TOOLCHAIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "arm-toolchain.cmake")


class AnyToolchain(unittest.TestCase):
    def configure(self, tree, *options):
        done = subprocess.run([self.cmake, "-S", self.source, "-B", tree, f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
                               "-DKAL_TESTS=OFF", *options], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return [line for line in done.stdout.splitlines() if "Debian package" in line]

    def test_a_processor_no_table_names(self):
        with tempfile.TemporaryDirectory() as tree:
            if not shutil.which("dpkg-architecture"):
                # Only dpkg-architecture names a cross compiler's: without it the package is left out, and the
                # line says why.
                lines = self.configure(tree)
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], r"^-- kal: no Debian package: no Debian architecture for \S+ "
                                           r"\(dpkg-architecture, of dpkg-dev, names them\)$")
            else:
                self.assertEqual(self.configure(tree), [], "the compiler names its Debian architecture")
                with open(os.path.join(tree, "CPackConfig.cmake")) as config:
                    self.assertIn('set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "', config.read())
            done = subprocess.run([self.cmake, "--build", tree, "--target", "kal", "-j", "2"], capture_output=True,
                                  text=True, timeout=900)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_no_architecture_to_be_found(self):
        # dpkg-architecture that names none, as for a triplet Debian does not know.
        with tempfile.TemporaryDirectory() as tree:
            lines = self.configure(tree, "-DKAL_DPKG_ARCHITECTURE=/bin/true")
            self.assertEqual(len(lines), 1, lines)
            self.assertRegex(lines[0], r"^-- kal: no Debian package: no Debian architecture for \S+")
            self.assertFalse(os.path.exists(os.path.join(tree, "CPackConfig.cmake")))


def main():
    source, cmake = given.arguments("SOURCE", "CMAKE")
    sys.exit(0 if given.run_tests(source=os.path.abspath(source), cmake=cmake).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
