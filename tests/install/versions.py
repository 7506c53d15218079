# SPDX-License-Identifier: MIT
"""Every place that names kal's version names project()'s, in CMakeLists.txt:
the manual page, CHANGELOG.md's newest entry, the README's file names and,
where the tree has one, the Debian changelog.

    versions.py SOURCE_DIR
"""

import os
import re
import sys
import unittest

TOP = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")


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

    def test_the_readme_s_file_names(self):
        named = set(re.findall(r"kal[-_ ]([0-9]+\.[0-9]+\.[0-9]+)", read("README.md")))
        self.assertEqual(named, {VERSION})

    def test_the_debian_changelog(self):
        if not os.path.exists(os.path.join(TOP, "debian", "changelog")):
            self.skipTest("the tree has no debian/changelog: the source package writes it from CHANGELOG.md")
        newest = re.match(r"kal \(([^)]+)\)", read("debian/changelog")).group(1)
        self.assertEqual(newest.rsplit("-", 1)[0], VERSION)


if __name__ == "__main__":
    unittest.main()
