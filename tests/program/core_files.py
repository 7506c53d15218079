# SPDX-License-Identifier: MIT
"""Core files: none from an answer that cannot be read, under an emulator too
(whose own core it would be), and one still from an abort signal, where this
machine writes them at all."""

import os
import resource
import signal
import subprocess
import tempfile
import unittest

from tests.library import kal
from tests.library.probes import wait_until_sleeping
from tests.library.screens import WORKED_EXAMPLE_ANSWERS


def dumped_core(command, limit, answers=b"", send=None):
    """Runs command in an empty folder with the core limit raised to limit, the
    hard one: whether it left a core (the kernel's word, or a file)."""

    def raised_core_limit():
        resource.setrlimit(resource.RLIMIT_CORE, (limit, limit))

    with tempfile.TemporaryDirectory() as folder:
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, cwd=folder, preexec_fn=raised_core_limit)
        if send is not None:
            wait_until_sleeping(process.pid)
            process.send_signal(send)
        try:
            process.stdin.write(answers)
            process.stdin.close()
        except BrokenPipeError:
            pass
        status = kal.reap(process.pid)
        process.returncode = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
        return os.WIFSIGNALED(status) and os.WCOREDUMP(status) or bool(os.listdir(folder))


class CoreFiles(unittest.TestCase):
    def setUp(self):
        if self.target.windows:
            self.skipTest("Windows writes no core file")
        if self.target.core_hard_limit == 0:
            self.skipTest("core files are off for good here")

    def test_an_answer_that_cannot_be_read_leaves_no_core(self):
        for name, answers in (("a letter", b"ab\n"), ("the end of the input", b""),
                              ("no pause line", WORKED_EXAMPLE_ANSWERS.encode())):
            with self.subTest(name):
                self.assertFalse(dumped_core(self.target.command, self.target.core_hard_limit, answers))

    @unittest.skipIf(os.environ.get("KAL_SANITIZED"), "the sanitizers' runtime writes no core files")
    def test_an_abort_signal_still_leaves_one(self):
        # Only where this machine writes cores at all: a sleep aborted the same way tells.
        if not dumped_core(["sleep", "60"], self.target.core_hard_limit, send=signal.SIGABRT):
            self.skipTest("this machine writes no core files")
        for number in (signal.SIGABRT, signal.SIGFPE):
            with self.subTest(signal.Signals(number).name):
                self.assertTrue(dumped_core(self.target.command, self.target.core_hard_limit, send=number))


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
