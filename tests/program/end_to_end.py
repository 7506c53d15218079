# SPDX-License-Identifier: MIT
"""kal as a user sees it: standard input in; standard output, standard error and the end out,
for each row of runs.py that has a name here, and in the ways a user may run it."""

import subprocess
import tempfile
import unittest

from tests.library import kal, runs
from tests.library.outcome import End
from tests.library.screens import (CLOSING, DAY_PROMPT, EXITED_0, LEGEND, MONTH_MESSAGE, PAUSE_AT_END,
                                   WORKED_EXAMPLE_ANSWERS, WORKED_EXAMPLE_BLOCKS, WORKED_EXAMPLE_INPUT,
                                   WORKED_EXAMPLE_OUTPUT, YEAR_MESSAGE, up_to_year)


class Dialogue(unittest.TestCase):
    maxDiff = None  # a screen that differs is shown whole

    def test_rows(self):
        for run in runs.RUNS:
            if run.name is None:
                continue  # the fault tests' alone
            with self.subTest(run.name):
                got = self.target.run(run.stdin)
                # Line by line, so that a failure names the first line that differs.
                self.assertEqual(got.stdout.decode().splitlines(True), run.stdout.splitlines(True))
                self.assertEqual(got.stderr.decode().splitlines(True), run.stderr.splitlines(True))
                self.assertEqual(got.end, runs.end(run, self.target.aborted))

    def test_the_worked_example_s_home_holds_its_screens(self):
        # doc/worked-example.*, which the release and the benchmark read too.
        self.assertEqual(WORKED_EXAMPLE_OUTPUT.splitlines(True), WORKED_EXAMPLE_BLOCKS.splitlines(True))
        self.assertEqual(WORKED_EXAMPLE_INPUT, "25\n12\n2015\n\n")

    def test_arguments_change_nothing(self):
        for args in (["-h"], ["--version"], ["25", "12", "2015"], [""]):
            with self.subTest(args=args):
                self.assertEqual(self.target.run(WORKED_EXAMPLE_INPUT.encode(), args),
                                 (WORKED_EXAMPLE_OUTPUT.encode(), b"", EXITED_0))

    def test_a_file_is_left_at_the_line_after_the_pause(self):
        # As for any utility that ends before its input does: the next reader
        # of the same file starts where kal stopped. A Ctrl-Z ends kal.exe's
        # input, and what it read past it is given back too.
        lines = "the next reader's line\nand one more\n"
        answers = WORKED_EXAMPLE_INPUT
        # Longer than the reader's buffer: the pause and the Ctrl-Z come in a later read.
        long_day = "25" + " " * 70000 + "\n12\n2015\n\n"
        for name, given, rest, stdout in (
                ("the four answers, then more lines", answers, lines, WORKED_EXAMPLE_OUTPUT),
                ("after a pause answered", "25\n12\n2015\r\nq\n", lines, WORKED_EXAMPLE_OUTPUT),
                ("the four answers, then one byte", answers, "X", WORKED_EXAMPLE_OUTPUT),
                ("CR LF line ends, then one byte", answers.replace("\n", "\r\n"), "X", WORKED_EXAMPLE_OUTPUT),
                ("a Ctrl-Z right after the pause's line", answers, "\x1aREST\n", WORKED_EXAMPLE_OUTPUT),
                ("bytes, then a Ctrl-Z", answers, "AB\x1aR", WORKED_EXAMPLE_OUTPUT),
                ("longer than one read, then a Ctrl-Z", long_day, "\x1aREST\n", WORKED_EXAMPLE_OUTPUT),
                ("month out of range", "5\n13\n\n", lines, DAY_PROMPT + LEGEND + MONTH_MESSAGE + CLOSING),
                ("year out of range", "5\n5\n1759\n\n", lines, up_to_year() + YEAR_MESSAGE + CLOSING)):
            with self.subTest(name), tempfile.TemporaryFile() as answers_file:
                answers_file.write((given + rest).encode())
                # The status is kal's, what cat reads after it the rest.
                done = self.target.complete(
                    ["sh", "-c", '"$@"; status=$?; cat; exit $status', "sh", *self.target.command],
                    before=lambda: answers_file.seek(0), stdin=answers_file, capture_output=True, timeout=60)
                kal_part, next_part = done.stdout[:-len(rest)], done.stdout[-len(rest):]
                self.assertEqual((self.target.own_lines(kal_part.decode()), next_part.decode(),
                                  self.target.own_stderr(done.stderr.decode()), done.returncode), (stdout, rest, "", 0))
        with self.subTest("a pipe keeps what kal read"):
            self.assertEqual(self.target.run((answers + lines).encode()),
                             (WORKED_EXAMPLE_OUTPUT.encode(), b"", EXITED_0))

    def test_output_to_a_file(self):
        with tempfile.TemporaryFile() as out:
            done = self.target.complete(self.target.command, input=WORKED_EXAMPLE_ANSWERS.encode(), stdout=out,
                                        stderr=subprocess.PIPE, timeout=20 * self.target.slowdown)
            out.seek(0)
            self.assertEqual(self.target.own_lines(out.read().decode()), WORKED_EXAMPLE_OUTPUT,
                             "the dialogue reaches the file before the abort")
            self.assertEqual(self.target.own_stderr(done.stderr.decode()), PAUSE_AT_END)
            self.assertEqual(End.of_returncode(done.returncode), self.target.aborted)


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
