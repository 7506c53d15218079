# SPDX-License-Identifier: MIT
"""Every place that names kal's version names project()'s, in CMakeLists.txt:
the manual page, CHANGELOG.md's newest dated entry, the file names in the
README and in the zip's README.txt; where the tree has one the Debian
changelog, and given kal.exe, its version resource, name the tree's own
version, as tools/version gives it. tools/version tells a release from a
snapshot by CHANGELOG.md's newest heading and the commit that dated it, and
the versions sort as Debian sorts them: a snapshot after its release and
before the next.

    versions.py [--version-resource KAL.EXE] [TEST...]

The tree is the one holding this file.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from tests.library import given

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(name):
    with open(os.path.join(TOP, name), encoding="utf-8") as file:
        return file.read()


VERSION = re.search(r"^project\(kal VERSION ([0-9.]+)", read("CMakeLists.txt"), re.M).group(1)


def tree_version(top=TOP, *options):
    """What tools/version says of the tree at top."""
    return subprocess.run(["sh", os.path.join(top, "tools", "version"), *options], capture_output=True, text=True,
                          check=True, timeout=60).stdout.strip()


def debian_order(earlier, later):
    """Whether dpkg sorts earlier before later."""
    return subprocess.run(["dpkg", "--compare-versions", earlier, "lt", later], timeout=60).returncode == 0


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

    def test_kal_exe_s_version_resource(self):
        if not self.kal_exe:
            self.skipTest("no kal.exe given")
        with open(self.kal_exe, "rb") as program:
            image = program.read()
        # VS_FIXEDFILEINFO: its signature, its layout's version, then the file's and the product's.
        fixed = image.find(b"\xbd\x04\xef\xfe")
        self.assertGreaterEqual(fixed, 0, "kal.exe has no version resource")
        major, minor, patch = (int(part) for part in VERSION.split("."))
        # The fourth number tells a snapshot from its release: 0 in a release, a snapshot's day.
        build = int(tree_version(TOP, "--build-number"))
        self.assertEqual(build == 0, tree_version() == VERSION)
        self.assertEqual(struct.unpack_from("<4I", image, fixed + 8),
                         ((major << 16) | minor, (patch << 16) | build, (major << 16) | minor, (patch << 16) | build))
        # The strings Explorer shows, in UTF-16: each key, its padding, then its value.
        text = image.decode("utf-16-le", errors="replace") + image[1:].decode("utf-16-le", errors="replace")
        for key in ("FileVersion", "ProductVersion"):
            with self.subTest(key):
                named = re.search(f"{key}\0+([^\0]*)\0", text)
                self.assertEqual(named.group(1) if named else None, tree_version(),
                                 f"kal.exe's {key} (a kal.exe built before the last commit names that one's)")

    def test_the_debian_changelog(self):
        if not os.path.exists(os.path.join(TOP, "debian", "changelog")):
            self.skipTest("the tree has no debian/changelog: the source package writes it from CHANGELOG.md")
        newest = re.match(r"kal \(([^)]+)\)", read("debian/changelog")).group(1)
        self.assertEqual(newest.rsplit("-", 1)[0], tree_version())


# A tree with no .git, as a source archive unpacks: git archive wrote in its commit.
HASH = "6c0640e1f2b3a4c5d6e7f8091a2b3c4d5e6f7081"
EPOCH = 1798761600  # 2027-01-01 00:00:00 UTC


class ReleaseOrSnapshot(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="kal-version-")
        for name in ("tools/version", "tools/usage.bash", "packaging/packaging.cmake"):
            os.makedirs(os.path.join(self.top, os.path.dirname(name)), exist_ok=True)
            shutil.copy(os.path.join(TOP, name), os.path.join(self.top, name))
        for name, text in (("CMakeLists.txt", "project(kal VERSION 1.2.0 LANGUAGES CXX)\n"),
                           ("packaging/source-commit", f"# the commit\n{HASH}\n"),
                           ("packaging/source-date-epoch", f"# the time\n{EPOCH}\n")):
            with open(os.path.join(self.top, name), "w") as file:
                file.write(text)

    def tearDown(self):
        shutil.rmtree(self.top)

    def open_changelog_with(self, newest):
        with open(os.path.join(self.top, "CHANGELOG.md"), "w") as changelog:
            changelog.write(f"# Changes\n\n{newest}\n\n- A change.\n\n## 1.1.0 (2026-12-25)\n\n- Another.\n")

    def version_with(self, newest):
        self.open_changelog_with(newest)
        return tree_version(self.top)

    def test_the_newest_heading_decides(self):
        snapshot = "1.2.0+git20270101.6c0640e"
        for newest, version in (("## 1.2.0 (2027-01-01)", "1.2.0"),
                                ("## Unreleased", snapshot),
                                ("## 1.2.0", snapshot),                   # no date: not yet released
                                ("## 1.3.0 (2027-01-01)", snapshot)):    # not project()'s version
            with self.subTest(newest):
                self.assertEqual(self.version_with(newest), version)

    def test_an_archive_of_a_later_day_is_a_snapshot(self):
        # No history to tell which commit dated the heading: an archive of a later day's commit did not.
        with open(os.path.join(self.top, "packaging", "source-date-epoch"), "w") as file:
            file.write(f"# the time\n{EPOCH + 86400}\n")
        self.assertEqual(self.version_with("## 1.2.0 (2027-01-01)"), "1.2.0+git20270102.6c0640e")

    def test_a_tree_that_tells_no_commit(self):
        os.remove(os.path.join(self.top, "packaging", "source-commit"))
        with open(os.path.join(self.top, "packaging", "source-commit"), "w") as file:
            file.write("$Format:%H$\n")  # as it stands in git, not written in
        self.assertEqual(self.version_with("## Unreleased"), "1.2.0+local")

    @unittest.skipUnless(shutil.which("dpkg"), "no dpkg to sort versions")
    def test_a_snapshot_sorts_between_releases(self):
        snapshot = self.version_with("## Unreleased")
        self.assertTrue(debian_order("1.2.0", snapshot))
        self.assertTrue(debian_order(snapshot, "1.2.1"))
        self.assertTrue(debian_order(snapshot, "1.3.0"))
        self.assertTrue(debian_order("1.2.0-1", tree_version(self.top, "--debian")))


@unittest.skipUnless(shutil.which("git"), "no git to make a history with")
class OneReleaseCommit(ReleaseOrSnapshot):
    """In a history, the release is the one commit that dated its heading: any
    commit after it is a snapshot, whatever CHANGELOG.md still says."""

    def commit(self, message, newest=None):
        if newest:
            self.open_changelog_with(newest)
        git = ["git", "-C", self.top, "-c", "user.name=kal", "-c", "user.email=kal@example.org"]
        subprocess.run([*git, "add", "-A"], check=True, timeout=60)
        subprocess.run([*git, "commit", "-q", "--allow-empty", "-m", message], check=True, timeout=60)
        return tree_version(self.top)

    def test_only_the_commit_that_dated_the_heading_is_the_release(self):
        subprocess.run(["git", "init", "-q", self.top], check=True, timeout=60)
        self.commit("work", "## Unreleased")
        self.assertEqual(self.commit("the release", "## 1.2.0 (2027-01-01)"), "1.2.0")
        self.assertEqual(tree_version(self.top, "--build-number"), "0")
        after = self.commit("a user's own patch")
        self.assertGreater(int(tree_version(self.top, "--build-number")), 0)
        self.assertRegex(after, r"^1\.2\.0\+git\d{8}\.[0-9a-f]{7}$")
        self.assertTrue(after.endswith(tree_head(self.top)[:7]), after)
        self.assertRegex(self.commit("the next change opens its heading", "## Unreleased"), r"^1\.2\.0\+git")


def tree_head(top):
    return subprocess.run(["git", "-C", top, "rev-parse", "HEAD"], capture_output=True, text=True, check=True,
                          timeout=60).stdout.strip()


def main():
    options = given.parser()
    options.add_argument("--version-resource", metavar="KAL.EXE", help="a kal.exe whose version resource to check")
    arguments = given.read(options)
    result = given.run_tests(kal_exe=arguments.version_resource)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
