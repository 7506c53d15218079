# SPDX-License-Identifier: MIT
"""kal.exe under wine-run ends its run when kal ends: no helper that Wine
starts for it keeps the caller's standard streams open, neither in a new
prefix nor when the prefix's wineserver has gone and a new one starts. The
wineserver it leaves persists for a bounded time, not for ever. A prefix
that the user exported in WINEPREFIX is theirs: wine-run runs in kal's own
and leaves theirs as it was; and `wine-run --help` starts nothing.

    wine_run.py build/cross-windows/kal.exe
"""

import os
import shutil
import subprocess
import unittest

from tests.library import kal
from tests.library.wine import WINE_RUN, default_prefix, scratch_folder, server_of, stop_server


class WineRun(unittest.TestCase):
    def setUp(self):
        if not (self.target.windows and self.target.emulator):
            self.skipTest("no kal.exe under wine-run to test")
        self.cache = scratch_folder("kal-wine-run-")
        # The user's own prefix, exported for their own Windows programs.
        self.users = os.path.join(self.cache, "users-prefix")
        os.mkdir(self.users)
        with open(os.path.join(self.users, "system.reg"), "w") as registry:
            registry.write("WINE REGISTRY Version 2\n")
        self.env = {key: value for key, value in os.environ.items() if key != "KAL_WINEPREFIX"}
        self.env.update(XDG_CACHE_HOME=self.cache, WINEPREFIX=self.users)
        self.prefix = default_prefix(self.env)

    def tearDown(self):
        self.stop_wineserver()
        shutil.rmtree(self.cache, ignore_errors=True)

    def stop_wineserver(self):
        stop_server(self.prefix)

    def test_the_streams_close_when_kal_ends(self):
        for case in ("a new prefix", "the same prefix, its wineserver gone"):
            with self.subTest(case):
                if case != "a new prefix":
                    self.stop_wineserver()
                run = self.target.popen(self.target.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=self.env)
                try:
                    out, err = run.communicate(b"24\n12\n2026\n\n", timeout=60)
                except subprocess.TimeoutExpired:
                    out = None
                if out is None:
                    ended = run.poll() is not None
                    run.kill()
                    run.wait(timeout=60)
                    run.stdout.close()
                    run.stderr.close()
                    self.fail("kal ended, but something kept its streams open" if ended else "kal never ended")
                self.assertEqual(run.returncode, 0, err)
                self.assertIn(b"Thursday", out)
                self.assertLessEqual(persistence(self.prefix), 600)
                self.assertEqual(tree(self.users), {"system.reg": b"WINE REGISTRY Version 2\n"})
                self.assertIsNone(server_of(self.users), "a wineserver serves the user's own prefix")

    def test_help_starts_nothing(self):
        done = subprocess.run([WINE_RUN, "--help"], env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertTrue(done.stdout.startswith("usage: wine-run PROGRAM.exe"), done.stdout)
        self.assertFalse(os.path.exists(self.prefix), "--help made a prefix")
        self.assertEqual(os.listdir(self.cache), ["users-prefix"])


def tree(folder):
    """Every file under folder, by its path there, with what it holds."""
    found = {}
    for at, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(at, name), "rb") as file:
                found[os.path.relpath(os.path.join(at, name), folder)] = file.read()
    return found


def persistence(prefix):
    """How many seconds the prefix's wineserver stays once its last program has
    ended, as its command line says: the last -pN (-p alone is for ever)."""
    served = server_of(prefix)
    if served is None:
        raise AssertionError(f"no wineserver serves {prefix}")
    with open(f"/proc/{served[0]}/cmdline", "rb") as command:
        words = command.read().decode().split("\0")
    option = [word for word in words if word.startswith("-p")][-1]
    return int(option[2:]) if option[2:] else float("inf")


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
