# SPDX-License-Identifier: MIT
"""The ways a run ends by a signal, on the real binary with standard output a pipe."""

import itertools
import os
import select
import signal
import subprocess
import tempfile
import time
import unittest

from screens import *  # noqa: F401,F403

# Wine turns a SIGINT sent to its process into Ctrl-C, on a thread of its
# own; Windows itself sends none of the other three from outside.
LINES = {signal.SIGINT: SIGNAL_LINES[signal.SIGINT]} if WINDOWS else SIGNAL_LINES
ON_WINDOWS = "Windows sends no signal from outside but Ctrl-C"


def wait_for_ctrl_c(process):
    """On Windows a Ctrl-C is handled on a thread that starts a moment later:
    standard input stays open until the run has ended, not to end it first."""
    if WINDOWS:
        process.wait(timeout=20)


class Kal:
    """kal with its three standard streams on pipes."""

    def __init__(self, **options):
        self.process = popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, **options)
        self.seen = b""

    def wait_for(self, text, timeout=60):
        """Until standard output ends in text. The bound is for a kal that hangs,
        and Wine on a loaded machine may take seconds to start one; a kal that
        ends first fails at once."""
        deadline = time.monotonic() + timeout * SLOWDOWN
        while not own_lines(self.seen).endswith(text.encode()):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError(f"no {text!r} on standard output; saw {self.seen!r}")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                self.process.kill()
                _, err = self.process.communicate(timeout=20)
                raise AssertionError(f"standard output ended before {text!r}; saw {self.seen!r}, then "
                                     f"ending {ending(self.process.returncode)}, stderr {err!r}")
            self.seen += chunk

    def type(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def finish(self):
        wait_for_ctrl_c(self.process)
        out, err = self.process.communicate(timeout=20)
        return own_lines(self.seen + out), own_stderr(err), ending(self.process.returncode)


class Signals(unittest.TestCase):
    def test_at_each_prompt(self):
        prompts = (("day", "", DAY_PROMPT), ("month", "25\n", DAY_PROMPT + LEGEND),
                   ("year", "25\n12\n", up_to_year()))
        for (prompt, answers, shown), (number, (line, end)) in itertools.product(prompts, LINES.items()):
            with self.subTest(signal.Signals(number).name, prompt=prompt):
                kal = Kal()
                kal.type(answers)
                kal.wait_for(shown)
                kal.process.send_signal(number)
                self.assertEqual(kal.finish(), (shown.encode(), line.encode(), end))

    def test_at_the_closing_pause_the_buffered_lines_reach_the_pipe(self):
        for number, (line, end) in LINES.items():
            with self.subTest(signal.Signals(number).name):
                kal = Kal()
                kal.wait_for(DAY_PROMPT)
                kal.type("25\n12\n2015\n")
                kal.wait_for(YEAR_PROMPT)
                wait_until_sleeping(kal.process.pid)  # after the last prompt: in the pause
                kal.process.send_signal(number)
                self.assertEqual(kal.finish(), (WORKED_EXAMPLE.encode(), line.encode(), end))

    def test_at_the_closing_pause_the_buffered_lines_reach_a_file(self):
        for number, (line, end) in LINES.items():
            with self.subTest(signal.Signals(number).name), tempfile.TemporaryFile() as out:
                kal = popen(COMMAND, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.PIPE)
                kal.stdin.write(b"25\n12\n2015\n")
                kal.stdin.flush()
                # The prompts reach the file as they are flushed; then kal waits.
                wait_until(lambda: os.fstat(out.fileno()).st_size >= len(up_to_year()) or kal.poll() is not None,
                           "did the prompts reach the file")
                self.assertIsNone(kal.poll(), "kal ended before its pause")
                wait_until_sleeping(kal.pid)
                kal.send_signal(number)
                wait_for_ctrl_c(kal)
                _, err = kal.communicate(timeout=20)
                out.seek(0)
                self.assertEqual((own_lines(out.read()), own_stderr(err), ending(kal.returncode)),
                                 (WORKED_EXAMPLE.encode(), line.encode(), end))

    @unittest.skipIf(WINDOWS, "Wine starts no process with Ctrl-C disabled")
    def test_an_ignored_interrupt_stays_ignored(self):
        kal = Kal(preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        kal.wait_for(DAY_PROMPT)
        kal.process.send_signal(signal.SIGINT)
        kal.type("25\n12\n2015\n\n")
        self.assertEqual(kal.finish(), (WORKED_EXAMPLE.encode(), b"", EXITED_0))

    @unittest.skipIf(WINDOWS, ON_WINDOWS)
    def test_only_an_ignored_interrupt_stays_ignored(self):
        # A parent that ignores the other three passes that on; kal handles
        # each of them anyway, and Ctrl-C still interrupts.
        others = (signal.SIGTERM, signal.SIGFPE, signal.SIGABRT)

        def ignore_others():
            for number in others:
                signal.signal(number, signal.SIG_IGN)

        for number in (*others, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                kal = Kal(preexec_fn=ignore_others)
                kal.wait_for(DAY_PROMPT)
                kal.process.send_signal(number)
                line, end = LINES[number]
                self.assertEqual(kal.finish(), (DAY_PROMPT.encode(), line.encode(), end))

    @unittest.skipIf(WINDOWS, ON_WINDOWS)
    def test_an_abort_from_outside_reports_once(self):
        kal = Kal()
        kal.wait_for(DAY_PROMPT)
        kal.type("25\n")
        kal.wait_for(LEGEND)
        for _ in range(3):
            kal.process.send_signal(signal.SIGABRT)
        self.assertEqual(kal.finish(), ((DAY_PROMPT + LEGEND).encode(), b"IOT Trap\n", ABORTED))




if __name__ == "__main__":
    main()
