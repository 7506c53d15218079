# SPDX-License-Identifier: MIT
"""A job of the instruction test: runs of one normal run, each stood at one
of its instants and sent the same signals, all judged by one rule. Each
back-end makes the jobs of its machine; instructions.py cuts them into the
stretches one stepper process runs."""

import dataclasses
from typing import Callable


@dataclasses.dataclass(frozen=True)
class Job:
    family: str  # the line of the tally it counts in
    what: str  # what is sent, in words, for a failure's message
    normal: object  # the normal run, instructions.NormalTrace
    instants: tuple  # the instants to stand kal at
    sent: str  # the signals sent, in the stepper's words (protocol.send)
    allowances: Callable  # allowances(instant): the rule's Allowances for a run sent them then

    def stretches(self, size):
        """The job cut into jobs of at most size instants each."""
        return [dataclasses.replace(self, instants=self.instants[i:i + size])
                for i in range(0, len(self.instants), size)]


if __name__ == "__main__":
    print("usage: imported by instructions.py and its back-ends; it tests nothing itself")
