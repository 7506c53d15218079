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


class WineStart(unittest.TestCase):
    def setUp(self):
        if not (self.target.windows and self.target.emulator):
            self.skipTest("no kal.exe under wine-run to test")

    def test_each_failed_start_is_made_once_more(self):
        for program, args in PROGRAMS:
            with self.subTest(program), tempfile.NamedTemporaryFile() as state:
                emulator = [sys.executable, "-m", "tests.program.wine_start", *self.target.emulator]
                # Half the starts fail here: far more than the budget that a loaded Wine has.
                env = {**os.environ, "FLAKY_STATE": state.name, "KAL_EMULATOR": "|".join(emulator),
                       "KAL_RETRY_BUDGET": "1000"}
                done = subprocess.run([sys.executable, "-m", program, self.target.path, *args], env=env,
                                      capture_output=True, text=True, timeout=600)
                output = done.stdout + done.stderr
                self.assertEqual(done.returncode, 0, output)
                self.assertIn("made once more, as Wine failed to start it", output)
                with open(state.name) as starts:
                    self.assertGreater(len(starts.read()), 1, "the emulator was not used")

    def test_past_the_budget_the_test_fails(self):
        with tempfile.NamedTemporaryFile() as state:
            emulator = [sys.executable, "-m", "tests.program.wine_start", *self.target.emulator]
            env = {**os.environ, "FLAKY_STATE": state.name, "KAL_EMULATOR": "|".join(emulator),
                   "KAL_RETRY_BUDGET": "2"}
            done = subprocess.run([sys.executable, "-m", "tests.program.end_to_end", self.target.path,
                                   "Dialogue.test_rows"], env=env, capture_output=True, text=True, timeout=600)
        output = done.stdout + done.stderr
        self.assertEqual(done.returncode, 1, output)
        self.assertIn("3 runs made once more, past the budget of 2", output)

    def test_the_googletest_launcher_makes_it_once_more(self):
        tests = os.path.join(os.path.dirname(self.target.path), "tests", "calendar_tests.exe")
        if not os.path.isfile(tests):
            self.skipTest(f"no {tests} beside kal.exe")
        with tempfile.NamedTemporaryFile() as state:
            done = subprocess.run([sys.executable, "-m", "tests.library.wine_again", sys.executable, "-m",
                                   "tests.program.wine_start", *self.target.emulator, tests, "--gtest_list_tests"],
                                  env={**os.environ, "FLAKY_STATE": state.name}, capture_output=True, text=True,
                                  timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("made once more, as Wine failed to start it", done.stderr)
        self.assertIn("Weekday.", done.stdout)


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
