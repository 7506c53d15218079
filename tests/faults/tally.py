# SPDX-License-Identifier: MIT
"""The tally of a fault test: runs made and held by family (a line) and by
normal run (a column), the table printed of them, and what went wrong."""


class Tally:
    def __init__(self):
        self.cells = {}
        self.total = 0
        self.failures = []

    def count(self, family, column, runs, held):
        cell = self.cells.setdefault(family, {}).setdefault(column, [0, 0])
        cell[0] += runs
        cell[1] += held
        self.total += runs

    def wrong(self, text):
        self.failures.append(text)

    def render(self, corner, columns, notes, footer, digits=6):
        """The table, a family of runs a line, a column for each normal run (columns,
        with a note on each), each count so many digits wide: held/made."""
        width = max(len(f) for f in self.cells)
        cell = 2 * digits + 1
        lines = [f"{corner:<{width}}  " + "  ".join(f"{i + 1:>{cell}}" for i in range(len(columns)))]
        for family, cells in self.cells.items():
            lines.append(f"{family:<{width}}  " + "  ".join(
                f"{cells[c][1]:>{digits}}/{cells[c][0]:<{digits}}" if c in cells else f"{'-':>{cell}}"
                for c in columns))
        lines += [f"  {i + 1}: {note}" for i, note in enumerate(notes)]
        lines.append(footer)
        return "\n".join(lines)

    def verdict(self, test):
        """Fails the test with the first of what went wrong, if anything did."""
        if self.failures:
            test.fail(f"{len(self.failures)} of {self.total} runs went wrong; the first:\n"
                      + "\n".join(self.failures[:10]))


if __name__ == "__main__":
    print("usage: imported by sweep.py and instructions.py; it tests nothing itself")
