# SPDX-License-Identifier: MIT
"""The rule a run stopped by a signal at some instant must meet, worked out
from the normal run alone: which bytes of its standard output may show, what
a stepper's line about a run comes to, and the table of how many held."""


if __name__ == "__main__":
    print("usage: imported by instructions.py and windows/ctrl_c.py; it tests nothing itself")


def shown(hands, first, last):
    """The lengths standard output may have for a signal that comes between two
    instants. hands: (from, done, text) for each line handed to the output, in
    order; a line handed over within the span shows whole or not at all."""
    lengths, handed = set(), 0
    for start, done, text in hands:
        if done <= first:
            handed += len(text)
            continue
        lengths.add(handed)
        if start > last:
            return lengths
        handed += len(text)
    lengths.add(handed)
    return lengths


def wrong(normal_stdout, end, length, same, err, out, allowed):
    """None when a run's ending is one of allowed ((lengths, stderr, ending) each),
    else what the run showed: (stdout, stderr, ending). The rest of a stepper's
    line as it gives them: LENGTH SAME ERRHEX [OUTHEX]."""
    err = bytes.fromhex(err) if err != "-" else b""
    if same == "1" and any(int(length) in lengths and err == e and end == n for lengths, e, n in allowed):
        return None
    shown = normal_stdout[:int(length)] if same == "1" else bytes.fromhex(out[0]) if out[0] != "-" else b""
    return shown, err, end


def render(corner, table, columns, notes, footer, digits=6):
    """The table of runs held and made, a family of runs a line, a column for each
    normal run (columns, with a note on each), each count so many digits wide."""
    width = max(len(f) for f in table)
    cell = 2 * digits + 1
    lines = [f"{corner:<{width}}  " + "  ".join(f"{i + 1:>{cell}}" for i in range(len(columns)))]
    for family, cells in table.items():
        lines.append(f"{family:<{width}}  " + "  ".join(
            f"{cells[c][1]:>{digits}}/{cells[c][0]:<{digits}}" if c in cells else f"{'-':>{cell}}"
            for c in columns))
    lines += [f"  {i + 1}: {note}" for i, note in enumerate(notes)]
    lines.append(footer)
    return "\n".join(lines)
