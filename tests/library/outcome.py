# SPDX-License-Identifier: MIT
"""What a run of kal gives, as every test reads it: an End (an exit status,
a signal, or no end within the bound) and an Outcome (standard output,
standard error and the End). Both are tuples, so a test may compare them
with plain ones."""

import signal
from typing import NamedTuple


class End(NamedTuple):
    """How a run ended: ("exit", STATUS), ("signal", NUMBER) or ("timeout", None)."""
    kind: str
    value: int | None = None

    @classmethod
    def exit(cls, status):
        return cls("exit", status)

    @classmethod
    def signal(cls, number):
        return cls("signal", int(number))

    @classmethod
    def timeout(cls):
        return cls("timeout")

    @classmethod
    def of_returncode(cls, returncode):
        """The End that subprocess's returncode tells: negative for a signal."""
        return cls.signal(-returncode) if returncode < 0 else cls.exit(returncode)

    def __str__(self):
        if self.kind == "signal":
            return f"signal {self.value} ({signal.Signals(self.value).name})"
        return "timeout" if self.kind == "timeout" else f"exit status {self.value}"


class Outcome(NamedTuple):
    """What a run showed: standard output and standard error, each as bytes or
    as text, and its End."""
    stdout: bytes | str
    stderr: bytes | str
    end: End


EXITED_0 = End.exit(0)
EXITED_1 = End.exit(1)


if __name__ == "__main__":
    print("usage: imported by the test programs and the rule; it tests nothing itself")
