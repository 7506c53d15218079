# SPDX-License-Identifier: MIT
"""kal.exe with standard output a pipe in PIPE_NOWAIT mode, as a Windows
parent may hand it: a write then takes what the pipe has room for, often
nothing. kal.exe waits for room and goes on with the rest, without spinning,
and stops writing at once when the reader has gone.

    nowait_pipe.py KAL.EXE NOWAIT_PIPE.EXE [TEST...]

NOWAIT_PIPE.EXE (tests/program/helpers/nowait_pipe.cpp) makes the pipe, starts
kal.exe on it and reads it slowly, stops reading it for ten seconds, or
closes it after 100 bytes.
"""

import os
import re
import subprocess
import tempfile
import time
import unittest
import uuid
from collections import namedtuple

from tests.library import kal
from tests.library.outcome import EXITED_0, End, Outcome
from tests.library.retry import WINE_FAILED_TO_START, once_more
from tests.library.screens import WORKED_EXAMPLE_INPUT, WORKED_EXAMPLE_OUTPUT
from tests.library.wine import start_failure_in

HELPER = ("NOWAIT_PIPE.EXE", "tests/program/helpers/nowait_pipe.cpp, built for Windows, run as KAL is")
DIALOGUE = kal.as_written(WORKED_EXAMPLE_OUTPUT, windows=True)


def cpu_of_process_tagged(tag):
    """The CPU time in ms of the kal.exe process whose environment holds tag, or 0."""
    tick = os.sysconf("SC_CLK_TCK")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if tag not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/stat") as stat:
                name, fields = stat.read().rsplit(")", 1)
            if name.endswith("(kal.exe"):
                words = fields.split()
                return (int(words[11]) + int(words[12])) * 1000 // tick
        except OSError:
            continue  # a process that has gone, or one not ours to read
    return 0


# What the reader tells of a run: kal.exe's Outcome as the reader saw it, the
# CPU and wall time it took, how long after the pause its output ended, and
# the CPU time it took during the pause.
Told = namedtuple("Told", "outcome cpu wall after paused")


class NowaitPipe(unittest.TestCase):
    def setUp(self):
        if not self.target.windows:
            self.skipTest("no kal.exe and nowait_pipe.exe to test")

    def run_reader(self, mode):
        """What the reader saw. A run that Wine failed to start, or whose
        CreateProcess failed, as Wine's now and then does on a loaded machine,
        is made once more."""
        def failure_to_start(seen):
            stderr = seen[1]
            if start_failure_in(stderr, rb"nowait_pipe: CreateProcess failed"):
                return WINE_FAILED_TO_START, stderr.decode(errors="replace").strip()
            return None
        stdout, stderr, used, paused = once_more(lambda: self.run_reader_once(mode), failure_to_start,
                                                 self.target.retries)
        summary = re.search(rb"status (\d+) cpu (\d+) wall (\d+) after (\d+)\r?\n\Z", stderr)
        self.assertTrue(summary, stderr)
        status, cpu, wall, after = (int(word) for word in summary.groups())
        err = re.sub(rb"pause (begins|ends)\r?\n", b"", stderr[:summary.start()])
        return Told(Outcome(stdout, err, End.exit(status)), max(cpu, used), wall, after, paused)

    def run_reader_once(self, mode):
        # Wine's GetProcessTimes of another process falls far behind what it
        # used; the kernel's count of kal.exe's process is read as well.
        tag = f"KAL_NOWAIT_RUN={uuid.uuid4()}".encode()
        with tempfile.NamedTemporaryFile(suffix=".txt") as answers, \
                tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            answers.write(WORKED_EXAMPLE_INPUT.encode())
            answers.flush()
            reader = subprocess.Popen([*self.target.emulator, self.target.helper, mode, "Z:" + answers.name,
                                       self.target.path], stdout=out, stderr=err,
                                      env={**os.environ, **dict([tag.decode().split("=")])})
            used = 0
            marks = {}  # kal.exe's CPU time when the long pause began and ended
            deadline = time.monotonic() + 60
            while reader.poll() is None and time.monotonic() < deadline:
                used = max(used, cpu_of_process_tagged(tag))
                err.seek(0)
                so_far = err.read()
                for mark in (b"pause begins", b"pause ends"):
                    if mark in so_far and mark not in marks:
                        marks[mark] = used
                time.sleep(0.02)
            if reader.poll() is None:
                reader.kill()
            reader.wait(timeout=60)
            out.seek(0)
            err.seek(0)
            paused = marks[b"pause ends"] - marks[b"pause begins"] if len(marks) == 2 else None
            return out.read(), err.read(), used, paused

    def test_a_slow_reader_gets_every_byte_and_kal_waits_without_spinning(self):
        told = self.run_reader("slow")
        self.assertEqual(told.outcome, (DIALOGUE, b"", EXITED_0))
        cpu, wall = told.cpu, told.wall
        # The reader takes more than a second; a write retried without a wait
        # would keep a core busy all that time.
        self.assertGreater(wall, 1000)
        self.assertLess(cpu, wall / 5, f"kal.exe used {cpu} ms of CPU in {wall} ms")

    def test_a_reader_back_after_ten_seconds_finds_kal_writing_again_at_once(self):
        told = self.run_reader("pause")
        self.assertEqual(told.outcome, (DIALOGUE, b"", EXITED_0))
        wall, after, paused = told.wall, told.after, told.paused
        self.assertGreater(wall, 10000)
        # kal.exe looks for room at most a tick of the clock apart: the rest
        # follows within milliseconds. Waits that doubled without a cap would
        # be eight seconds apart by now, and leave the reader waiting seconds.
        self.assertLess(after, 2000, f"the output ended {after} ms after the reader came back")
        # Waits a tick apart cost little CPU even under Wine, where each look at
        # the pipe is a call to its server; a retry that only yields the core
        # costs seconds of it in ten seconds of pause.
        self.assertIsNotNone(paused, "the pause's CPU time was not seen")
        self.assertLess(paused, 400, f"kal.exe used {paused} ms of CPU while the reader paused for ten seconds")

    def test_a_reader_that_has_gone_ends_the_writes_at_once(self):
        told = self.run_reader("gone")
        self.assertEqual(told.outcome, (DIALOGUE[:100], b"", EXITED_0))
        self.assertLess(told.wall, 5000, "kal.exe went on writing to a pipe nobody reads")


def main():
    kal.run_tests(kal.target(helper=HELPER))


if __name__ == "__main__":
    main()
