# SPDX-License-Identifier: MIT
"""cmake --install and the uninstall target of a build tree: only kal's files come and go.

    uninstall.py BUILD_DIR CMAKE
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.library import given

# Another program's files, in the folders kal shares with it.
OTHERS = {"bin/other": b"#!/bin/sh\n", "share/man/man1/other.1.gz": b"other's page",
          "share/doc/other/README": b"other's notes", "share/lintian/overrides/other": b"other: tag\n"}


def tree(root):
    """Every file and folder under root, relative to it; folders end in "/"."""
    found = set()
    for at, dirs, files in os.walk(root):
        rel = os.path.relpath(at, root)
        found.update(os.path.normpath(os.path.join(rel, d)) + "/" for d in dirs)
        found.update(os.path.normpath(os.path.join(rel, f)) for f in files)
    return found


def folders_of(files):
    return {os.path.join(*parts[:i]) + "/" for parts in (f.split("/") for f in files) for i in range(1, len(parts))}


class InstallAndUninstall(unittest.TestCase):
    def setUp(self):
        self.record = os.path.join(self.build, "install_record.txt")
        # The program is kal.exe where it is built for Windows.
        self.program = "bin/kal.exe" if os.path.exists(os.path.join(self.build, "kal.exe")) else "bin/kal"
        self.kal_files = {self.program, "share/man/man1/kal.1.gz", "share/doc/kal/copyright",
                          "share/doc/kal/changelog.gz"}
        # A developer's own install from this tree keeps its record.
        self.saved = None
        if os.path.exists(self.record):
            with open(self.record, "rb") as record:
                self.saved = record.read()
        self.work = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.work)
        if self.saved is None:
            if os.path.exists(self.record):
                os.remove(self.record)
        else:
            with open(self.record, "wb") as record:
                record.write(self.saved)

    def cmake(self, *args, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir is not None:
            env["DESTDIR"] = destdir
        return subprocess.run([self.cmake_command, *args], env=env, capture_output=True, text=True, timeout=900)

    def install(self, prefix, destdir=None):
        done = self.cmake("--install", self.build, "--prefix", prefix, destdir=destdir)
        self.assertEqual(done.returncode, 0, done.stderr)

    def uninstall(self, destdir=None):
        return self.cmake("--build", self.build, "--target", "uninstall", destdir=destdir)

    def populate(self, root):
        for name, content in OTHERS.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "wb") as file:
                file.write(content)

    def test_install_then_uninstall(self):
        # prefix, DESTDIR (both under the work folder), and the same DESTDIR as
        # the uninstall is given it, spelled its own way; the files go under
        # DESTDIR + prefix.
        for name, prefix, destdir, spelled in (("a prefix", "prefix", None, None),
                                               ("a prefix under DESTDIR", "/usr", "stage", "stage"),
                                               ("a deeper prefix under DESTDIR", "/opt/kal", "stage/deeper",
                                                "stage/deeper"),
                                               ("DESTDIR with a slash after it", "/usr", "stage", "stage/"),
                                               ("DESTDIR through . and ..", "/usr", "stage", "./stage/../stage/.")):
            with self.subTest(name):
                base = tempfile.mkdtemp(dir=self.work)
                prefix = os.path.join(base, prefix) if destdir is None else prefix
                destdir = None if destdir is None else os.path.join(base, destdir)
                spelled = None if spelled is None else base + "/" + spelled
                root = prefix if destdir is None else destdir + prefix
                self.populate(root)
                before = tree(root)

                self.install(prefix, destdir)
                self.assertEqual(tree(root) - before, self.kal_files | {"share/doc/kal/"},
                                 "the install puts kal's files alone, no lintian override")
                done = self.uninstall(spelled)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(tree(root), before, "nothing of kal is left, the rest is untouched")
                for other, content in OTHERS.items():
                    with open(os.path.join(root, other), "rb") as file:
                        self.assertEqual(file.read(), content)

                again = self.uninstall(spelled)
                self.assertEqual(again.returncode, 0)
                self.assertIn("nothing to remove", again.stdout)
                self.assertEqual(tree(root), before)

    def test_before_any_install(self):
        if os.path.exists(self.record):
            os.remove(self.record)
        done = self.uninstall()
        self.assertEqual((done.returncode, "nothing to remove" in done.stdout), (0, True), done.stdout)

    def test_a_shared_folder_stays_even_when_kal_emptied_it(self):
        prefix = os.path.join(self.work, "fresh")
        self.install(prefix)
        self.assertEqual(self.uninstall().returncode, 0)
        self.assertEqual(tree(prefix), folders_of(self.kal_files) - {"share/doc/kal/"})

    def test_what_is_not_kals_stays(self):
        prefix = os.path.join(self.work, "prefix")
        self.install(prefix)
        # Another program's kal took the place of ours; a note went into kal's folder.
        with open(os.path.join(prefix, self.program), "wb") as file:
            file.write(b"someone else's kal\n")
        with open(os.path.join(prefix, "share/doc/kal/NOTES"), "wb") as file:
            file.write(b"mine\n")
        done = self.uninstall()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("left in place", done.stderr)
        self.assertEqual(tree(prefix) - folders_of(self.kal_files), {self.program, "share/doc/kal/NOTES"})

    def test_another_destdir_removes_nothing(self):
        stage = os.path.join(self.work, "stage")
        self.install("/usr", stage)
        before = tree(stage)
        for wrong in (None, os.path.join(self.work, "elsewhere")):
            with self.subTest(destdir=wrong):
                done = self.uninstall(wrong)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("Nothing was removed", " ".join((done.stdout + done.stderr).split()))
                self.assertEqual(tree(stage), before)
        self.assertEqual(self.uninstall(stage).returncode, 0)
        self.assertEqual(tree(stage) & self.kal_files, set())


def main():
    build, cmake = given.arguments("BUILD_DIR", "CMAKE")
    sys.exit(0 if given.run_tests(build=build, cmake_command=cmake).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
