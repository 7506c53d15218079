# SPDX-License-Identifier: MIT
"""The one retry of the tests. A run is made once more for one of two
reasons only: Wine failed to start a program (see wine.py), or a stepper
ended without a word about the runs it was given. Each retry is said as it
is made and counted; past the budget, the test fails, since a machine that
fails so often is no longer one whose runs a test can judge. Nothing else is
ever made again."""

import os
import sys
import threading

WINE_FAILED_TO_START = "Wine failed to start it"
STEPPER_SILENT = "the stepper ended without a word"
REASONS = (WINE_FAILED_TO_START, STEPPER_SILENT)
# About one start in 2,000 fails on a loaded machine: ten in one test
# program's runs is a machine in trouble. KAL_RETRY_BUDGET sets another, for
# the tests of the retry itself.
BUDGET = 10


class OverBudget(AssertionError):
    pass


class Retries:
    """The retries one test program has made, across its threads."""

    def __init__(self, budget=None):
        self.budget = budget if budget is not None else int(os.environ.get("KAL_RETRY_BUDGET", BUDGET))
        self.made = []
        self.lock = threading.Lock()

    def count(self, reason, what):
        """Notes a retry about to be made, for reason, of what; past the budget, fails."""
        if reason not in REASONS:
            raise ValueError(f"no retry is made for {reason!r}")
        with self.lock:
            self.made.append((reason, what))
            made = len(self.made)
        print(f"made once more, as {reason}: {what}", file=sys.stderr, flush=True)
        if made > self.budget:
            raise OverBudget(f"{made} runs made once more, past the budget of {self.budget}: the last, {what}")

    def summary(self):
        """How many retries were made, by reason: "no run made once more" when none was."""
        if not self.made:
            return "no run made once more"
        by_reason = {reason: sum(1 for made, _ in self.made if made == reason) for reason in REASONS}
        made = len(self.made)
        return f"{made} run{'' if made == 1 else 's'} made once more (" + ", ".join(
            f"{count} as {reason}" for reason, count in by_reason.items() if count) + ")"


def once_more(attempt, failure, retries):
    """attempt(), and once more, counted, when failure(what it gave) names why
    it must be: (reason, what). The second attempt's is the result, whatever it is."""
    result = attempt()
    failed = failure(result)
    if failed:
        retries.count(*failed)
        result = attempt()
    return result


if __name__ == "__main__":
    print("usage: imported by kal.py, the instruction test and the tests that start a Windows program "
          "themselves; it tests nothing itself")
