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

USAGE = kal.usage("raised.py RAISE_SIGNAL [TEST...] [unittest's options]",
                  ("RAISE_SIGNAL", f"tests/program/helpers/raise_signal.cpp, built for the machine to test: "
                                   f"{kal.HOW_IT_RUNS}"), kal.TEST_ARGUMENT)

BEFORE = b"a line before the signal\n"


class RaisedInside(unittest.TestCase):
    def test_each_signal(self):
        for number, (line, end) in kal.SIGNAL_LINES.items():
            # The C runtime's raise(SIGINT) is not Windows' Ctrl-C, whose handler is the console's.
            if kal.WINDOWS and number == signal.SIGINT:
                continue
            with self.subTest(signal.Signals(number).name):
                self.assertEqual(kal.run(args=[signal.Signals(number).name]), (BEFORE, line.encode(), end))

    @kal.skip_unless(lambda: kal.WINDOWS, "the C runtime's own SIGINT is Windows' alone")
    def test_the_runtimes_sigint_stays_its_default(self):
        # kal takes Ctrl-C at the console alone, where its handler first stops
        # the main thread. A runtime SIGINT handler of kal's would put the
        # runtime's console handler before it, and end the run on the Ctrl-C
        # thread while the main thread runs on. At its default, the runtime's
        # raise(SIGINT) ends the process as its abort() does, with status 3,
        # and nothing written.
        self.assertEqual(kal.run(args=["SIGINT"]), (b"", b"", kal.ABORTED))


def main():
    kal.take(USAGE, __doc__)
    kal.run_tests()


if __name__ == "__main__":
    main()
