# SPDX-License-Identifier: MIT
"""kal.exe at the Windows console that Wine makes for a program started on a
terminal: the screen as the console draws it, Ctrl-C and Ctrl-Z typed there,
Ctrl-C disabled by the parent, and what another program on the same console
sends or writes into its input (through DRIVER, console_driver.exe).

    console.py build/cross-windows/kal.exe DRIVER [TEST...]
"""

import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from tests.library import kal
from tests.library.probes import wait_until
from tests.library.screens import FIELD_AT_END, WORKED_EXAMPLE_LINES, WORKED_EXAMPLE_SCREEN
from tests.library.outcome import End
from tests.library.retry import WINE_FAILED_TO_START, once_more
from tests.library.wine import start_failure_in

DRIVER = ("DRIVER", "tests/program/helpers/console_driver.cpp, built for Windows, run as KAL is")
HEIGHT, WIDTH = 60, 100

# Wine's console draws with these alone; anything else is a sequence that
# this screen would have to learn, not one to pass over.
ESCAPE = re.compile(r"\x1b\[(\??)([0-9;]*)([A-Za-z])")


def draw(output):
    """The screen that a terminal shows for output, its lines without trailing
    blanks (a blank and an erased cell look alike), down to the cursor's line."""
    text = output.decode("latin-1")
    lines, row, column = [[]], 0, 0
    at = 0
    while at < len(text):
        c = text[at]
        if c == "\x1b":
            sequence = ESCAPE.match(text, at)
            if not sequence:
                break  # the rest of it has not come yet
            private, number, command = sequence.groups()
            if command == "K" and not private:
                del lines[row][column:]
            elif command in "CD" and not private:  # the cursor moved right or left
                column = max(column + (int(number or 1) if command == "C" else -int(number or 1)), 0)
            elif not (private and command in "hl"):  # the cursor shown or hidden
                raise AssertionError(f"an escape sequence the screen does not know: {sequence.group()!r}")
            at = sequence.end()
            continue
        if c == "\r":
            column = 0
        elif c == "\n":
            row += 1
            lines += [[] for _ in range(row + 1 - len(lines))]
        elif c == "\b":
            column = max(column - 1, 0)
        elif c != "\x07":
            line = lines[row]
            line += [" "] * (column + 1 - len(line))
            line[column] = c
            column += 1
        at += 1
    return ["".join(line).rstrip() for line in lines]


class Console:
    """kal.exe, or the driver and kal.exe, as the foreground program of a fresh
    pseudo-terminal, which Wine makes a console of."""

    def __init__(self, target, driven=False, ignore_ctrl_c=False):
        self.folder = tempfile.mkdtemp(prefix="kal-console-")
        self.orders = os.path.join(self.folder, "orders")
        master, terminal = os.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", HEIGHT, WIDTH, 0, 0))
        modes = termios.tcgetattr(terminal)
        modes[0] &= ~termios.ICRNL  # Return reaches the console as Return
        modes[6][termios.VSUSP] = b"\0"  # Ctrl-Z reaches the console rather than stopping Wine
        termios.tcsetattr(terminal, termios.TCSANOW, modes)
        command = target.command
        if driven:
            command = [*target.emulator, target.helper, *(["--ignore-ctrl-c"] if ignore_ctrl_c else []),
                       "Z:" + self.orders, target.path]
        self.driven = driven
        self.process = subprocess.Popen(command, stdin=terminal, stdout=terminal, stderr=terminal,
                                        start_new_session=True,
                                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(terminal)
        self.fd = master
        self.output = b""
        self.ended = False

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=60)
        os.close(self.fd)
        shutil.rmtree(self.folder, ignore_errors=True)

    def screen(self):
        return draw(self.output)

    def take_output(self, wait):
        """Whether output came within wait seconds; the terminal's end counts as none."""
        if self.ended or not select.select([self.fd], [], [], wait)[0]:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:  # every program on the terminal has gone
            chunk = b""
        self.ended = not chunk
        self.output += chunk
        return bool(chunk)

    def wait_for(self, lines, timeout=60):
        """Until the screen shows these lines, the last of them the cursor's."""
        deadline = time.monotonic() + timeout
        while self.screen() != lines:
            left = deadline - time.monotonic()
            if left <= 0 or (not self.take_output(left) and self.process.poll() is not None):
                raise AssertionError(f"the screen never showed {lines!r}; it shows {self.screen()!r}")

    def type(self, keys):
        """Keys typed at the terminal, in one go, once Wine's console has taken
        it over: before that the terminal would echo them itself."""
        wait_until(lambda: not termios.tcgetattr(self.fd)[3] & termios.ECHO, "did the console take the terminal")
        os.write(self.fd, keys.encode("latin-1"))

    def order(self, orders):
        """An order for the driver on the console, carried out once it is taken."""
        with open(self.orders + ".new", "w", encoding="latin-1") as file:
            file.write(orders)
        os.rename(self.orders + ".new", self.orders)
        wait_until(lambda: not os.path.exists(self.orders), "did the driver take its orders")

    def finish(self, timeout=60):
        """The screen once the run has ended, and its exit status."""
        # Wine's console may still be drawing once kal has gone: until the
        # terminal ends, or stays quiet for a second.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            running = self.process.poll() is None
            if self.take_output(0.2 if running else 1.0):
                continue
            if not running:
                break
            if self.ended:
                time.sleep(0.01)  # the terminal has ended; its program has yet to be reaped
        else:
            raise AssertionError(f"the program never ended; the screen shows {self.screen()!r}")
        return self.screen(), self.status()

    def status(self):
        """The run's exit status. The driver's is kal.exe's as Windows gave it to
        the driver, which wrote it down before it ended: once a process has
        exited, Wine's server kills it should it take long to go, and Linux then
        sees status -9."""
        if not self.driven:
            return self.process.returncode
        try:
            with open(self.orders + ".status") as written:
                return int(written.read())
        except FileNotFoundError:
            return self.process.returncode  # the driver never got so far


# The worked example's prompts, as the cursor's line shows each before its
# answer is typed: the screen's line, and the answer that follows.
PROMPT_LINES = list(zip((0, 6, 8, 20), WORKED_EXAMPLE_LINES))
ANSWERS = [line + "\r" for line in WORKED_EXAMPLE_LINES]  # each typed, and Enter
SHOWN = [line.rstrip() for line in WORKED_EXAMPLE_SCREEN]


def prompt_line(read):
    line, answer = PROMPT_LINES[read]
    return SHOWN[line][: len(SHOWN[line]) - len(answer)]


def screen_up_to(read):
    """The worked example's screen as it stands when the read waits."""
    line, _ = PROMPT_LINES[read]
    return SHOWN[:line] + [prompt_line(read)]


READS = ["day", "month", "year", "pause"]

# The driver's word that its CreateProcess failed (see wine.py).
DRIVER_FAILED = rb"console_driver: cannot start .*: error \d+"


def started_console(target, **options):
    """A console whose run shows the day prompt. A run that Wine failed to
    start is made once more; any other that ends before the prompt fails."""
    def attempt():
        """The console, or the failure of its wait with what it showed, as it closed."""
        console = Console(target, **options)
        try:
            console.wait_for(screen_up_to(0))
            return console, None
        except AssertionError as failed:
            shown, ended = console.screen(), console.process.poll()
            console.close()
            return None, (failed, shown, ended)

    def failure_to_start(result):
        _, failure = result
        if failure and start_failure_in("".join(failure[1]), DRIVER_FAILED):
            return WINE_FAILED_TO_START, f"the console showed {failure[1]!r}, status {failure[2]}"
        return None

    console, failure = once_more(attempt, failure_to_start, target.retries)
    if failure:
        raise failure[0]
    return console


class ConsoleCase(unittest.TestCase):
    def setUp(self):
        if not (self.target.windows and self.target.emulator):
            self.skipTest("kal.exe under Wine")

    def start(self, **options):
        """A console at the day prompt."""
        console = started_console(self.target, **options)
        self.addCleanup(console.close)
        return console

    def answer_up_to(self, console, read):
        """Answers the worked example's reads before this one, and waits for it."""
        for earlier in range(read):
            console.wait_for(screen_up_to(earlier))
            console.type(ANSWERS[earlier])
        console.wait_for(screen_up_to(read))

    def assert_interrupted_at_each_read(self, interrupt, **options):
        """Ctrl-C, as interrupt(console) gives it, at each read: "Interrupt"
        after the screen as it stood, and status 1."""
        for read in range(4):
            with self.subTest(read=READS[read]):
                console = self.start(**options)
                self.answer_up_to(console, read)
                interrupt(console)
                screen, status = console.finish()
                whole = screen_up_to(read)
                line, end = self.target.signal_lines[signal.SIGINT]
                self.assertEqual(screen, whole[:-1] + [whole[-1] + line.rstrip("\n"), ""])
                self.assertEqual(End.of_returncode(status), end)

    def assert_report(self, screen, report_text, status):
        self.assertEqual(screen[-5:-1], report_text.splitlines(), screen)
        self.assertEqual(screen[-1], "")
        self.assertEqual(End.exit(status), self.target.aborted)


class OnTheConsole(ConsoleCase):
    def test_worked_example(self):
        console = self.start()
        for read in range(4):
            console.wait_for(screen_up_to(read))  # the prompt shows before the read
            console.type(ANSWERS[read])
        screen, status = console.finish()
        self.assertEqual(screen, SHOWN + [""])  # the cursor on the line after Return's
        self.assertEqual(status, 0)

    def test_ctrl_c_at_each_read(self):
        self.assert_interrupted_at_each_read(lambda console: console.type("\x03"))


class CtrlCDisabledByTheParent(ConsoleCase):
    def test_ctrl_c_is_ignored_at_every_read(self):
        console = self.start(driven=True, ignore_ctrl_c=True)
        for read in range(4):
            console.wait_for(screen_up_to(read))
            console.type("\x03")
            # A Ctrl-C that was acted on would end the run within this.
            time.sleep(0.5)
            self.assertIsNone(console.process.poll(), console.screen())
            console.type(ANSWERS[read])
        screen, status = console.finish()
        self.assertEqual(screen, SHOWN + [""])  # the cursor on the line after Return's
        self.assertEqual(status, 0)

    def test_ctrl_z_still_ends_the_input(self):
        console = self.start(driven=True, ignore_ctrl_c=True)
        console.wait_for(screen_up_to(0))
        console.type("\x03")
        console.type("\x1a\r")
        screen, status = console.finish()
        self.assert_report(screen, FIELD_AT_END, status)


class SignalsSentFromOutside(ConsoleCase):
    def test_ctrl_c_event_at_each_read(self):
        self.assert_interrupted_at_each_read(lambda console: console.order("ctrl-c"), driven=True)

    def test_ctrl_break_event_keeps_windows_own_default(self):
        console = self.start(driven=True)
        self.answer_up_to(console, 0)
        console.order("ctrl-break")
        deadline = time.monotonic() + 10
        while console.process.poll() is None and time.monotonic() < deadline:
            console.take_output(0.2)
            refused = re.search(r"GenerateConsoleCtrlEvent: error \d+", "".join(console.screen()))  # lines may wrap
            if refused:
                self.skipTest(f"the console refuses CTRL_BREAK_EVENT ({refused.group()}), as Wine's does")
        screen, status = console.finish()
        # Windows' own handler ends the run with STATUS_CONTROL_C_EXIT: no line of kal's.
        self.assertEqual(screen[0], prompt_line(0), screen)
        self.assertNotIn(self.target.signal_lines[signal.SIGINT][0].rstrip("\n"), "".join(screen))
        self.assertNotIn(status, (0, 1, 3))

    @unittest.skip("Windows sends no SIGTERM, SIGFPE or SIGABRT from outside")
    def test_other_signals(self):
        pass


# What ends the input at each read, and the same input ending in a file.
CTRL_Z_CASES = [
    ("Ctrl-Z at the day prompt", 0, "\x1a\r", ""),
    ("25 and Ctrl-Z at the day prompt", 0, "25\x1a\r", "25"),
    ("Ctrl-Z at the month prompt", 1, "\x1a\r", "25\r\n"),
    ("Ctrl-Z at the year prompt", 2, "\x1a\r", "25\r\n12\r\n"),
    ("Ctrl-Z at the pause", 3, "\x1a\r", "25\r\n12\r\n2015\r\n"),
]


class CtrlZAtAConsole(ConsoleCase):
    def ends_as_a_file(self, read, keys, file_input, order):
        _, report_text, end = self.target.run(file_input.encode())
        report_text = report_text.decode()
        console = self.start(driven=order)
        self.answer_up_to(console, read)
        if order:
            console.order("keys:" + keys)
        else:
            console.type(keys)
        screen, status = console.finish()
        self.assertEqual(End.exit(status), end)
        self.assert_report(screen, report_text, status)

    def test_typed_at_the_terminal(self):
        for what, *case in CTRL_Z_CASES:
            with self.subTest(what):
                self.ends_as_a_file(*case, order=False)

    def test_written_into_the_console_input(self):
        for what, *case in CTRL_Z_CASES:
            with self.subTest(what):
                self.ends_as_a_file(*case, order=True)


def main():
    target = kal.target(helper=DRIVER)
    # Wine sets up a desktop for the first key that a console takes, which can
    # take ten seconds, and takes it down once no program uses it: one console
    # held open for the whole suite keeps it up for every run.
    holder = None
    try:
        if target.windows and target.emulator:
            holder = started_console(target)
            holder.type("1")
            holder.wait_for([prompt_line(0) + "1"])
        kal.run_tests(target)
    finally:
        if holder:
            holder.close()


if __name__ == "__main__":
    main()
