# SPDX-License-Identifier: MIT
"""kal needs no shared library but the C library: no libstdc++, libgcc_s or libm to load.

Some targets name the C library's own loader too (aarch64 and armhf take the
stack protector's guard from it): that is part of the C library. kal.exe
loads Windows' own KERNEL32.dll and msvcrt.dll, and nothing else.
"""

import subprocess
import unittest

import kal


class Linkage(unittest.TestCase):
    def test_needs_only_the_system_library(self):
        if kal.WINDOWS:
            headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", kal.PATH], capture_output=True, text=True,
                                     check=True, timeout=120).stdout
            needed = [line.split(":", 1)[1].strip() for line in headers.splitlines() if "DLL Name:" in line]
            self.assertEqual(sorted(needed), ["KERNEL32.dll", "msvcrt.dll"])
            return
        dynamic = subprocess.run(["readelf", "-d", kal.PATH], capture_output=True, text=True, check=True,
                                 timeout=120).stdout
        needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        c_library = {"libc.so.6", "ld-linux.so.2", "ld-linux-x86-64.so.2", "ld-linux-armhf.so.3",
                     "ld-linux-aarch64.so.1", "ld64.so.1"}
        self.assertIn("libc.so.6", needed)
        self.assertTrue(set(needed) <= c_library, needed)


def main():
    kal.take(about=__doc__)
    kal.run_tests()


if __name__ == "__main__":
    main()
