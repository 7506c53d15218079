# SPDX-License-Identifier: MIT
"""The rule a run stopped by a signal at some instant must meet, worked out
from the normal run alone: each back-end (linux/backend.py, windows/backend.py)
asks it what a run may show (allowed), and instructions.py whether a run
showed that (holds)."""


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


def allowed(normal, installed, defaults, handled, first, last):
    """The allowances for a signal coming between instants first and last: each
    (lengths of standard output, standard error, end), which an outcome fits
    when its standard error and end are these and its standard output is the
    normal run's first n bytes, n one of the lengths:

    - before its handler is in place (from instant installed): one of defaults,
      the system's own ends for it, with nothing written;
    - after it: handled, (standard error, end), with standard output as
      shown() says;
    - from the instant the normal run's own ending begins: the normal run's
      own outcome.

    normal has the normal run's hands, stdout, stderr, end and ending (its instant)."""
    allowances = []
    if first < installed:
        allowances += [({0}, b"", end) for end in defaults]
    if last >= installed:
        allowances.append((shown(normal.hands, max(first, installed), last), *handled))
    if normal.ending >= 0 and last >= normal.ending:
        allowances.append(({len(normal.stdout)}, normal.stderr, normal.end))
    return allowances


def holds(outcome, normal_stdout, allowances):
    """Whether a run's outcome, (stdout, stderr, end), fits one of the allowances."""
    stdout, stderr, end = outcome
    return any(stderr == err and end == how and any(stdout == normal_stdout[:n] for n in lengths)
               for lengths, err, how in allowances)


if __name__ == "__main__":
    print("usage: imported by instructions.py and its back-ends; it tests nothing itself")
