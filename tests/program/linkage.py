# SPDX-License-Identifier: MIT
"""kal needs no shared library but the C library: no libstdc++, libgcc_s or libm to load."""

import subprocess
import unittest

from screens import KAL


class Linkage(unittest.TestCase):
    def test_needs_only_libc(self):
        dynamic = subprocess.run(["readelf", "-d", KAL], capture_output=True, text=True, check=True).stdout
        needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        self.assertTrue(set(needed) <= {"libc.so.6"}, needed)


if __name__ == "__main__":
    unittest.main()
