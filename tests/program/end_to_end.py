# SPDX-License-Identifier: MIT
"""kal as a user sees it: standard input in; standard output, standard error and the ending out."""

import subprocess
import tempfile
import unittest

from tests.program import kal
from tests.program.screens import (BAD_CHARACTER, CLOSING, DAY_MESSAGE, DAY_PROMPT, EXITED_0, FAILURE_LINE,
                                   FIELD_AFTER_END, FIELD_AT_END, LEGEND, MONTH_MESSAGE, PAUSE_AT_END, WORKED_EXAMPLE,
                                   YEAR_MESSAGE, holiday, report, result, up_to_year)

PAUSE = "\n"


def rows():
    """Name, standard input, standard output, standard error, ending: each row."""
    return [
        ("worked example", "25\n12\n2015\n" + PAUSE, WORKED_EXAMPLE, "", EXITED_0),
        ("empty day answer is day 0", "\n3\n2015\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + result(" 0-Mar-2015", "   Satur") + CLOSING, "", EXITED_0),
        ("one-digit day", "5\n12\n2015\n" + PAUSE,
         up_to_year() + result(" 5-Dec-2015", "   Satur") + CLOSING, "", EXITED_0),
        ("negative day", "-5\n12\n2015\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + result("-5-Dec-2015", "  Wednes") + CLOSING, "", EXITED_0),
        ("day too wide for its field", "100\n12\n2015\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + result("**-Dec-2015", "  Wednes") + CLOSING, "", EXITED_0),
        # A negative day of each width, as far as its weekday can be reckoned.
        ("day -1", "-1\n12\n2015\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + result("-1-Dec-2015", "     Sun") + CLOSING, "", EXITED_0),
        ("day -9", "-9\n12\n2015\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + result("-9-Dec-2015", "   Satur") + CLOSING, "", EXITED_0),
        ("day -10", "-10\n12\n2015\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + result("**-Dec-2015", "     Fri") + CLOSING, "", EXITED_0),
        ("day -99", "-99\n12\n2099\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + result("**-Dec-2099", "     Sun") + CLOSING, "", EXITED_0),
        # The sum for 1 May 2015 less 1,000 days is a multiple of 7: Saturday.
        ("day -999", "-999\n5\n2015\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + result("**-May-2015", "   Satur") + CLOSING, "", EXITED_0),
        ("negative day too wide", "-100\n12\n2015\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + result("**-Dec-2015", "   Satur") + CLOSING, "", EXITED_0),
        ("no weekday for the day", "-10\n1\n2000\n" + PAUSE,
         up_to_year(DAY_MESSAGE) + FAILURE_LINE + CLOSING, "", EXITED_0),
        ("month 0", "5\n0\n" + PAUSE, DAY_PROMPT + LEGEND + MONTH_MESSAGE + CLOSING, "", EXITED_0),
        ("month 13", "5\n13\n" + PAUSE, DAY_PROMPT + LEGEND + MONTH_MESSAGE + CLOSING, "", EXITED_0),
        ("day and month both out", "32\n-1\n" + PAUSE,
         DAY_PROMPT + DAY_MESSAGE + LEGEND + MONTH_MESSAGE + CLOSING, "", EXITED_0),
        ("year 1759", "5\n5\n1759\n" + PAUSE, up_to_year() + YEAR_MESSAGE + CLOSING, "", EXITED_0),
        ("year 2101", "5\n5\n2101\n" + PAUSE, up_to_year() + YEAR_MESSAGE + CLOSING, "", EXITED_0),
        ("first day of the range", "1\n1\n1760\n" + PAUSE,
         up_to_year() + holiday("NEW YEARS DAY   ") + result(" 1-Jan-1760", "    Tues") + CLOSING, "", EXITED_0),
        ("last day of the range", "31\n12\n2100\n" + PAUSE,
         up_to_year() + result("31-Dec-2100", "     Fri") + CLOSING, "", EXITED_0),
        ("31 February is 3 March", "31\n2\n2015\n" + PAUSE,
         up_to_year() + result("31-Feb-2015", "    Tues") + CLOSING, "", EXITED_0),
        ("no holiday", "7\n6\n2100\n" + PAUSE,
         up_to_year() + result(" 7-Jun-2100", "     Mon") + CLOSING, "", EXITED_0),
        ("only four columns count", "   25\n 12\n2015xyz\n" + PAUSE,
         up_to_year() + result(" 2-Dec-2015", "  Wednes") + CLOSING, "", EXITED_0),
        ("blanks inside and a sign", "2 5\n+12\n2015\n" + PAUSE, WORKED_EXAMPLE, "", EXITED_0),
        ("any line ends the pause", "25\n12\n2015\nq and more\n", WORKED_EXAMPLE, "", EXITED_0),
        ("a last pause line without line end", "25\n12\n2015\nx", WORKED_EXAMPLE, "", EXITED_0),
        ("lines from another system", "25\r\n12\r\n2015\r\n\r\n", WORKED_EXAMPLE, "", EXITED_0),
        ("a carriage return inside an answer", "2\r5\n12\n2015\n\n", DAY_PROMPT, BAD_CHARACTER, kal.ABORTED),
        # The ways a read fails.
        ("letters for the day", "ab\n", DAY_PROMPT, BAD_CHARACTER, kal.ABORTED),
        ("tab in the month", "25\n\t12\n", DAY_PROMPT + LEGEND, BAD_CHARACTER, kal.ABORTED),
        ("sign after a digit", "25\n12\n20-5\n", up_to_year(), BAD_CHARACTER, kal.ABORTED),
        ("empty input", "", DAY_PROMPT, FIELD_AT_END, kal.ABORTED),
        ("input ends at the month prompt", "25\n", DAY_PROMPT + LEGEND, FIELD_AT_END, kal.ABORTED),
        ("short last answer without line end", "25\n12", DAY_PROMPT + LEGEND, FIELD_AT_END, kal.ABORTED),
        ("long last answer without line end", "2015", DAY_PROMPT + DAY_MESSAGE + LEGEND, FIELD_AFTER_END, kal.ABORTED),
        ("no line for the pause", "25\n12\n2015\n", WORKED_EXAMPLE, PAUSE_AT_END, kal.ABORTED),
        ("no line for the pause after a month message", "25\n13\n",
         DAY_PROMPT + LEGEND + MONTH_MESSAGE + CLOSING, PAUSE_AT_END, kal.ABORTED),
        ("year answer is the last line, no line end", "25\n12\n2015",
         WORKED_EXAMPLE, report("read start: end of file", "list io"), kal.ABORTED),
        # The holidays.
        ("Good Friday in March", "29\n3\n2024\n" + PAUSE,
         up_to_year() + holiday("GOOD FRIDAY     ") + result("29-Mar-2024", "     Fri") + CLOSING, "", EXITED_0),
        ("Easter on the last day of March", "31\n3\n2024\n" + PAUSE,
         up_to_year() + holiday("EASTER SUNDAY   ") + result("31-Mar-2024", "     Sun") + CLOSING, "", EXITED_0),
        ("Easter Monday in April", "1\n4\n2024\n" + PAUSE,
         up_to_year() + holiday("EASTER MONDAY   ") + result(" 1-Apr-2024", "     Mon") + CLOSING, "", EXITED_0),
        ("Easter Saturday is no holiday", "30\n3\n2024\n" + PAUSE,
         up_to_year() + result("30-Mar-2024", "   Satur") + CLOSING, "", EXITED_0),
        ("Good Friday falls back into March", "30\n3\n2018\n" + PAUSE,
         up_to_year() + holiday("GOOD FRIDAY     ") + result("30-Mar-2018", "     Fri") + CLOSING, "", EXITED_0),
        ("Easter on the first of April", "1\n4\n2018\n" + PAUSE,
         up_to_year() + holiday("EASTER SUNDAY   ") + result(" 1-Apr-2018", "     Sun") + CLOSING, "", EXITED_0),
        # Once announced a week late, on 29 March.
        ("the earliest Easter", "22\n3\n1761\n" + PAUSE,
         up_to_year() + holiday("EASTER SUNDAY   ") + result("22-Mar-1761", "     Sun") + CLOSING, "", EXITED_0),
        ("a week after the earliest Easter", "29\n3\n1761\n" + PAUSE,
         up_to_year() + result("29-Mar-1761", "     Sun") + CLOSING, "", EXITED_0),
        ("a Monday holiday", "3\n8\n2015\n" + PAUSE,
         up_to_year() + holiday("CIVIC HOLIDAY   ") + result(" 3-Aug-2015", "     Mon") + CLOSING, "", EXITED_0),
        ("the Monday after it", "10\n8\n2015\n" + PAUSE,
         up_to_year() + result("10-Aug-2015", "     Mon") + CLOSING, "", EXITED_0),
        ("a holiday without trailing blanks", "12\n10\n2015\n" + PAUSE,
         up_to_year() + holiday("THANKSGIVING DAY") + result("12-Oct-2015", "     Mon") + CLOSING, "", EXITED_0),
        ("Heritage Day on its late span", "24\n2\n2025\n" + PAUSE,
         up_to_year() + holiday("HERITAGE DAY    ") + result("24-Feb-2025", "     Mon") + CLOSING, "", EXITED_0),
        ("a third Monday of February before the span", "17\n2\n2020\n" + PAUSE,
         up_to_year() + result("17-Feb-2020", "     Mon") + CLOSING, "", EXITED_0),
        ("Boxing Day", "26\n12\n1999\n" + PAUSE,
         up_to_year() + holiday("BOXING DAY      ") + result("26-Dec-1999", "     Sun") + CLOSING, "", EXITED_0),
    ]


class Dialogue(unittest.TestCase):
    def test_rows(self):
        for name, stdin, stdout, stderr, end in rows():
            with self.subTest(name):
                out, err, how = kal.run(stdin.encode())
                self.assertEqual(out.decode(), stdout)
                self.assertEqual(err.decode(), stderr)
                self.assertEqual(how, end)

    def test_arguments_change_nothing(self):
        for args in (["-h"], ["--version"], ["25", "12", "2015"], [""]):
            with self.subTest(args=args):
                self.assertEqual(kal.run(b"25\n12\n2015\n\n", args), (WORKED_EXAMPLE.encode(), b"", EXITED_0))

    def test_a_file_is_left_at_the_line_after_the_pause(self):
        # As for any utility that ends before its input does: the next reader
        # of the same file starts where kal stopped. A Ctrl-Z ends kal.exe's
        # input, and what it read past it is given back too.
        lines = "the next reader's line\nand one more\n"
        answers = "25\n12\n2015\n\n"
        # Longer than the reader's buffer: the pause and the Ctrl-Z come in a later read.
        long_day = "25" + " " * 70000 + "\n12\n2015\n\n"
        for name, given, rest, stdout in (
                ("the four answers, then more lines", answers, lines, WORKED_EXAMPLE),
                ("after a pause answered", "25\n12\n2015\r\nq\n", lines, WORKED_EXAMPLE),
                ("the four answers, then one byte", answers, "X", WORKED_EXAMPLE),
                ("CR LF line ends, then one byte", answers.replace("\n", "\r\n"), "X", WORKED_EXAMPLE),
                ("a Ctrl-Z right after the pause's line", answers, "\x1aREST\n", WORKED_EXAMPLE),
                ("bytes, then a Ctrl-Z", answers, "AB\x1aR", WORKED_EXAMPLE),
                ("longer than one read, then a Ctrl-Z", long_day, "\x1aREST\n", WORKED_EXAMPLE),
                ("month out of range", "5\n13\n\n", lines, DAY_PROMPT + LEGEND + MONTH_MESSAGE + CLOSING),
                ("year out of range", "5\n5\n1759\n\n", lines, up_to_year() + YEAR_MESSAGE + CLOSING)):
            with self.subTest(name), tempfile.TemporaryFile() as answers_file:
                answers_file.write((given + rest).encode())
                # The status is kal's, what cat reads after it the rest.
                done = kal.complete(["sh", "-c", '"$@"; status=$?; cat; exit $status', "sh", *kal.COMMAND],
                                    before=lambda: answers_file.seek(0), stdin=answers_file, capture_output=True,
                                    timeout=60)
                kal_part, next_part = done.stdout[:-len(rest)], done.stdout[-len(rest):]
                self.assertEqual((kal.own_lines(kal_part.decode()), next_part.decode(),
                                  kal.own_stderr(done.stderr.decode()), done.returncode), (stdout, rest, "", 0))
        with self.subTest("a pipe keeps what kal read"):
            self.assertEqual(kal.run((answers + lines).encode()), (WORKED_EXAMPLE.encode(), b"", EXITED_0))

    def test_output_to_a_file(self):
        with tempfile.TemporaryFile() as out:
            done = kal.complete(kal.COMMAND, input=b"25\n12\n2015\n", stdout=out, stderr=subprocess.PIPE,
                                timeout=20 * kal.SLOWDOWN)
            out.seek(0)
            self.assertEqual(kal.own_lines(out.read().decode()), WORKED_EXAMPLE,
                             "the dialogue reaches the file before the abort")
            self.assertEqual(kal.own_stderr(done.stderr.decode()), PAUSE_AT_END)
            self.assertEqual(kal.ending(done.returncode), kal.ABORTED)


def main():
    kal.take(about=__doc__)
    kal.run_tests()


if __name__ == "__main__":
    main()
