# SPDX-License-Identifier: MIT
"""What kal shows, block by block, for the whole-program tests.

Every text here is written out literally, so that a test compares the
program's bytes with the layout, never with the program's own tables.
"""

import contextlib
import os
import platform
import re
import resource
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

from wine import Server, failed_to_start, wait_until_begun

# A shell runs background jobs with SIGINT ignored, and kal keeps an ignored
# SIGINT ignored. The tests start kal with it at its default, whoever ran them.
signal.signal(signal.SIGINT, signal.default_int_handler)

def program_to_test():
    """The kal that a test program runs, taken off its arguments as a tool takes them:
    usage on --help, and a clear error for no path or a path that is no program."""
    name = os.path.basename(sys.argv[0])
    # A test program that is no unittest suite says how it is run in USAGE.
    usage = getattr(sys.modules["__main__"], "USAGE", None) or (
        f"usage: {name} KAL [TEST...] [unittest's options]\n"
        "  KAL   the kal to test: kal.exe runs under cmake/toolchains/wine-run, a kal for\n"
        "        another processor under qemu-user-static, unless KAL_EMULATOR names\n"
        "        another emulator (its words separated by |; empty for none)\n"
        "  TEST  a test by its name, as Class.test_name; all of them without one")
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        about = (sys.modules["__main__"].__doc__ or "").strip()
        if len(sys.argv) < 2:
            print(f"{usage}\n{name}: which kal to test is missing", file=sys.stderr)
            sys.exit(2)
        print(f"{usage}\n\n{about}" if about else usage)
        sys.exit(0)
    path = sys.argv.pop(1)
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        print(f"{name}: {path}: no program there to test", file=sys.stderr)
        sys.exit(2)
    return os.path.abspath(path)


if __name__ == "__main__":
    print("usage: imported by the test programs beside it (from screens import ...); it tests nothing itself")
    sys.exit(0)
KAL = program_to_test()

# A kal built for another machine runs under its emulator (qemu-user, or the
# target's own loader), given as words separated by "|". The emulator runs
# kal in its own process, so kal's pid is the one that signals reach.
# Without KAL_EMULATOR, the one that the build's toolchain names: wine-run
# for kal.exe, Debian's qemu-user-static for a kal of another processor.
# By ELF machine number: qemu's name, Debian's cross root, and the name a
# native machine of that kind gives itself.
QEMU = {40: ("arm", "arm-linux-gnueabihf", "armv7l"), 183: ("aarch64", "aarch64-linux-gnu", "aarch64"),
        22: ("s390x", "s390x-linux-gnu", "s390x")}


def elf_machine(path):
    """An ELF program's class (1 for 32-bit) and machine number, or None."""
    with open(path, "rb") as program:
        header = program.read(20)
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    return header[4], int.from_bytes(header[18:20], "big" if header[5] == 2 else "little")


def emulator_for(path):
    if path.lower().endswith(".exe"):
        return [os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "toolchains", "wine-run")]
    _, machine = elf_machine(path) or (None, None)
    if machine in QEMU and platform.machine() != QEMU[machine][2]:
        qemu, triple, _ = QEMU[machine]
        return [f"/usr/bin/qemu-{qemu}-static", "-L", f"/usr/{triple}"]
    return []


if "KAL_EMULATOR" in os.environ:
    EMULATOR = [word for word in os.environ["KAL_EMULATOR"].split("|") if word]
else:
    EMULATOR = emulator_for(KAL)
COMMAND = [*EMULATOR, KAL]

# No core files from the runs that end through abort, under an emulator either.
# The hard limit stays, for the tests of core files themselves.
CORE_HARD_LIMIT = resource.getrlimit(resource.RLIMIT_CORE)[1]
resource.setrlimit(resource.RLIMIT_CORE, (0, CORE_HARD_LIMIT))


# kal.exe, run under Wine: each line end written as CR LF, and status 3 for
# an abnormal end.
WINDOWS = KAL.lower().endswith(".exe")


def own_lines(data):
    """kal's output with its line ends as the screens write them: on Windows
    every line end must be CR LF, and then reads as LF."""
    if not WINDOWS:
        return data
    text = data.decode() if isinstance(data, bytes) else data
    bare = re.search(r"(?<!\r)\n|\r(?!\n)", text)
    if bare:
        raise AssertionError(f"a line end that is not CR LF at {bare.start()}: {text!r}")
    text = text.replace("\r\n", "\n")
    return text.encode() if isinstance(data, bytes) else text


def own_stderr(err):
    """kal's standard error without qemu's own note on the signal that ended the target."""
    if not EMULATOR:
        return err
    if WINDOWS:
        return own_lines(err)
    text = err.decode() if isinstance(err, bytes) else err
    text = re.sub(r"qemu: uncaught target signal \d+ \([^)]*\) - (core dumped|terminating)\n?\Z", "", text)
    return text.encode() if isinstance(err, bytes) else text


def blanks(n):
    return " " * n


DAY_PROMPT = blanks(26) + "Enter the day   ( R 1-31 ) >"
LEGEND = (
    " \n"
    "\n"
    "      Jan   Feb   Mar   Apr   May   Jun   Jul   Aug   Sep   Oct   Nov   Dec\n"
    "       1     2     3     4     5     6     7     8     9     10    11    12\n"
    "\n"
    + blanks(26) + "Enter the month ( R 1-12 ) >"
)
YEAR_PROMPT = " \n" + blanks(26) + "Enter the year  ( R 1760-2100 ) >"
DAY_MESSAGE = "   DAY is not 1 thru 31 ?? \n"
MONTH_MESSAGE = "   MONTH is not 1 thru 12 ?? \n"
YEAR_MESSAGE = "   YEAR is not 1760 tru 2100 ?? \n"
FAILURE_LINE = blanks(14) + "[TOOLS]KAL Failed to determine day of week\n"
CLOSING = " KAL Complete - press return to continue\n"


def holiday(name):
    """The holiday line: the 16-character name in columns 36-51."""
    assert len(name) == 16
    return blanks(35) + name + "\n"


def result(date, weekday):
    """The result block for a date text such as "25-Dec-2015" and a weekday stem such as "     Fri"."""
    assert len(date) == 11 and len(weekday) == 8
    return " \n\n\n" + blanks(33) + "the " + date + "\n\n" + blanks(31) + "Occurs on a" + weekday + "day\n\n\n\n"


def up_to_year(day_message=""):
    return DAY_PROMPT + day_message + LEGEND + YEAR_PROMPT


# The worked example, 25 December 2015, as it reaches a pipe.
WORKED_EXAMPLE = up_to_year() + holiday("CHRISTMAS DAY   ") + result("25-Dec-2015", "     Fri") + CLOSING


# The worked example as a terminal shows it, line by line: the answers
# echoed after the prompts.
WORKED_EXAMPLE_SCREEN = [
    blanks(26) + "Enter the day   ( R 1-31 ) >25",
    " ",
    "",
    "      Jan   Feb   Mar   Apr   May   Jun   Jul   Aug   Sep   Oct   Nov   Dec",
    "       1     2     3     4     5     6     7     8     9     10    11    12",
    "",
    blanks(26) + "Enter the month ( R 1-12 ) >12",
    " ",
    blanks(26) + "Enter the year  ( R 1760-2100 ) >2015",
    blanks(35) + "CHRISTMAS DAY   ",
    " ",
    "",
    "",
    blanks(33) + "the 25-Dec-2015",
    "",
    blanks(31) + "Occurs on a     Friday",
    "",
    "",
    "",
    " KAL Complete - press return to continue",
    "",  # the line on which Return ends the pause
]


def report(first_line, layout):
    return (first_line + "\n"
            "apparent state: unit 5 (unnamed)\n"
            "last format: " + layout + "\n"
            "lately reading sequential formatted external IO\n")


BAD_CHARACTER = report("fmt: read unexpected character", "(I4)")
FIELD_AT_END = report("fmt: end of file", "(I4)")
FIELD_AFTER_END = report("read start: end of file", "(I4)")
PAUSE_AT_END = report("list in: end of file", "list io")

EXITED_0 = ("exit", 0)
EXITED_1 = ("exit", 1)
ABORTED = ("exit", 3) if WINDOWS else ("signal", signal.SIGABRT)

# Each handled signal's line on standard error, and how the run then ends.
SIGNAL_LINES = {
    signal.SIGINT: ("Interrupt\n", EXITED_1),
    signal.SIGTERM: ("Killed\n", EXITED_1),
    signal.SIGFPE: ("Floating Exception\n", ABORTED),
    signal.SIGABRT: ("IOT Trap\n", ABORTED),
}


def ending(returncode):
    return ("signal", -returncode) if returncode < 0 else ("exit", returncode)


# With KAL_MEMCHECK set, every run() goes through valgrind's memcheck, and
# any error or definite leak it finds fails the run.
MEMCHECK = bool(os.environ.get("KAL_MEMCHECK"))


def sleeping(pid):
    """Whether the process waits in the kernel; a process that has ended fails the test at once."""
    with open(f"/proc/{pid}/stat") as stat:
        state = stat.read().rsplit(")", 1)[1].split()[0]
    if state in "ZX":
        raise AssertionError(f"process {pid} ended while the test waited for it")
    return state == "S"


def write_call():
    """The number /proc gives a write(2) of kal's, where it can be told: kal's own
    call when it runs natively (i686 included), the host's under qemu."""
    if not os.path.isfile(KAL):
        return None
    if WINDOWS:  # Wine's own calls, made natively
        return 1 if platform.machine() == "x86_64" else None
    if elf_machine(KAL) == (1, 3):  # 32-bit x86
        return 4
    return 1 if platform.machine() == "x86_64" else None


WRITE_CALL = write_call()


def writing(pid, fd, size=None):
    """A thread of the process in a write(2) to what fd is, of size bytes if
    given, as /proc tells it (Wine writes through a descriptor of its own, on
    the same pipe)."""
    target = os.readlink(f"/proc/{pid}/fd/{fd}")
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/syscall") as call:
                words = call.read().split()
            if (words[0] == str(WRITE_CALL) and os.readlink(f"/proc/{pid}/fd/{int(words[1], 16)}") == target
                    and size in (None, int(words[3], 16))):
                return True
        except (OSError, IndexError, ValueError):
            continue  # a thread that has gone, or a descriptor closed meanwhile
    return False


def wait_until(done, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError(f"never {what}")
        time.sleep(0.001)


def wait_until_sleeping(pid, timeout=60):
    """Until the process waits in the kernel: in a read or a write that cannot go on."""
    wait_until(lambda: sleeping(pid), f"did process {pid} wait", timeout)


def wait_until_writing(pid, fd, size=None, timeout=60):
    """Until the process waits in a write to fd (of size bytes) that cannot go on."""
    wait_until(lambda: writing(pid, fd, size) and sleeping(pid), f"did process {pid} wait in a write to {fd}", timeout)


def reap(pid, timeout=60):
    """A child's wait status once it has ended. One that has not ended within
    timeout seconds is killed, and the test fails, saying so."""
    deadline = time.monotonic() + timeout
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            raise AssertionError(f"process {pid} never ended within {timeout} s, and was killed")
        time.sleep(0.001)


# Runs made once more because Wine, loaded, failed to start a program: each
# said as it happens, and counted at the end.
MADE_AGAIN = []


def made_once_more(what):
    print(f"made once more, as Wine failed to start it: {what}", file=sys.stderr)
    MADE_AGAIN.append(what)


def popen(command, **options):
    """subprocess.Popen, but a Windows program that Wine failed to start, as its
    standard error shows, is started once more (see wine.py)."""
    process = subprocess.Popen(command, **options)
    if not WINDOWS or options.get("stderr") is not subprocess.PIPE or wait_until_begun(process, command[-1]):
        return process
    err = read_to_end(process.stderr.fileno())
    if failed_to_start(process.returncode, err):
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream:
                stream.close()
        made_once_more(f"{os.path.basename(command[-1])}: {err.decode(errors='replace').strip()}")
        return subprocess.Popen(command, **options)
    # It ended too soon to be seen begun: its standard error, as it was, for the test.
    again, into = os.pipe()
    os.write(into, err)
    os.close(into)
    process.stderr.close()
    process.stderr = os.fdopen(again, "rb")
    return process


def read_to_end(fd, timeout=20):
    """What a pipe holds until its writers are gone; at most timeout seconds."""
    seen = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if select.select([fd], [], [], max(deadline - time.monotonic(), 0))[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                return seen
            seen += chunk
    raise AssertionError(f"the pipe never ended; it held {seen!r}")


# Under an emulator a run takes up to five times as long.
SLOWDOWN = 5 if EMULATOR else 1


@contextlib.contextmanager
def started(args=(), seconds=60, **options):
    """kal started as subprocess.Popen starts it, given options. Should it not
    have ended within seconds (five times that under an emulator), it is killed,
    so that every read of its pipes ends, and the test fails, saying so. At the
    end its pipes are closed and it is reaped."""
    process = popen([*COMMAND, *args], **options)
    killed = threading.Event()

    def kill():
        killed.set()
        process.kill()

    timer = threading.Timer(seconds * SLOWDOWN, kill)
    timer.start()
    try:
        yield process
    finally:
        timer.cancel()
        if process.poll() is None:
            process.kill()
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream:
                with contextlib.suppress(BrokenPipeError):
                    stream.close()
        process.wait(timeout=60)
        if killed.is_set():
            raise AssertionError(f"kal never ended within {seconds * SLOWDOWN} s, and was killed")


# The wineserver that kal.exe's runs share with other trees and the user's own.
WINE_SERVER = Server() if WINDOWS and EMULATOR else None


def run(input=None, args=(), timeout=20, **options):
    """Runs kal on the bytes of input (or on options["stdin"]); hands back stdout, stderr and the ending."""
    if not MEMCHECK:
        done = subprocess.run([*COMMAND, *args], input=input, capture_output=True, timeout=timeout * SLOWDOWN, **options)
        if WINDOWS and failed_to_start(done.returncode, done.stderr):
            made_once_more(f"{os.path.basename(KAL)}: {done.stderr.decode(errors='replace').strip()}")
            done = subprocess.run([*COMMAND, *args], input=input, capture_output=True, timeout=timeout * SLOWDOWN,
                                  **options)
        if WINE_SERVER:
            WINE_SERVER.check()
        return own_lines(done.stdout), own_stderr(done.stderr), ending(done.returncode)
    with tempfile.TemporaryDirectory() as logs:
        command = ["valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=definite",
                   f"--log-file={logs}/memcheck.%p", KAL, *args]
        done = subprocess.run(command, input=input, capture_output=True, timeout=timeout * 10, **options)
        for name in os.listdir(logs):
            with open(os.path.join(logs, name)) as log:
                found = log.read()
            if found:
                raise AssertionError(f"memcheck:\n{found}")
    return done.stdout, done.stderr, ending(done.returncode)


def main():
    """unittest.main, but a run whose every test was skipped ends with one line
    "skipped: REASON", which ctest shows as Skipped."""
    import unittest
    if WINE_SERVER:
        WINE_SERVER.check()
    program = unittest.main(exit=False)
    result = program.result
    if MADE_AGAIN:
        print(f"{len(MADE_AGAIN)} runs made once more, as Wine failed to start them")
    if WINE_SERVER:
        try:
            WINE_SERVER.check()
        except AssertionError as stopped:
            print(stopped)
            sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun and result.wasSuccessful():
        print("skipped: " + "; ".join(sorted({reason for _, reason in result.skipped})))
    sys.exit(0 if result.wasSuccessful() else 1)

