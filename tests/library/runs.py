# SPDX-License-Identifier: MIT
"""The one table of kal's runs: standard input in; standard output, standard
error and the end out, as the screens give them.

Each row: its name in end_to_end.py (None for a run that only the fault tests
make); standard input; standard output, standard error and the end (ABORTED
for the end that abort() brings, which each machine reads its own way); and,
for a run that the fault tests make, its Faults: the name their tallies give
it, and where the instruction tests step it (None, never; (), with --full
only; else the kinds of standard output they take it on by default). The
fault sweep takes every row that has Faults, in the table's order.
"""

from collections import namedtuple

from tests.library.screens import (BAD_CHARACTER, CLOSING, DAY_MESSAGE, DAY_PROMPT, EXITED_0, FAILURE_LINE,
                                   FIELD_AFTER_END, FIELD_AT_END, LEGEND, MONTH_MESSAGE, PAUSE_AT_END,
                                   WORKED_EXAMPLE_ANSWERS, WORKED_EXAMPLE_INPUT, WORKED_EXAMPLE_OUTPUT, YEAR_MESSAGE,
                                   holiday, report, result, up_to_year)

# The end of a run that abort() ends: its machine says how (kal.aborted).
ABORTED = "aborted"

Run = namedtuple("Run", "name stdin stdout stderr end faults", defaults=("", EXITED_0, None))
Faults = namedtuple("Faults", "name stepped")


def date(text, weekday, holiday_name=None, day_message=""):
    """What the dialogue shows for a date it reckons, to its closing line: the
    date as "25-Dec-2015", the weekday's stem as "     Fri", the holiday's
    16-character name, and the day's message when the day is out of range."""
    return (up_to_year(day_message) + (holiday(holiday_name) if holiday_name else "") + result(text, weekday)
            + CLOSING)


def end(run, aborted):
    """The run's end on a machine whose abort() ends a run as aborted."""
    return aborted if run.end == ABORTED else run.end


MONTH_OUT = DAY_PROMPT + LEGEND + MONTH_MESSAGE + CLOSING

RUNS = [
    # The runs the fault tests make too, in the order their tallies number them.
    Run("worked example", WORKED_EXAMPLE_INPUT.encode(), WORKED_EXAMPLE_OUTPUT,
        faults=Faults("worked example", ("pipe", "file"))),
    Run("Good Friday in March", b"29\n3\n2024\n\n", date("29-Mar-2024", "     Fri", "GOOD FRIDAY     "),
        faults=Faults("Good Friday", None)),
    Run(None, b"25\n13\n\n", MONTH_OUT, faults=Faults("month out of range", ())),
    Run("letters for the day", b"ab\n", DAY_PROMPT, BAD_CHARACTER, ABORTED, Faults("unreadable day", ("pipe",))),
    Run("empty input", b"", DAY_PROMPT, FIELD_AT_END, ABORTED, Faults("input ends at the day", None)),
    Run("input ends at the month prompt", b"25\n", DAY_PROMPT + LEGEND, FIELD_AT_END, ABORTED,
        Faults("input ends at the month", None)),
    Run(None, b"25\n12\n", up_to_year(), FIELD_AT_END, ABORTED, Faults("input ends at the year", None)),
    Run("no line for the pause", WORKED_EXAMPLE_ANSWERS.encode(), WORKED_EXAMPLE_OUTPUT, PAUSE_AT_END, ABORTED,
        Faults("input ends at the pause", ())),
    Run("long last answer without line end", b"2015", DAY_PROMPT + DAY_MESSAGE + LEGEND, FIELD_AFTER_END, ABORTED,
        Faults("input ends after a 4-character day", ())),
    # The day, the month and the year as answered.
    Run("empty day answer is day 0", b"\n3\n2015\n\n", date(" 0-Mar-2015", "   Satur", day_message=DAY_MESSAGE)),
    Run("one-digit day", b"5\n12\n2015\n\n", date(" 5-Dec-2015", "   Satur")),
    Run("negative day", b"-5\n12\n2015\n\n", date("-5-Dec-2015", "  Wednes", day_message=DAY_MESSAGE)),
    Run("day too wide for its field", b"100\n12\n2015\n\n", date("**-Dec-2015", "  Wednes", day_message=DAY_MESSAGE)),
    # A negative day of each width, as far as its weekday can be reckoned.
    Run("day -1", b"-1\n12\n2015\n\n", date("-1-Dec-2015", "     Sun", day_message=DAY_MESSAGE)),
    Run("day -9", b"-9\n12\n2015\n\n", date("-9-Dec-2015", "   Satur", day_message=DAY_MESSAGE)),
    Run("day -10", b"-10\n12\n2015\n\n", date("**-Dec-2015", "     Fri", day_message=DAY_MESSAGE)),
    Run("day -99", b"-99\n12\n2099\n\n", date("**-Dec-2099", "     Sun", day_message=DAY_MESSAGE)),
    # The sum for 1 May 2015 less 1,000 days is a multiple of 7: Saturday.
    Run("day -999", b"-999\n5\n2015\n\n", date("**-May-2015", "   Satur", day_message=DAY_MESSAGE)),
    Run("negative day too wide", b"-100\n12\n2015\n\n", date("**-Dec-2015", "   Satur", day_message=DAY_MESSAGE)),
    Run("no weekday for the day", b"-10\n1\n2000\n\n", up_to_year(DAY_MESSAGE) + FAILURE_LINE + CLOSING),
    Run("month 0", b"5\n0\n\n", MONTH_OUT),
    Run("month 13", b"5\n13\n\n", MONTH_OUT),
    Run("day and month both out", b"32\n-1\n\n", DAY_PROMPT + DAY_MESSAGE + LEGEND + MONTH_MESSAGE + CLOSING),
    Run("year 1759", b"5\n5\n1759\n\n", up_to_year() + YEAR_MESSAGE + CLOSING),
    Run("year 2101", b"5\n5\n2101\n\n", up_to_year() + YEAR_MESSAGE + CLOSING),
    Run("first day of the range", b"1\n1\n1760\n\n", date(" 1-Jan-1760", "    Tues", "NEW YEARS DAY   ")),
    Run("last day of the range", b"31\n12\n2100\n\n", date("31-Dec-2100", "     Fri")),
    Run("31 February is 3 March", b"31\n2\n2015\n\n", date("31-Feb-2015", "    Tues")),
    Run("no holiday", b"7\n6\n2100\n\n", date(" 7-Jun-2100", "     Mon")),
    Run("only four columns count", b"   25\n 12\n2015xyz\n\n", date(" 2-Dec-2015", "  Wednes")),
    Run("blanks inside and a sign", b"2 5\n+12\n2015\n\n", WORKED_EXAMPLE_OUTPUT),
    Run("any line ends the pause", (WORKED_EXAMPLE_ANSWERS + "q and more\n").encode(), WORKED_EXAMPLE_OUTPUT),
    Run("a last pause line without line end", (WORKED_EXAMPLE_ANSWERS + "x").encode(), WORKED_EXAMPLE_OUTPUT),
    Run("lines from another system", b"25\r\n12\r\n2015\r\n\r\n", WORKED_EXAMPLE_OUTPUT),
    Run("a carriage return inside an answer", b"2\r5\n12\n2015\n\n", DAY_PROMPT, BAD_CHARACTER, ABORTED),
    # The ways a read fails.
    Run("tab in the month", b"25\n\t12\n", DAY_PROMPT + LEGEND, BAD_CHARACTER, ABORTED),
    Run("sign after a digit", b"25\n12\n20-5\n", up_to_year(), BAD_CHARACTER, ABORTED),
    Run("short last answer without line end", b"25\n12", DAY_PROMPT + LEGEND, FIELD_AT_END, ABORTED),
    Run("no line for the pause after a month message", b"25\n13\n", MONTH_OUT, PAUSE_AT_END, ABORTED),
    Run("year answer is the last line, no line end", WORKED_EXAMPLE_ANSWERS.removesuffix("\n").encode(),
        WORKED_EXAMPLE_OUTPUT,
        report("read start: end of file", "list io"), ABORTED),
    # The holidays.
    Run("Easter on the last day of March", b"31\n3\n2024\n\n", date("31-Mar-2024", "     Sun", "EASTER SUNDAY   ")),
    Run("Easter Monday in April", b"1\n4\n2024\n\n", date(" 1-Apr-2024", "     Mon", "EASTER MONDAY   ")),
    Run("Easter Saturday is no holiday", b"30\n3\n2024\n\n", date("30-Mar-2024", "   Satur")),
    Run("Good Friday falls back into March", b"30\n3\n2018\n\n", date("30-Mar-2018", "     Fri", "GOOD FRIDAY     ")),
    Run("Easter on the first of April", b"1\n4\n2018\n\n", date(" 1-Apr-2018", "     Sun", "EASTER SUNDAY   ")),
    # Once announced a week late, on 29 March.
    Run("the earliest Easter", b"22\n3\n1761\n\n", date("22-Mar-1761", "     Sun", "EASTER SUNDAY   ")),
    Run("a week after the earliest Easter", b"29\n3\n1761\n\n", date("29-Mar-1761", "     Sun")),
    Run("a Monday holiday", b"3\n8\n2015\n\n", date(" 3-Aug-2015", "     Mon", "CIVIC HOLIDAY   ")),
    Run("the Monday after it", b"10\n8\n2015\n\n", date("10-Aug-2015", "     Mon")),
    Run("a holiday without trailing blanks", b"12\n10\n2015\n\n", date("12-Oct-2015", "     Mon", "THANKSGIVING DAY")),
    Run("Heritage Day on its late span", b"24\n2\n2025\n\n", date("24-Feb-2025", "     Mon", "HERITAGE DAY    ")),
    Run("a third Monday of February before the span", b"17\n2\n2020\n\n", date("17-Feb-2020", "     Mon")),
    Run("Boxing Day", b"26\n12\n1999\n\n", date("26-Dec-1999", "     Sun", "BOXING DAY      ")),
]


if __name__ == "__main__":
    print("usage: imported by end_to_end.py, the fault sweep and the instruction tests; it tests nothing itself")
