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

from tests.library import kal
from tests.library.outcome import End, Outcome
from tests.library.probes import wait_until, wait_until_sleeping
from tests.library.screens import (DAY_PROMPT, EXITED_0, LEGEND, WORKED_EXAMPLE_ANSWERS, WORKED_EXAMPLE_INPUT,
                                   WORKED_EXAMPLE_OUTPUT, YEAR_PROMPT, up_to_year)


def wait_for_ctrl_c(target, process):
    """On Windows a Ctrl-C is handled on a thread that starts a moment later:
    standard input stays open until the run has ended, not to end it first."""
    if target.windows:
        process.wait(timeout=20)


class Kal:
    """kal with its three standard streams on pipes."""

    def __init__(self, target, **options):
        self.target = target
        self.process = target.popen(target.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, **options)
        self.seen = b""

    def wait_for(self, text, timeout=60):
        """Until standard output ends in text. The bound is for a kal that hangs,
        and Wine on a loaded machine may take seconds to start one; a kal that
        ends first fails at once."""
        deadline = time.monotonic() + timeout * self.target.slowdown
        while not self.target.own_lines(self.seen).endswith(text.encode()):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError(f"no {text!r} on standard output; saw {self.seen!r}")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                self.process.kill()
                _, err = self.process.communicate(timeout=20)
                raise AssertionError(f"standard output ended before {text!r}; saw {self.seen!r}, then "
                                     f"end {End.of_returncode(self.process.returncode)}, stderr {err!r}")
            self.seen += chunk

    def type(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def finish(self):
        wait_for_ctrl_c(self.target, self.process)
        out, err = self.process.communicate(timeout=20)
        return Outcome(self.target.own_lines(self.seen + out), self.target.own_stderr(err),
                       End.of_returncode(self.process.returncode))


class Signals(unittest.TestCase):
    def test_at_each_prompt(self):
        prompts = (("day", "", DAY_PROMPT), ("month", "25\n", DAY_PROMPT + LEGEND),
                   ("year", "25\n12\n", up_to_year()))
        sent = self.target.sent_from_outside().items()
        for (prompt, answers, shown), (number, (line, end)) in itertools.product(prompts, sent):
            with self.subTest(signal.Signals(number).name, prompt=prompt):
                child = Kal(self.target)
                child.type(answers)
                child.wait_for(shown)
                child.process.send_signal(number)
                self.assertEqual(child.finish(), (shown.encode(), line.encode(), end))

    def test_at_the_closing_pause_the_buffered_lines_reach_the_pipe(self):
        for number, (line, end) in self.target.sent_from_outside().items():
            with self.subTest(signal.Signals(number).name):
                child = Kal(self.target)
                child.wait_for(DAY_PROMPT)
                child.type(WORKED_EXAMPLE_ANSWERS)
                child.wait_for(YEAR_PROMPT)
                wait_until_sleeping(child.process.pid)  # after the last prompt: in the pause
                child.process.send_signal(number)
                self.assertEqual(child.finish(), (WORKED_EXAMPLE_OUTPUT.encode(), line.encode(), end))

    def test_at_the_closing_pause_the_buffered_lines_reach_a_file(self):
        for number, (line, end) in self.target.sent_from_outside().items():
            with self.subTest(signal.Signals(number).name), tempfile.TemporaryFile() as out:
                child = self.target.popen(self.target.command, stdin=subprocess.PIPE, stdout=out,
                                          stderr=subprocess.PIPE)
                child.stdin.write(WORKED_EXAMPLE_ANSWERS.encode())
                child.stdin.flush()
                # The prompts reach the file as they are flushed; then kal waits.
                wait_until(lambda: os.fstat(out.fileno()).st_size >= len(up_to_year()) or child.poll() is not None,
                           "did the prompts reach the file")
                self.assertIsNone(child.poll(), "kal ended before its pause")
                wait_until_sleeping(child.pid)
                child.send_signal(number)
                wait_for_ctrl_c(self.target, child)
                _, err = child.communicate(timeout=20)
                out.seek(0)
                self.assertEqual((self.target.own_lines(out.read()), self.target.own_stderr(err),
                                  End.of_returncode(child.returncode)),
                                 (WORKED_EXAMPLE_OUTPUT.encode(), line.encode(), end))

    def test_an_ignored_interrupt_stays_ignored(self):
        if self.target.windows:
            self.skipTest("Wine starts no process with Ctrl-C disabled")
        child = Kal(self.target, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        child.wait_for(DAY_PROMPT)
        child.process.send_signal(signal.SIGINT)
        child.type(WORKED_EXAMPLE_INPUT)
        self.assertEqual(child.finish(), (WORKED_EXAMPLE_OUTPUT.encode(), b"", EXITED_0))

    def test_only_an_ignored_interrupt_stays_ignored(self):
        if self.target.windows:
            self.skipTest(kal.SENT_ON_WINDOWS)
        # A parent that ignores the other three passes that on; kal handles
        # each of them anyway, and Ctrl-C still interrupts.
        others = (signal.SIGTERM, signal.SIGFPE, signal.SIGABRT)

        def ignore_others():
            for number in others:
                signal.signal(number, signal.SIG_IGN)

        for number in (*others, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                child = Kal(self.target, preexec_fn=ignore_others)
                child.wait_for(DAY_PROMPT)
                child.process.send_signal(number)
                line, end = self.target.sent_from_outside()[number]
                self.assertEqual(child.finish(), (DAY_PROMPT.encode(), line.encode(), end))

    def test_an_abort_from_outside_reports_once(self):
        if self.target.windows:
            self.skipTest(kal.SENT_ON_WINDOWS)
        child = Kal(self.target)
        child.wait_for(DAY_PROMPT)
        child.type("25\n")
        child.wait_for(LEGEND)
        for _ in range(3):
            child.process.send_signal(signal.SIGABRT)
        line, end = self.target.signal_lines[signal.SIGABRT]
        self.assertEqual(child.finish(), ((DAY_PROMPT + LEGEND).encode(), line.encode(), end))


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
