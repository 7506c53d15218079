# SPDX-License-Identifier: MIT
"""A signal raised inside the process has its line and its end, as one
sent from outside does: on Windows this is the only way SIGFPE, SIGABRT and
SIGTERM come, through the C runtime's raise.

    raised.py RAISE_SIGNAL [TEST...]

RAISE_SIGNAL (tests/program/helpers/raise_signal.cpp) starts a run of kal's console
layer, writes a line to standard output and raises the signal it is given.
"""

import signal
import unittest

from tests.library import kal

BEFORE = b"a line before the signal\n"


class RaisedInside(unittest.TestCase):
    def test_each_signal(self):
        for number, (line, end) in self.target.signal_lines.items():
            # The C runtime's raise(SIGINT) is not Windows' Ctrl-C, whose handler is the console's.
            if self.target.windows and number == signal.SIGINT:
                continue
            with self.subTest(signal.Signals(number).name):
                self.assertEqual(self.target.run(args=[signal.Signals(number).name]), (BEFORE, line.encode(), end))

    def test_the_runtimes_sigint_stays_its_default(self):
        if not self.target.windows:
            self.skipTest("the C runtime's own SIGINT is Windows' alone")
        # kal takes Ctrl-C at the console alone, where its handler first stops
        # the main thread. A runtime SIGINT handler of kal's would put the
        # runtime's console handler before it, and end the run on the Ctrl-C
        # thread while the main thread runs on. At its default, the runtime's
        # raise(SIGINT) ends the process as its abort() does, with status 3,
        # and nothing written.
        self.assertEqual(self.target.run(args=["SIGINT"]), (b"", b"", self.target.aborted))


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
