# SPDX-License-Identifier: MIT
"""Every place that names kal's version names project()'s, in CMakeLists.txt:
the manual page, CHANGELOG.md's newest entry, the file names in the README
and in the zip's README.txt, where the tree has one the Debian changelog, and
given kal.exe, its version resource.

    versions.py [SOURCE_DIR] [KAL.EXE] [TEST...]

SOURCE_DIR is the tree (the one holding this file by default).
"""

import os
import re
import struct
import unittest

from tests.given import arguments

TOP, KAL_EXE = arguments(0, optional=(os.path.isdir, lambda word: word.lower().endswith(".exe")),
                         tail="[unittest's options]")
TOP = TOP or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(name):
    with open(os.path.join(TOP, name), encoding="utf-8") as file:
        return file.read()


VERSION = re.search(r"^project\(kal VERSION ([0-9.]+)", read("CMakeLists.txt"), re.M).group(1)


class Versions(unittest.TestCase):
    def test_the_manual_page(self):
        header = re.search(r"^\.TH KAL 1 (\S+) \"kal ([^\"]+)\"", read("doc/kal.1"), re.M)
        self.assertEqual(header.group(2), VERSION)
        # The page's date is that of the newest release.
        self.assertEqual(header.group(1), re.search(r"^## \S+ \((\S+)\)$", read("CHANGELOG.md"), re.M).group(1))

    def test_the_changelog_s_newest_entry(self):
        self.assertEqual(re.search(r"^## (\S+) \(", read("CHANGELOG.md"), re.M).group(1), VERSION)

    def test_the_readmes_file_names(self):
        for readme in ("README.md", "packaging/README-windows.txt"):
            with self.subTest(readme):
                named = set(re.findall(r"kal[-_ ]([0-9]+\.[0-9]+\.[0-9]+)", read(readme)))
                self.assertEqual(named, {VERSION})

    @unittest.skipUnless(KAL_EXE, "no kal.exe given")
    def test_kal_exe_s_version_resource(self):
        with open(KAL_EXE, "rb") as program:
            image = program.read()
        # VS_FIXEDFILEINFO: its signature, its layout's version, then the file's and the product's.
        fixed = image.find(b"\xbd\x04\xef\xfe")
        self.assertGreaterEqual(fixed, 0, "kal.exe has no version resource")
        major, minor, patch = (int(part) for part in VERSION.split("."))
        self.assertEqual(struct.unpack_from("<4I", image, fixed + 8),
                         ((major << 16) | minor, patch << 16, (major << 16) | minor, patch << 16))
        # The strings Explorer shows, in UTF-16: each key, its padding, then its value.
        text = image.decode("utf-16-le", errors="replace") + image[1:].decode("utf-16-le", errors="replace")
        for key in ("FileVersion", "ProductVersion"):
            with self.subTest(key):
                self.assertRegex(text, f"{key}\0+{re.escape(VERSION)}\0")

    def test_the_debian_changelog(self):
        if not os.path.exists(os.path.join(TOP, "debian", "changelog")):
            self.skipTest("the tree has no debian/changelog: the source package writes it from CHANGELOG.md")
        newest = re.match(r"kal \(([^)]+)\)", read("debian/changelog")).group(1)
        self.assertEqual(newest.rsplit("-", 1)[0], VERSION)


if __name__ == "__main__":
    unittest.main()
