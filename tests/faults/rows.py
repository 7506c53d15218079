# SPDX-License-Identifier: MIT
"""The runs of kal that the fault tests make, one table for the fault sweep
(every row) and the instruction tests on Linux and Windows (the rows they step).

Each row: its name, standard input, the screens' standard output and standard
error, its ending, and where the instruction tests step it: None, never; (),
with --full only; else the kinds of standard output they take it on by default.
"""

from collections import namedtuple

from tests.program.screens import (BAD_CHARACTER, CLOSING, DAY_MESSAGE, DAY_PROMPT, EXITED_0, FIELD_AFTER_END,
                                   FIELD_AT_END, LEGEND, MONTH_MESSAGE, PAUSE_AT_END, WORKED_EXAMPLE, holiday, result,
                                   up_to_year)

# The end of a row that ends as abort() ends a run: its machine says how.
ABORTED = "aborted"

Row = namedtuple("Row", "name stdin stdout stderr end stepped")

ROWS = [
    Row("worked example", b"25\n12\n2015\n\n", WORKED_EXAMPLE, "", EXITED_0, ("pipe", "file")),
    Row("Good Friday", b"29\n3\n2024\n\n",
        up_to_year() + holiday("GOOD FRIDAY     ") + result("29-Mar-2024", "     Fri") + CLOSING, "", EXITED_0, None),
    Row("month out of range", b"25\n13\n\n", DAY_PROMPT + LEGEND + MONTH_MESSAGE + CLOSING, "", EXITED_0, ()),
    Row("unreadable day", b"ab\n", DAY_PROMPT, BAD_CHARACTER, ABORTED, ("pipe",)),
    Row("input ends at the day", b"", DAY_PROMPT, FIELD_AT_END, ABORTED, None),
    Row("input ends at the month", b"25\n", DAY_PROMPT + LEGEND, FIELD_AT_END, ABORTED, None),
    Row("input ends at the year", b"25\n12\n", up_to_year(), FIELD_AT_END, ABORTED, None),
    Row("input ends at the pause", b"25\n12\n2015\n", WORKED_EXAMPLE, PAUSE_AT_END, ABORTED, ()),
    Row("input ends after a 4-character day", b"2015", DAY_PROMPT + DAY_MESSAGE + LEGEND, FIELD_AFTER_END, ABORTED,
        ()),
]


def end(row, aborted):
    """The row's end on a machine whose abort() ends a run as aborted."""
    return aborted if row.end == ABORTED else row.end


if __name__ == "__main__":
    print("usage: imported by sweep.py and instructions.py; it tests nothing itself")
