# SPDX-License-Identifier: MIT
"""The one rule that every run of kal stopped by a signal, or by a fault, is
judged by, worked out from the normal run alone, never from kal's code: the
Allowances a run may meet, and whether its Outcome meets one.

An Allowance is the normal run's standard output cut at one of some lengths,
with exactly this standard error and this End. For a signal that comes
between two instants (allowed()):

- before its handler is in place: one of the system's own ends for it,
  with nothing written;
- after it: the signal's line and its end, with standard output as the
  normal run had shown it by then, a line being handed over showing whole or
  not at all (shown());
- from the instant the normal run's own ending begins: the normal run's
  own outcome.

The fault sweep, both instruction tests and the signal storm judge by it."""

from typing import NamedTuple

from tests.library.outcome import End, Outcome


class Allowance(NamedTuple):
    stdout: bytes  # the text whose first n bytes standard output may be
    lengths: frozenset  # each n it may be
    stderr: bytes
    end: End
    # Whatever may follow those n bytes: for a fault that ends the run in the
    # middle of a write, whose bytes the system may have taken or not.
    open_ended: bool = False

    @classmethod
    def exactly(cls, outcome):
        """The allowance of one outcome, byte for byte."""
        return cls(outcome.stdout, frozenset({len(outcome.stdout)}), outcome.stderr, outcome.end)

    def admits(self, outcome):
        if outcome.stderr != self.stderr or outcome.end != self.end:
            return False
        if self.open_ended:
            return outcome.stdout.startswith(self.stdout[:min(self.lengths)])
        return len(outcome.stdout) in self.lengths and outcome.stdout == self.stdout[:len(outcome.stdout)]

    def __repr__(self):
        lengths = sorted(self.lengths)
        cut = f"{lengths[0]}..{lengths[-1]}" if len(lengths) > 4 else ", ".join(map(str, lengths))
        then = " and anything after" if self.open_ended else ""
        return (f"(stdout {self.stdout[:lengths[0]][-40:]!r}... cut at {{{cut}}} of {len(self.stdout)}{then}, "
                f"stderr {self.stderr!r}, {End(*self.end)})")


def holds(outcome, allowances):
    """Whether an Outcome meets one of the allowances."""
    return any(allowance.admits(Outcome(*outcome)) for allowance in allowances)


def shown(lines, first, last):
    """The lengths standard output may have for a signal that comes between two
    instants. lines: (from, done, text) for each line handed to the output, in
    order; a line handed over within the span shows whole or not at all."""
    lengths, handed = set(), 0
    for start, done, text in lines:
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
    """The Allowances for a signal coming between instants first and last:
    installed, the instant from which its handler is in place; defaults, the
    system's own ends for it; handled, (its line, its end). normal is the
    normal run: its stdout, stderr and end, the instant its own ending begins
    (ending, negative for none), and shown(first, last), the lengths of its
    standard output that a signal between those instants may leave."""
    allowances = []
    if first < installed:
        allowances += [Allowance(b"", frozenset({0}), b"", end) for end in defaults]
    if last >= installed:
        allowances.append(Allowance(normal.stdout, frozenset(normal.shown(max(first, installed), last)), *handled))
    if normal.ending >= 0 and last >= normal.ending:
        allowances.append(Allowance.exactly(Outcome(normal.stdout, normal.stderr, normal.end)))
    return allowances


def whole_writes(text):
    """Where a run may stop writing text, a dialogue's, when what stops it cannot
    be placed among its instructions: after each prompt and after each line."""
    return frozenset(i + 1 for i, c in enumerate(text) if c in b"\n>")


if __name__ == "__main__":
    print("usage: imported by the fault sweep, the instruction test and its back-ends, and the storm; "
          "it tests nothing itself")
