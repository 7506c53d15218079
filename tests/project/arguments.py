# SPDX-License-Identifier: MIT
"""The test programs take their arguments as a tool does: usage on --help, and
a clear error, never some other kal, for no path or a wrong one. Every test
program under tests/, every tool, and each helper program built (the tracer,
the steppers, raise_signal, and Windows' console_driver and nowait_pipe, each
.exe under wine-run) answers --help with how it is run.

    arguments.py [--helper HELPER]... [TEST...] [unittest's options]

It runs each program of tests/program with --help, with no kal and with a
path where no program is, every Python file under tests/ with --help, and
each tool and each HELPER given (the helper programs built) with --help.
"""

import ast
import glob
import os
import subprocess
import sys
import unittest

from tests.library import given
from tests.library.wine import WINE_RUN

HERE = os.path.dirname(os.path.abspath(__file__))
# Every whole-program test, each of which runs the kal given first; what they
# share is tests/library.
PROGRAMS = sorted(path for path in glob.glob(os.path.join(HERE, "..", "program", "*.py"))
                  if os.path.basename(path) != "__init__.py")
# Every Python file under tests/, the helpers that others import included;
# each package's __init__.py is no program.
EVERY = sorted(path for path in glob.glob(os.path.join(HERE, "..", "**", "*.py"), recursive=True)
               if os.path.basename(path) != "__init__.py")
# Every tool, and the built helpers given on the command line (the tracer, the steppers).
TOOLS = sorted(path for path in glob.glob(os.path.join(HERE, "..", "..", "tools", "*"))
               if os.path.isfile(path) and os.access(path, os.X_OK))
TOOLS.append(os.path.join(HERE, "..", "..", "fuzz", "run.sh"))


def module(path):
    """The module that runs the file at path, as python3 -m runs it: tests.library.kal, say."""
    return os.path.splitext(os.path.relpath(path, os.path.join(HERE, "..", "..")))[0].replace(os.sep, ".")


class Arguments(unittest.TestCase):
    def test_each_program(self):
        for program in PROGRAMS:
            name = os.path.basename(program)
            for case, args, status, where, expected in (
                    ("--help", ["--help"], 0, "stdout", "usage: " + name),
                    ("no path", [], 2, "stderr", "which kal to test is missing"),
                    ("a wrong path", ["/nonexistent/kal"], 2, "stderr", "/nonexistent/kal: no program there to test")):
                with self.subTest(name, case=case):
                    done = subprocess.run([sys.executable, "-m", module(program), *args], capture_output=True,
                                          text=True, timeout=30)
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    self.assertIn(expected, getattr(done, where))

    def test_every_file_answers_help(self):
        for path in EVERY:
            name = os.path.relpath(path, os.path.join(HERE, ".."))
            with self.subTest(name):
                done = subprocess.run([sys.executable, "-m", module(path), "--help"], capture_output=True, text=True,
                                      timeout=30)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertTrue(done.stdout.startswith("usage: "), done.stdout + done.stderr)
                # A program says what it tests, in its docstring's words; a
                # module that only others import says so.
                with open(path, encoding="utf-8") as source:
                    about = ast.get_docstring(ast.parse(source.read())) or ""
                if "imported by" not in done.stdout:
                    self.assertIn(about.splitlines()[0] if about else "(no docstring)", done.stdout)

    def test_every_tool_and_helper_says_how_it_is_run(self):
        # --help does nothing but say it: a tool that took it for a run would
        # start that run here, and not end within the bound.
        for path in TOOLS + self.helpers:
            name = os.path.basename(path)
            with self.subTest(name):
                self.assertTrue(os.path.isfile(path), f"{path}: no program there (not built yet?)")
                run = [WINE_RUN, path] if path.lower().endswith(".exe") else [path]
                done = subprocess.run([*run, "--help"], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                expected = os.path.relpath(path, os.path.join(HERE, "..", "..")) if path in TOOLS else "usage: "
                self.assertIn(expected, done.stdout, done.stdout + done.stderr)


def main():
    options = given.parser()
    # One not built yet is a failure that names it.
    options.add_argument("--helper", action="append", default=[], metavar="HELPER",
                         help="a helper program built, which must answer --help (again for more)")
    helpers = [os.path.abspath(path) for path in given.read(options).helper]
    result = given.run_tests(helpers=helpers)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
