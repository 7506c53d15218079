# SPDX-License-Identifier: MIT
"""A run that Wine failed to start is made once more, and only such a run:
the test programs run kal.exe under an emulator that fails every other start
as Wine now and then does (status 1, its one error line, nothing run), and
must pass, saying each time that they made the run once more; so must the
launcher of the GoogleTest programs (wine_again.py).

    wine_start.py KAL.EXE [TEST...]

With FLAKY_STATE set, this file is that emulator itself:
    FLAKY_STATE=FILE wine_start.py WINE_RUN PROGRAM.EXE [ARGS...]
"""

import fcntl
import os
import subprocess
import sys
import tempfile
import unittest

from tests.library import kal
from tests.library.wine import START_FAILED_LINE


def flaky_emulator():
    """Every odd start fails as Wine's does; every even one is wine-run's."""
    with open(os.environ["FLAKY_STATE"], "a+") as state:
        fcntl.flock(state, fcntl.LOCK_EX)
        state.seek(0)
        starts = len(state.read()) + 1
        state.write(".")
    if starts % 2 == 1:
        os.write(2, START_FAILED_LINE)
        os._exit(1)
    del os.environ["FLAKY_STATE"]
    os.execv(sys.argv[1], sys.argv[1:])


if os.environ.get("FLAKY_STATE") and __name__ == "__main__":
    flaky_emulator()

# Each through another of the ways a test starts kal: run(), popen() and the storm's.
PROGRAMS = [("tests.program.end_to_end", ["Dialogue.test_rows"]),
            ("tests.program.signals", ["Signals.test_at_each_prompt"]),
            ("tests.program.storm", ["--runs", "10"])]


@kal.skip_unless(lambda: kal.WINDOWS and kal.EMULATOR, "no kal.exe under wine-run to test")
class WineStart(unittest.TestCase):
    def test_each_failed_start_is_made_once_more(self):
        for program, args in PROGRAMS:
            with self.subTest(program), tempfile.NamedTemporaryFile() as state:
                emulator = [sys.executable, "-m", "tests.program.wine_start", *kal.EMULATOR]
                env = {**os.environ, "FLAKY_STATE": state.name, "KAL_EMULATOR": "|".join(emulator)}
                done = subprocess.run([sys.executable, "-m", program, kal.PATH, *args], env=env,
                                      capture_output=True, text=True, timeout=600)
                said = done.stdout + done.stderr
                self.assertEqual(done.returncode, 0, said)
                self.assertIn("made once more, as Wine failed to start it", said)
                with open(state.name) as starts:
                    self.assertGreater(len(starts.read()), 1, "the emulator was not used")

    def test_the_googletest_launcher_makes_it_once_more(self):
        tests = os.path.join(os.path.dirname(kal.PATH), "tests", "calendar_tests.exe")
        if not os.path.isfile(tests):
            self.skipTest(f"no {tests} beside kal.exe")
        with tempfile.NamedTemporaryFile() as state:
            done = subprocess.run([sys.executable, "-m", "tests.library.wine_again", sys.executable, "-m",
                                   "tests.program.wine_start", *kal.EMULATOR, tests, "--gtest_list_tests"],
                                  env={**os.environ, "FLAKY_STATE": state.name}, capture_output=True, text=True,
                                  timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("made once more, as Wine failed to start it", done.stderr)
        self.assertIn("Weekday.", done.stdout)


def main():
    kal.take(about=__doc__)
    kal.run_tests()


if __name__ == "__main__":
    main()
