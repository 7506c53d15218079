# SPDX-License-Identifier: MIT
"""The test programs take their arguments as a tool does: usage on --help, and
a clear error, never some other kal, for no path or a wrong one.

    arguments.py
"""

import glob
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# Every program here that runs a kal, as its first argument.
PROGRAMS = sorted(path for path in glob.glob(os.path.join(HERE, "*.py"))
                  if os.path.basename(path) not in ("screens.py", "arguments.py"))


class Arguments(unittest.TestCase):
    def test_each_program(self):
        for program in PROGRAMS:
            name = os.path.basename(program)
            for case, args, status, where, said in (("--help", ["--help"], 0, "stdout", "usage: " + name),
                                                    ("no path", [], 2, "stderr", "which kal to test is missing"),
                                                    ("a wrong path", ["/nonexistent/kal"], 2, "stderr",
                                                     "/nonexistent/kal: no program there to test")):
                with self.subTest(name, case=case):
                    done = subprocess.run([sys.executable, program, *args], capture_output=True, text=True,
                                          timeout=30)
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    self.assertIn(said, getattr(done, where))


if __name__ == "__main__":
    unittest.main()
