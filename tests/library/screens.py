# SPDX-License-Identifier: MIT
"""What kal shows, block by block, for the whole-program tests: its texts
alone, the same on every machine. (kal.py says how a run ends there, and how
its line ends read.)

Every text here is written out literally, so that a test compares the
program's bytes with the layout, never with the program's own tables.
"""

import os
import signal

from tests.library.outcome import EXITED_0, EXITED_1  # noqa: F401 (the ends the screens bring)


def blanks(n):
    return " " * n


DAY_PROMPT = blanks(26) + "Enter the day   ( R 1-31 ) >"
LEGEND = (
    " \n"
    "\n"
    "      Jan   Feb   Mar   Apr   May   Jun   Jul   Aug   Sep   Oct   Nov   Dec\n"
    "       1     2     3     4     5     6     7     8     9     10    11    12\n"
    "\n"
    + blanks(26) + "Enter the month ( R 1-12 ) >"
)
YEAR_PROMPT = " \n" + blanks(26) + "Enter the year  ( R 1760-2100 ) >"
DAY_MESSAGE = "   DAY is not 1 thru 31 ?? \n"
MONTH_MESSAGE = "   MONTH is not 1 thru 12 ?? \n"
YEAR_MESSAGE = "   YEAR is not 1760 tru 2100 ?? \n"
FAILURE_LINE = blanks(14) + "[TOOLS]KAL Failed to determine day of week\n"
CLOSING = " KAL Complete - press return to continue\n"


def holiday(name):
    """The holiday line: the 16-character name in columns 36-51."""
    assert len(name) == 16
    return blanks(35) + name + "\n"


def result(date, weekday):
    """The result block for a date text such as "25-Dec-2015" and a weekday stem such as "     Fri"."""
    assert len(date) == 11 and len(weekday) == 8
    return " \n\n\n" + blanks(33) + "the " + date + "\n\n" + blanks(31) + "Occurs on a" + weekday + "day\n\n\n\n"


def up_to_year(day_message=""):
    return DAY_PROMPT + day_message + LEGEND + YEAR_PROMPT


def worked_example(part):
    """The worked example's input or output, from its home that the tools read too."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", f"worked-example.{part}")
    with open(path, newline="") as file:
        return file.read()


# The worked example, 25 December 2015: the whole input of a run, the three
# answers, each on a line of its own, then the empty line that ends the
# closing pause; and what kal writes for it to a pipe, which the blocks
# above make (end_to_end checks that they do).
WORKED_EXAMPLE_INPUT = worked_example("in")
WORKED_EXAMPLE_ANSWERS = WORKED_EXAMPLE_INPUT.removesuffix("\n")
WORKED_EXAMPLE_LINES = WORKED_EXAMPLE_INPUT.splitlines()  # each line of it, "25" to the pause's ""
WORKED_EXAMPLE_OUTPUT = worked_example("out")
WORKED_EXAMPLE_BLOCKS = up_to_year() + holiday("CHRISTMAS DAY   ") + result("25-Dec-2015", "     Fri") + CLOSING


# The worked example as a terminal shows it, line by line: the answers
# echoed after the prompts.
WORKED_EXAMPLE_SCREEN = [
    blanks(26) + "Enter the day   ( R 1-31 ) >25",
    " ",
    "",
    "      Jan   Feb   Mar   Apr   May   Jun   Jul   Aug   Sep   Oct   Nov   Dec",
    "       1     2     3     4     5     6     7     8     9     10    11    12",
    "",
    blanks(26) + "Enter the month ( R 1-12 ) >12",
    " ",
    blanks(26) + "Enter the year  ( R 1760-2100 ) >2015",
    blanks(35) + "CHRISTMAS DAY   ",
    " ",
    "",
    "",
    blanks(33) + "the 25-Dec-2015",
    "",
    blanks(31) + "Occurs on a     Friday",
    "",
    "",
    "",
    " KAL Complete - press return to continue",
    "",  # the line on which Return ends the pause
]


def report(first_line, layout):
    return (first_line + "\n"
            "apparent state: unit 5 (unnamed)\n"
            "last format: " + layout + "\n"
            "lately reading sequential formatted external IO\n")


BAD_CHARACTER = report("fmt: read unexpected character", "(I4)")
FIELD_AT_END = report("fmt: end of file", "(I4)")
FIELD_AFTER_END = report("read start: end of file", "(I4)")
PAUSE_AT_END = report("list in: end of file", "list io")


def lost_output(reason):
    """The line at the normal end of a run whose standard output lost text:
    the system's reason, as strerror or FormatMessage words it."""
    return "kal: cannot write standard output: " + reason + "\n"


# Each handled signal's line on standard error; these end the run as abort()
# does, the others with status 1.
SIGNAL_TEXTS = {
    signal.SIGINT: "Interrupt\n",
    signal.SIGTERM: "Killed\n",
    signal.SIGFPE: "Floating Exception\n",
    signal.SIGABRT: "IOT Trap\n",
}
ABORTING = {signal.SIGFPE, signal.SIGABRT}

if __name__ == "__main__":
    print("usage: imported by the test programs of tests/program and tests/faults; it tests nothing itself")
