# SPDX-License-Identifier: MIT
"""kal needs no shared library but the C library: no libstdc++, libgcc_s or libm to load.

The C library is the one KAL_LIBC names, as cmake/machines.txt has it for
the machine: libc.so.6 where it does not say.

Some targets name the C library's own loader too (aarch64 and the arms take
the stack protector's guard from it): that is part of the C library, and the
program's interpreter. kal.exe
loads Windows' own KERNEL32.dll and msvcrt.dll, and nothing else.
"""

import os
import re
import subprocess
import unittest

from tests.library import kal


class Linkage(unittest.TestCase):
    def test_needs_only_the_system_library(self):
        if self.target.windows:
            headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", self.target.path], capture_output=True,
                                     text=True, check=True, timeout=120, env=kal.c_locale()).stdout
            needed = [line.split(":", 1)[1].strip() for line in headers.splitlines() if "DLL Name:" in line]
            self.assertEqual(sorted(needed), ["KERNEL32.dll", "msvcrt.dll"])
            return
        headers = subprocess.run(["readelf", "--dynamic", "--program-headers", self.target.path], capture_output=True,
                                 text=True, check=True, timeout=120, env=kal.c_locale()).stdout
        needed = re.findall(r"\(NEEDED\).*\[(.*)\]", headers)
        [loader] = re.findall(r"\[Requesting program interpreter: .*/(.*)\]", headers)
        libc = os.environ.get("KAL_LIBC", "libc.so.6")
        self.assertIn(libc, needed)
        self.assertLessEqual(set(needed), {libc, loader})


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
