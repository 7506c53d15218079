# SPDX-License-Identifier: MIT
"""kal on a pseudo-terminal: prompts before each read, the echo after the ">", and Ctrl-C.

kal.exe is skipped: Wine makes a Windows console of the terminal, whose
screen console.py tests.
"""

import os
import pty
import select
import signal
import time
import unittest

from tests.library import kal
from tests.library.outcome import End
from tests.library.screens import (CLOSING, DAY_PROMPT, LEGEND, WORKED_EXAMPLE_ANSWERS, WORKED_EXAMPLE_SCREEN,
                                   YEAR_PROMPT)


class Terminal:
    """kal as the foreground program of a fresh pseudo-terminal."""

    def __init__(self, target):
        self.target = target
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execv(target.command[0], target.command)
            finally:
                os._exit(127)
        self.screen = b""

    def wait_for(self, text, timeout=60):
        deadline = time.monotonic() + timeout * self.target.slowdown
        while not self.screen.endswith(text.encode()):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError(f"no {text!r} on the screen; it shows {self.screen!r}")
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # the program has gone and the terminal with it
                chunk = b""
            if not chunk:
                raise AssertionError(f"the terminal closed; it showed {self.screen!r}")
            self.screen += chunk

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def finish(self, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                os.kill(self.pid, signal.SIGKILL)
                kal.reap(self.pid)
                raise AssertionError(f"the program never ended; the screen shows {self.screen!r}")
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        status = kal.reap(self.pid)
        os.close(self.fd)
        return self.screen, os.waitstatus_to_exitcode(status)


class OnATerminal(unittest.TestCase):
    def setUp(self):
        if self.target.windows:
            self.skipTest("kal.exe draws a Windows console's screen: console.py tests it")

    def test_worked_example(self):
        term = Terminal(self.target)
        for prompt, answer in ((DAY_PROMPT, "25\n"), (LEGEND, "12\n"), (YEAR_PROMPT, "2015\n"), (CLOSING, "\n")):
            term.wait_for(prompt.replace("\n", "\r\n"))  # the prompt shows before the read
            term.type(answer)
        screen, status = term.finish()
        self.assertEqual(screen.decode().split("\r\n"), WORKED_EXAMPLE_SCREEN + [""])
        self.assertEqual(status, 0)

    def test_ctrl_c_at_each_prompt(self):
        answers = ["25\n", "12\n", "2015\n"]
        prompts = [DAY_PROMPT, LEGEND, YEAR_PROMPT]
        for at in range(3):
            with self.subTest(prompt=at + 1):
                term = Terminal(self.target)
                for prompt, answer in zip(prompts[:at], answers[:at]):
                    term.wait_for(prompt.replace("\n", "\r\n"))
                    term.type(answer)
                term.wait_for(prompts[at].replace("\n", "\r\n"))
                term.type("\x03")
                screen, status = term.finish()
                line, end = kal.signal_lines_as_written(windows=False)[signal.SIGINT]
                # The terminal shows each line end as CR LF.
                self.assertTrue(screen.endswith(line.replace(b"\n", b"\r\n")), screen)
                self.assertNotIn(b"apparent state", screen)
                self.assertEqual(End.of_returncode(status), end)

    def test_one_ctrl_d_is_the_end(self):
        # After the end of the input kal reads no more: a second read would
        # wait for another Ctrl-D, and the run would never end.
        # keys typed (Ctrl-D alone on a line ends the input), the report's first line
        for keys, first_line in (("\x04", "fmt: end of file"),
                                 ("25\n\x04", "fmt: end of file"),
                                 ("25\n12\n1\x04\x04", "fmt: end of file"),
                                 ("2015\x04\x04", "read start: end of file"),
                                 ("25\n1212\x04\x04", "read start: end of file"),
                                 ("25\n12\n2015\x04\x04", "read start: end of file"),
                                 (WORKED_EXAMPLE_ANSWERS + "\x04", "list in: end of file")):
            with self.subTest(keys=keys):
                term = Terminal(self.target)
                term.wait_for(DAY_PROMPT)
                term.type(keys)
                screen, status = term.finish(timeout=20)
                self.assertIn(f"{first_line}\r\n".encode(), screen)
                self.assertEqual(End.of_returncode(status), self.target.aborted)

    def test_a_last_pause_line_without_line_end(self):
        term = Terminal(self.target)
        term.wait_for(DAY_PROMPT)
        term.type(WORKED_EXAMPLE_ANSWERS + "x\x04\x04")
        screen, status = term.finish()
        self.assertEqual(status, 0, screen)


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
