"""The kal under test, for the whole-program tests: a Target, made once by
target() from the command line and handed to every test as self.target. It
says which program kal is, what runs it on its machine, how its end and its
line ends read there, and runs it: each run that Wine failed to start is made
once more, counted (retry.py).

Nothing is done on import, and nothing is kept here: a test program's main()
calls target(), then run_tests(target).
"""

import contextlib
import dataclasses
import os
import re
import resource
import select
import signal
import subprocess
import sys
import threading
import time

from tests.library import given, memcheck, screens
from tests.library.outcome import End, Outcome
from tests.library.retry import WINE_FAILED_TO_START, Retries, once_more
from tests.library.wine import WINE_RUN, Server, failed_to_start, wait_until_begun

# How a program that a test is given runs: the one word on it, for every usage.
HOW_IT_RUNS = ("a .exe runs under cmake/toolchains/wine-run, a program for another processor under its build "
               "tree's emulator, unless KAL_EMULATOR names another emulator (its words separated by |; empty for "
               "none)")
# The one reader of a build tree's emulator, which the release asks too.
EMULATOR_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "emulator")
# Under an emulator (qemu-user, Wine) a run takes up to five times as long:
# every bound on a run, and the storm's waits, scale by it.
EMULATED_SLOWDOWN = 5

# Wine turns a SIGINT sent to its process into Ctrl-C, on a thread of its
# own; Windows itself sends none of the other three from outside.
SENT_ON_WINDOWS = "Windows sends no signal from outside but Ctrl-C"


def aborted(windows):
    """How a run that abort() ends reads: SIGABRT, or on Windows status 3."""
    return End.exit(3) if windows else End.signal(signal.SIGABRT)


def signal_lines(windows):
    """Each handled signal's line on standard error, and the end it brings."""
    return {number: (line, aborted(windows) if number in screens.ABORTING else screens.EXITED_1)
            for number, line in screens.SIGNAL_TEXTS.items()}


def as_written(text, windows):
    """A text (str or bytes) as the bytes kal writes it: each line end CR LF on
    Windows, whose text mode kal.exe keeps to, LF elsewhere. The one place of that rule."""
    data = text.encode() if isinstance(text, str) else text
    return data.replace(b"\n", b"\r\n") if windows else data


def signal_lines_as_written(windows):
    """Each handled signal's line as the bytes kal writes, and the end it brings."""
    return {number: (as_written(line, windows), end) for number, (line, end) in signal_lines(windows).items()}


@dataclasses.dataclass(frozen=True)
class Target:
    """The kal under test, and how it runs here."""
    path: str  # the program, an absolute path
    emulator: tuple  # the words that run it on this machine, () when it runs natively
    helper: str | None = None  # the helper program a test was given besides, an absolute path
    memcheck: bool = False  # every run() goes through valgrind's memcheck
    # The wineserver that kal.exe's runs share with other trees and the user's own.
    wine_server: Server | None = None
    retries: Retries = dataclasses.field(default_factory=Retries)
    core_hard_limit: int | None = None  # the hard limit on core files, kept for the tests of core files

    @property
    def command(self):
        return [*self.emulator, self.path]

    @property
    def windows(self):
        """kal.exe, run under Wine: each line end written as CR LF."""
        return self.path.lower().endswith(".exe")

    @property
    def aborted(self):
        return aborted(self.windows)

    @property
    def signal_lines(self):
        return signal_lines(self.windows)

    @property
    def slowdown(self):
        return EMULATED_SLOWDOWN if self.emulator else 1

    def as_written(self, text):
        return as_written(text, self.windows)

    def signal_lines_as_written(self):
        return signal_lines_as_written(self.windows)

    def sent_from_outside(self):
        """The signals a test can send kal from outside, each with its line and its end."""
        return {number: seen for number, seen in self.signal_lines.items()
                if not self.windows or number == signal.SIGINT}

    def own_lines(self, data):
        """kal's output with its line ends as the screens write them: on Windows
        every line end must be CR LF, and then reads as LF."""
        if not self.windows:
            return data
        text = data.decode() if isinstance(data, bytes) else data
        bare = re.search(r"(?<!\r)\n|\r(?!\n)", text)
        if bare:
            raise AssertionError(f"a line end that is not CR LF at {bare.start()}: {text!r}")
        text = text.replace("\r\n", "\n")
        return text.encode() if isinstance(data, bytes) else text

    def own_stderr(self, err):
        """kal's standard error without qemu's own note on the signal that ended the target."""
        if not self.emulator:
            return err
        if self.windows:
            return self.own_lines(err)
        text = err.decode() if isinstance(err, bytes) else err
        text = re.sub(r"qemu: uncaught target signal \d+ \([^)]*\) - (core dumped|terminating)\n?\Z", "", text)
        return text.encode() if isinstance(err, bytes) else text

    def popen(self, command, **options):
        return popen(command, self.retries, self.windows, **options)

    def complete(self, command, before=None, **options):
        return complete(command, self.retries, before, **options)

    @contextlib.contextmanager
    def started(self, args=(), seconds=60, **options):
        """kal started as subprocess.Popen starts it, given options. Should it not
        have ended within seconds (times the slowdown), it is killed, so that
        every read of its pipes ends, and the test fails, saying so. At the end
        its pipes are closed and it is reaped."""
        process = self.popen([*self.command, *args], **options)
        killed = threading.Event()

        def kill():
            killed.set()
            process.kill()

        timer = threading.Timer(seconds * self.slowdown, kill)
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
                raise AssertionError(f"kal never ended within {seconds * self.slowdown} s, and was killed")

    def run(self, input=None, args=(), timeout=20, **options):
        """Runs kal on the bytes of input (or on options["stdin"]): its Outcome."""
        if self.memcheck:
            done = memcheck.run([self.path, *args], input=input, timeout=timeout * 10, **options)
            return Outcome(done.stdout, done.stderr, End.of_returncode(done.returncode))
        out, err, end = self.run_command(self.command + list(args), input=input, timeout=timeout, **options)
        return Outcome(self.own_lines(out), self.own_stderr(err), end)

    def run_command(self, command, input=None, timeout=20, **options):
        """Runs command, kal or another program run as kal is (under the
        emulator), on the bytes of input. Its Outcome, the streams as they are."""
        done = self.complete(command, input=input, capture_output=True, timeout=timeout * self.slowdown,
                             **options)
        self.check_server()
        return Outcome(done.stdout, done.stderr, End.of_returncode(done.returncode))

    def check_server(self):
        if self.wine_server:
            self.wine_server.check()


def target(about=None, helper=None, options=None, tests=True):
    """The Target that the command line names, read as a tool reads it: --help
    says how the program is run; no path, or a path that is no program, is a
    clear error and status 2. helper, (NAME, what it is), takes a helper
    program named next; options(parser) adds a program's own options, which
    come back beside the Target; a program that runs no unittest (not tests)
    takes nothing else. Readies this process to run kal, too."""
    parser = given.parser(about, ("KAL", *helper[:1]) if helper else ("KAL",),
                          tail=given.UNITTEST_TAIL if tests else "")
    parser.add_argument("kal", metavar="KAL", nargs="?", help=f"the kal to test: {HOW_IT_RUNS}")
    if helper:
        parser.add_argument("helper", metavar=helper[0], nargs="?", help=helper[1])
    if options:
        options(parser)
    arguments = given.read(parser, tests)
    if arguments.kal is None:
        parser.error("which kal to test is missing")
    if not os.path.isfile(arguments.kal) or not os.access(arguments.kal, os.X_OK):
        print(f"{parser.prog}: {arguments.kal}: no program there to test", file=sys.stderr)
        sys.exit(2)
    if helper and not (arguments.helper and os.path.isfile(arguments.helper)):
        parser.error(f"no {helper[0]} there: {arguments.helper}" if arguments.helper else
                     f"which {helper[0]} to use is missing")
    path = os.path.abspath(arguments.kal)
    if "KAL_EMULATOR" in os.environ:
        emulator = [word for word in os.environ["KAL_EMULATOR"].split("|") if word]
    else:
        emulator = emulator_for(path)
    made = Target(path=path, emulator=tuple(emulator),
                  helper=os.path.abspath(arguments.helper) if helper else None,
                  memcheck=bool(os.environ.get("KAL_MEMCHECK")),
                  wine_server=Server() if path.lower().endswith(".exe") and emulator else None,
                  core_hard_limit=ready_process())
    return (made, arguments) if options else made


def ready_process():
    """Readies this process to run kal: SIGINT at its default (a shell runs
    background jobs with it ignored, and kal keeps an ignored SIGINT ignored),
    and no core files from the runs that end through abort. The hard limit on
    core files, which stays, for the tests of core files themselves."""
    signal.signal(signal.SIGINT, signal.default_int_handler)
    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))
    return hard


def cores():
    """How many cores this process may run on, as taskset leaves it: what its workers share."""
    return len(os.sched_getaffinity(0))


def c_locale():
    """The environment for a tool whose output a test reads: its words the C
    locale's, whatever the user's (readelf, say, speaks French under LC_ALL=fr_FR.UTF-8)."""
    return {**os.environ, "LC_ALL": "C"}


def elf_machine(path):
    """An ELF program's class (1 for 32-bit) and machine number, or None."""
    with open(path, "rb") as program:
        header = program.read(20)
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    return header[4], int.from_bytes(header[18:20], "big" if header[5] == 2 else "little")


def emulator_for(path):
    """What runs the program at path here, where KAL_EMULATOR names nothing: wine-run
    for a .exe, and for a program in a build tree, the emulator that tools/emulator
    reads of it (qemu-user, or the target's own loader: cmake/machines.txt says, for
    each machine). An emulator runs kal in its own process, so kal's pid is the one that
    signals reach."""
    if path.lower().endswith(".exe"):
        return [WINE_RUN]
    folder = os.path.dirname(path)
    while not os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
        if os.path.dirname(folder) == folder:
            return []  # in no build tree
        folder = os.path.dirname(folder)
    return subprocess.run([EMULATOR_READER, folder], capture_output=True, text=True, check=True,
                          timeout=60).stdout.splitlines()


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


def start_failure(command, status, err):
    """(the reason, what) to make a run of command once more, which ended with
    status and standard error err, when Wine failed to start it (see wine.py);
    None when it did not."""
    if err is None or not failed_to_start(status, err):
        return None
    what = " ".join(os.path.basename(word) for word in command if word != WINE_RUN)
    return WINE_FAILED_TO_START, f"{what}: {err.decode(errors='replace').strip()}"


def popen(command, retries, windows, **options):
    """subprocess.Popen, but a Windows program that Wine failed to start, as its
    standard error shows, is started once more (see wine.py), counted in retries."""
    if not windows or options.get("stderr") is not subprocess.PIPE:
        return subprocess.Popen(command, **options)

    def attempt():
        """The process, and its standard error if it ended before it was seen begun."""
        process = subprocess.Popen(command, **options)
        return process, None if wait_until_begun(process, command[-1]) else read_to_end(process.stderr.fileno())

    def failure(started):
        process, err = started
        failed = start_failure(command, process.returncode, err)
        if failed:
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream:
                    stream.close()
        return failed

    process, err = once_more(attempt, failure, retries)
    if err is None:
        return process
    # It ended too soon to be seen begun: its standard error, as it was, for the test.
    shown, into = os.pipe()
    os.write(into, err)
    os.close(into)
    process.stderr.close()
    process.stderr = os.fdopen(shown, "rb")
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


def complete(command, retries, before=None, **options):
    """subprocess.run(command, **options), made once more, counted in retries,
    when Wine failed to start it; before() is called ahead of each attempt (to
    rewind a file the command reads, say). Only a standard error that the run
    captures can show that Wine failed to start it."""
    def attempt():
        if before:
            before()
        return subprocess.run(command, **options)

    return once_more(attempt, lambda done: start_failure(command, done.returncode, done.stderr), retries)


def run_tests(target, **more):
    """unittest.main on what sys.argv holds, each test given the target as
    self.target (and more, each by its name); then the exit. A run whose every
    test was skipped ends with one line "skipped: REASON", which ctest shows
    as Skipped; the retries made are said last."""
    target.check_server()
    result = given.run_tests(target=target, **more)
    print(target.retries.summary())
    if target.wine_server:
        try:
            target.wine_server.check()
        except AssertionError as stopped:
            print(stopped)
            sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun and result.wasSuccessful():
        print("skipped: " + "; ".join(sorted({reason for _, reason in result.skipped})))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    print("usage: imported by the test programs of tests/program and tests/faults; it tests nothing itself")
