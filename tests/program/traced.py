# SPDX-License-Identifier: MIT
"""What kal asks of the system, as strace sees it and makes it: no read after
the end of the input, and a signal the kernel raises in the middle of a write.
Needs strace, and kal running natively."""

import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from tests.library import kal
from tests.library.outcome import End
from tests.library.screens import DAY_PROMPT, LEGEND, WORKED_EXAMPLE_ANSWERS, WORKED_EXAMPLE_INPUT


@unittest.skipUnless(shutil.which("strace"), "no strace")
class Traced(unittest.TestCase):
    def setUp(self):
        if self.target.emulator:
            self.skipTest("kal runs under an emulator, whose calls strace would see")

    def test_no_read_after_the_end_of_the_input(self):
        # Once a read has met the end, kal never asks standard input again.
        # At each read, and where a carriage return looks ahead for a line feed.
        for stdin in ("", "25\n", "25\n12\n", WORKED_EXAMPLE_ANSWERS, "2015", "25\n1212", "25\n12\n2015",
                      WORKED_EXAMPLE_ANSWERS + "x", "1\r", "25\n1\r"):
            with self.subTest(stdin=stdin), tempfile.NamedTemporaryFile("r") as log:
                subprocess.run(["strace", "-qq", "-o", log.name, "-e", "trace=read", "-e", "signal=none",
                                self.target.path], input=stdin.encode(), capture_output=True, timeout=20)
                results = [int(m.group(1)) for m in re.finditer(r"^read\(0, .*\)\s+= (-?\d+)", log.read(), re.M)]
                self.assertIn(0, results, "the end of the input was met")
                self.assertEqual(results[results.index(0) + 1:], [], "reads after the end")

    def test_a_signal_the_kernel_raises_during_a_write_is_not_a_fault(self):
        # strace raises the signal with si_code SI_KERNEL, as a key typed at the
        # terminal does: the signal's line and end, and the legend once.
        for number, (line, end) in self.target.signal_lines.items():
            with self.subTest(signal.Signals(number).name):
                name = signal.Signals(number).name
                done = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write",
                                       "-e", f"inject=write:signal={name}:when=2", self.target.path],
                                      input=WORKED_EXAMPLE_INPUT.encode(), capture_output=True, timeout=20)
                self.assertEqual((done.stdout, done.stderr, End.of_returncode(done.returncode)),
                                 ((DAY_PROMPT + LEGEND).encode(), line.encode(), end))


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
