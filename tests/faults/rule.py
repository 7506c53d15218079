# SPDX-License-Identifier: MIT
"""The rule a run stopped by a signal at some instant must meet, worked out
from the normal run alone: which bytes of its standard output may show."""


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
