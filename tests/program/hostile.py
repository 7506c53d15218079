# SPDX-License-Identifier: MIT
"""kal under hostile input and in hostile surroundings, on the real binary."""

import contextlib
import errno
import fcntl
import os
import select
import signal
import subprocess
import threading
import time
import unittest

from tests.library import kal
from tests.library.outcome import End
from tests.library.probes import wait_until_sleeping, wait_until_writing, write_call
from tests.library.screens import (BAD_CHARACTER, DAY_PROMPT, EXITED_0, EXITED_1, FIELD_AFTER_END, FIELD_AT_END,
                                   LEGEND, PAUSE_AT_END, WORKED_EXAMPLE_ANSWERS, WORKED_EXAMPLE_INPUT,
                                   WORKED_EXAMPLE_OUTPUT, lost_output, up_to_year)

GB = 1 << 30


def lost_words(target):
    """Why a closed and a full standard output lose kal's text, in its system's
    words: strerror's, or on Windows FormatMessage's as Wine words them (Windows
    itself says "The handle is invalid." and "There is not enough space on the disk.")."""
    if target.windows:
        return {"closed": "Invalid handle.", "full": "Disk full."}
    return {"closed": os.strerror(errno.EBADF), "full": os.strerror(errno.ENOSPC)}


# Every byte but the line end, and on Windows but Ctrl-Z, which ends the input there.
def junk(target):
    return bytes(b for b in range(256) if b != ord("\n") and not (target.windows and b == 0x1A)) * 4096  # about 1 MB


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


class HostileInput(unittest.TestCase):
    def test_nul_and_high_bytes(self):
        rows = [
            ("nul as the day", b"\x00\n", DAY_PROMPT, BAD_CHARACTER, self.target.aborted),
            ("nul between digits", b"2\x005\n", DAY_PROMPT, BAD_CHARACTER, self.target.aborted),
            ("high bytes as the month", b"25\n\x80\xff\n", DAY_PROMPT + LEGEND, BAD_CHARACTER, self.target.aborted),
            ("a UTF-8 digit", "25\n１２\n".encode(), DAY_PROMPT + LEGEND, BAD_CHARACTER, self.target.aborted),
            ("after the fourth column nothing counts", b"25  \x00\xff\n12  \x80\n2015\x00\n\x00\xff\n",
             WORKED_EXAMPLE_OUTPUT, "", EXITED_0),
        ]
        # Control characters, DEL and high bytes, in each field and at the
        # pause: a bad character within four columns, nothing after them.
        for byte in (0x00, 0x01, 0x09, 0x0b, 0x0c, 0x1a, 0x1b, 0x7f, 0x80, 0xa0, 0xff):
            b = bytes([byte])
            rows += [
                (f"{byte:#04x} as the day", b + b"\n12\n2015\n\n", DAY_PROMPT, BAD_CHARACTER, self.target.aborted),
                (f"{byte:#04x} after a digit of the month", b"25\n1" + b + b"\n2015\n\n", DAY_PROMPT + LEGEND,
                 BAD_CHARACTER, self.target.aborted),
                (f"{byte:#04x} between digits of the year", b"25\n12\n20" + b + b"5\n\n", up_to_year(),
                 BAD_CHARACTER, self.target.aborted),
                (f"{byte:#04x} after four columns and at the pause",
                 b"25  " + b + b"\n12  " + b + b"\n2015" + b + b"\n" + b + b"\n", WORKED_EXAMPLE_OUTPUT, "", EXITED_0),
            ]
        if self.target.windows:
            aborted = self.target.aborted
            # Ctrl-Z is the end of the input wherever it stands, as Windows' text mode reads it.
            rows = [row for row in rows if not row[0].startswith("0x1a")] + [
                ("0x1a as the day", b"\x1a\n12\n2015\n\n", DAY_PROMPT, FIELD_AT_END, aborted),
                ("0x1a after a digit of the month", b"25\n1\x1a\n2015\n\n", DAY_PROMPT + LEGEND, FIELD_AT_END,
                 aborted),
                ("0x1a between digits of the year", b"25\n12\n20\x1a5\n\n", up_to_year(), FIELD_AT_END, aborted),
                ("0x1a after four columns", b"25  \x1a\n12\n", DAY_PROMPT + LEGEND, FIELD_AFTER_END, aborted),
                ("0x1a after the pause line", WORKED_EXAMPLE_INPUT.encode() + b"\x1a", WORKED_EXAMPLE_OUTPUT, "",
                 EXITED_0),
            ]
        for name, stdin, stdout, stderr, end in rows:
            with self.subTest(name):
                self.assertEqual(self.target.run(stdin), (stdout.encode(), stderr.encode(), end))

    def test_a_gigabyte_answer_line_at_each_read(self):
        # Before the long line, and after it (its line end included).
        cases = [
            ("day", b"25  ", b"\n12\n2015\n\n"),
            ("month", b"25\n12  ", b"\n2015\n\n"),
            ("year", b"25\n12\n2015", b"\n\n"),
            ("pause", WORKED_EXAMPLE_ANSWERS.encode(), b"\n"),
        ]
        for read, before, after in cases:
            with self.subTest(read), self.target.started(seconds=300, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                         stderr=subprocess.PIPE) as child:
                out = []
                reader = threading.Thread(target=lambda: out.append(child.stdout.read()))
                reader.start()
                child.stdin.write(before)
                line = junk(self.target)
                for _ in range(GB // len(line) + 1):
                    child.stdin.write(line)
                child.stdin.flush()
                wait_until_sleeping(child.pid)  # the whole line so far is read
                peak = peak_kb(child.pid)
                child.stdin.write(after)
                child.stdin.close()
                err = child.stderr.read()
                child.wait(timeout=60)
                reader.join()
                self.assertEqual((self.target.own_lines(out[0].decode()), err, End.of_returncode(child.returncode)),
                                 (WORKED_EXAMPLE_OUTPUT, b"", EXITED_0))
                # A sanitized kal keeps shadow memory, and under an emulator
                # the peak is the emulator's: the bound holds for kal alone.
                if not os.environ.get("KAL_SANITIZED") and not self.target.emulator:
                    self.assertLess(peak, 4096, "peak memory in kB")


# A wait in poll wakes only when the descriptor is ready; one with a short
# timeout would wake hundreds of times a second.
WAKE_UPS = 10


def wake_ups_in_a_second(pid):
    """How often the process went to sleep and woke again in one second."""
    def switches():
        with open(f"/proc/{pid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("voluntary_ctxt_switches"))
    before = switches()
    time.sleep(1)
    return switches() - before


def full_pipe():
    """A pipe filled to the brim, its write end non-blocking: (read end, write end, bytes in it)."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETFL, os.O_NONBLOCK)
    filler = 0
    try:
        while True:
            filler += os.write(write_end, b"#" * 4096)
    except BlockingIOError:
        pass
    return read_end, write_end, filler


@contextlib.contextmanager
def kal_on_a_full_pipe(target, stderr):
    """kal with standard output on a full pipe whose writes wait, and standard
    error on stderr, or on the same pipe for "pipe": (kal, read end, bytes in it)."""
    read_end, write_end, filler = full_pipe()
    fcntl.fcntl(write_end, fcntl.F_SETFL, 0)  # a write that waits
    with target.started(stdin=subprocess.PIPE, stdout=write_end,
                        stderr=write_end if stderr == "pipe" else stderr) as child:
        os.close(write_end)
        try:
            yield child, read_end, filler
        finally:
            os.close(read_end)


def drain(read_end):
    """All that comes through the pipe until its last writer is gone: kal, whom
    started() kills should it never end."""
    seen = b""
    while chunk := os.read(read_end, 65536):
        seen += chunk
    return seen


class HostileSurroundings(unittest.TestCase):
    def test_standard_input_closed_or_a_directory(self):
        closed = self.target.complete(["sh", "-c", 'exec "$@" <&-', "sh", *self.target.command],
                                      capture_output=True, timeout=20 * self.target.slowdown)
        self.assertEqual((closed.stdout.decode(), self.target.own_stderr(closed.stderr.decode()),
                          End.of_returncode(closed.returncode)), (DAY_PROMPT, FIELD_AT_END, self.target.aborted))
        directory = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
        try:
            self.assertEqual(self.target.run(stdin=directory),
                             (DAY_PROMPT.encode(), FIELD_AT_END.encode(), self.target.aborted))
        finally:
            os.close(directory)

    def test_standard_output_closed_or_full(self):
        # The dialogue goes on, standard error is still written, and a run
        # that would end with status 0 says why its output was lost, and ends
        # with status 1. An abnormal end stays as it was.
        closed = ["sh", "-c", 'exec "$@" >&-', "sh", *self.target.command]
        words = lost_words(self.target)
        for where, command, stdout, reason in (("closed", closed, os.devnull, words["closed"]),
                                               ("/dev/full", self.target.command, "/dev/full", words["full"])):
            for answers, stderr, end in ((WORKED_EXAMPLE_INPUT.encode(), lost_output(reason), EXITED_1),
                                         (b"25\nab\n", BAD_CHARACTER, self.target.aborted),
                                         (WORKED_EXAMPLE_ANSWERS.encode(), PAUSE_AT_END, self.target.aborted)):
                with self.subTest(where, answers=answers), open(stdout, "wb") as out:
                    done = self.target.complete(command, input=answers, stdout=out, stderr=subprocess.PIPE,
                                                timeout=20 * self.target.slowdown)
                    self.assertEqual((self.target.own_stderr(done.stderr.decode()),
                                      End.of_returncode(done.returncode)), (stderr, end))

    def test_a_reader_that_has_gone(self):
        # Not a loss to tell: the reader chose to go. SIGPIPE at its default
        # ends the run; ignored, the run keeps its status and says nothing.
        # Windows has no SIGPIPE: kal.exe keeps its status either way.
        for ignored in (False, True):
            with self.subTest("SIGPIPE ignored" if ignored else "SIGPIPE at its default"):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    # Python ignores SIGPIPE itself, and restores its default in a child unless told not to.
                    done = self.target.complete(self.target.command, input=WORKED_EXAMPLE_INPUT.encode(),
                                                stdout=write_end, stderr=subprocess.PIPE,
                                                restore_signals=not ignored, timeout=20 * self.target.slowdown)
                finally:
                    os.close(write_end)
                end = EXITED_0 if ignored or self.target.windows else End.signal(signal.SIGPIPE)
                self.assertEqual((self.target.own_stderr(done.stderr.decode()), End.of_returncode(done.returncode)),
                                 ("", end))

    def test_non_blocking_streams_are_waited_for(self):
        # A descriptor that is momentarily full or empty is not a failure:
        # kal waits in poll until it can go on, and loses nothing.
        # The full pipe as standard output, then as standard error.
        for full, answers, stdout, stderr, end in (("stdout", WORKED_EXAMPLE_INPUT.encode(), WORKED_EXAMPLE_OUTPUT, "",
                                                    EXITED_0),
                                                   ("stderr", b"ab\n", DAY_PROMPT, BAD_CHARACTER, self.target.aborted)):
            with self.subTest(f"{full} full"):
                read_end, write_end, filler = full_pipe()
                streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, full: write_end}
                with self.target.started(stdin=subprocess.PIPE, **streams) as child:
                    os.close(write_end)
                    child.stdin.write(answers)
                    child.stdin.close()
                    wait_until_sleeping(child.pid)
                    if not self.target.windows:  # Wine's own waits wake, kal's or not
                        self.assertLess(wake_ups_in_a_second(child.pid), WAKE_UPS, "a wait that keeps waking")
                    seen = drain(read_end)[filler:]
                    os.close(read_end)
                    child.wait(timeout=60)
                    out = seen if full == "stdout" else child.stdout.read()
                    err = seen if full == "stderr" else child.stderr.read()
                self.assertEqual((self.target.own_lines(out.decode()), self.target.own_stderr(err.decode()),
                                  End.of_returncode(child.returncode)), (stdout, stderr, end))

        with self.subTest("standard input empty"):
            read_end, write_end = os.pipe()
            fcntl.fcntl(read_end, fcntl.F_SETFL, os.O_NONBLOCK)
            with self.target.started(stdin=read_end, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
                os.close(read_end)
                wait_until_sleeping(child.pid)
                if not self.target.windows:
                    self.assertLess(wake_ups_in_a_second(child.pid), WAKE_UPS, "a wait that keeps waking")
                os.write(write_end, WORKED_EXAMPLE_INPUT.encode())
                os.close(write_end)
                out, err = child.communicate(timeout=60)
            self.assertEqual((self.target.own_lines(out.decode()), err, End.of_returncode(child.returncode)),
                             (WORKED_EXAMPLE_OUTPUT, b"", EXITED_0))

    def test_a_signal_while_a_write_waits_on_a_full_pipe(self):
        # The signal's line goes to standard error at once, before the full
        # pipe drains; what standard output holds follows it, once.
        call = write_call(self.target.path)
        for number, (line, end) in self.target.sent_from_outside().items():
            with self.subTest(signal.Signals(number).name, streams="apart"), \
                    kal_on_a_full_pipe(self.target, subprocess.PIPE) as (child, read_end, filler):
                # In the write of the day prompt, where that can be told: under Wine
                # or qemu a process also sleeps as it starts, before kal's handlers.
                wait_until_writing(child.pid, call, 1) if call is not None else wait_until_sleeping(child.pid)
                child.send_signal(number)
                ready, _, _ = select.select([child.stderr], [], [], 10)
                self.assertTrue(ready, "the line waits for standard output to drain")
                err = os.read(child.stderr.fileno(), 4096)
                seen = drain(read_end)
                err += child.stderr.read()
                child.wait(timeout=60)
                self.assertEqual(seen[:filler], b"#" * filler)
                self.assertEqual((self.target.own_lines(seen[filler:].decode()), self.target.own_stderr(err.decode()),
                                  End.of_returncode(child.returncode)), (DAY_PROMPT, line, end))
            if call is None:
                continue  # where kal waits cannot be told here
            with self.subTest(signal.Signals(number).name, streams="on one pipe"), \
                    kal_on_a_full_pipe(self.target, "pipe") as (child, read_end, filler):
                wait_until_writing(child.pid, call, 1)
                child.send_signal(number)
                # kal leaves the prompt's write for the line's: only then is there
                # room. Both go to the one pipe, so the line's write is told by its size.
                wait_until_writing(child.pid, call, 2, size=len(line) + (1 if self.target.windows else 0))
                seen = drain(read_end)
                child.wait(timeout=60)
                self.assertEqual(seen[:filler], b"#" * filler)
                self.assertEqual((self.target.own_stderr(seen[filler:].decode()), End.of_returncode(child.returncode)),
                                 (line + DAY_PROMPT, end))


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
