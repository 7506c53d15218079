# SPDX-License-Identifier: MIT
"""The ways a run ends by a signal, on the real binary with standard output a pipe."""

import itertools
import os
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from screens import *  # noqa: F401,F403

LINES = {
    signal.SIGINT: ("Interrupt\n", EXITED_1),
    signal.SIGTERM: ("Killed\n", EXITED_1),
    signal.SIGFPE: ("Floating Exception\n", ABORTED),
    signal.SIGABRT: ("IOT Trap\n", ABORTED),
}
if WINDOWS:
    # Wine turns a SIGINT sent to its process into Ctrl-C, on a thread of its
    # own; Windows itself sends none of the other three from outside.
    LINES = {signal.SIGINT: LINES[signal.SIGINT]}
ON_WINDOWS = "Windows sends no signal from outside but Ctrl-C"


def wait_for_ctrl_c(process):
    """On Windows a Ctrl-C is handled on a thread that starts a moment later:
    standard input stays open until the run has ended, not to end it first."""
    if WINDOWS:
        process.wait(timeout=20)


class Kal:
    """kal with its three standard streams on pipes."""

    def __init__(self, **options):
        self.process = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, **options)
        self.seen = b""

    def wait_for(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while not own_lines(self.seen).endswith(text.encode()):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError(f"no {text!r} on standard output; saw {self.seen!r}")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError(f"standard output ended; saw {self.seen!r}")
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
                kal = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.PIPE)
                kal.stdin.write(b"25\n12\n2015\n")
                kal.stdin.flush()
                # The prompts reach the file as they are flushed; then kal waits.
                deadline = time.monotonic() + 10
                while os.fstat(out.fileno()).st_size < len(up_to_year()):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.001)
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

    @unittest.skipUnless(shutil.which("strace") and not EMULATOR, "no strace, or kal under an emulator")
    def test_a_signal_the_kernel_raises_during_a_write_is_not_a_fault(self):
        # As a key typed at the terminal does, strace raises the signal with
        # si_code SI_KERNEL. That once ended the run at once, in the middle of
        # the legend's write, and the legend reached the pipe twice.
        for number, (line, end) in LINES.items():
            with self.subTest(signal.Signals(number).name):
                name = signal.Signals(number).name
                done = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write",
                                       "-e", f"inject=write:signal={name}:when=2", KAL],
                                      input=b"25\n12\n2015\n\n", capture_output=True, timeout=20)
                self.assertEqual((done.stdout, done.stderr, ending(done.returncode)),
                                 ((DAY_PROMPT + LEGEND).encode(), line.encode(), end))


def raised_core_limit():
    resource.setrlimit(resource.RLIMIT_CORE, (CORE_HARD_LIMIT, CORE_HARD_LIMIT))


def dumped_core(command, answers=b"", send=None):
    """Runs command in an empty folder with the core limit raised: whether it left a core (the kernel's word, or a file)."""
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
        _, status = os.waitpid(process.pid, 0)
        process.returncode = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
        return os.WIFSIGNALED(status) and os.WCOREDUMP(status) or bool(os.listdir(folder))


@unittest.skipIf(EMULATOR, "under an emulator the core is the emulator's to write")
@unittest.skipIf(CORE_HARD_LIMIT == 0, "core files are off for good here")
class CoreFiles(unittest.TestCase):
    def test_an_answer_that_cannot_be_read_leaves_no_core(self):
        for name, answers in (("a letter", b"ab\n"), ("the end of the input", b""), ("no pause line", b"25\n12\n2015\n")):
            with self.subTest(name):
                self.assertFalse(dumped_core([KAL], answers))

    @unittest.skipIf(os.environ.get("KAL_SANITIZED"), "the sanitizers' runtime writes no core files")
    def test_an_abort_signal_still_leaves_one(self):
        # Only where this machine writes cores at all: a sleep aborted the same way tells.
        if not dumped_core(["sleep", "60"], send=signal.SIGABRT):
            self.skipTest("this machine writes no core files")
        for number in (signal.SIGABRT, signal.SIGFPE):
            with self.subTest(signal.Signals(number).name):
                self.assertTrue(dumped_core([KAL], send=number))


if __name__ == "__main__":
    unittest.main()
