# SPDX-License-Identifier: MIT
"""The kal under test, for the whole-program tests: which program it is, the
emulator it runs under, how a test runs it, and how its end and its line
ends read on its machine.

Nothing is done on import. A test program's main() hands its arguments to
take(), then calls run_tests(); until then the names below that depend on
the program are None.
"""

import contextlib
import os
import re
import resource
import select
import signal
import subprocess
import sys
import textwrap
import threading
import time
import unittest

from tests.library.given import arguments
from tests.library import memcheck, screens
from tests.library.wine import WINE_RUN, Server, failed_to_start, wait_until_begun

PATH = None  # the program, an absolute path
EMULATOR = None  # the words that run it on this machine, [] when it runs natively
COMMAND = None  # EMULATOR and PATH
WINDOWS = None  # kal.exe, run under Wine: each line end written as CR LF
ABORTED = None  # how a run that abort() ends reads: SIGABRT, or Windows' status 3
SIGNAL_LINES = None  # each handled signal's line on standard error, and the end it brings
SLOWDOWN = 1  # under an emulator a run takes up to five times as long
CORE_HARD_LIMIT = None  # the hard limit on core files, kept for the tests of core files
WINE_SERVER = None  # the wineserver that kal.exe's runs share with other trees and the user's own
MEMCHECK = False  # with KAL_MEMCHECK set, every run() goes through valgrind's memcheck

# Runs made once more because Wine, loaded, failed to start a program: each
# said as it happens, and counted at the end.
MADE_AGAIN = []

# How a program that a test is given runs: the one word on it, for every usage.
HOW_IT_RUNS = ("a .exe runs under cmake/toolchains/wine-run, a program for another processor under its build "
               "tree's emulator, unless KAL_EMULATOR names another emulator (its words separated by |; empty for "
               "none)")
TEST_ARGUMENT = ("TEST", "a test by its name, as Class.test_name; all of them without one")


def usage(synopsis, *arguments):
    """A program's usage: the synopsis line, then each (NAME, what it is), wrapped beneath it."""
    width = max(len(name) for name, _ in arguments) + 4
    lines = [f"usage: {synopsis}"]
    for name, what in arguments:
        wrapped = textwrap.wrap(what, 92 - width)
        lines += [f"  {name:<{width - 2}}{wrapped[0]}"] + [" " * width + line for line in wrapped[1:]]
    return "\n".join(lines)


DEFAULT_USAGE = usage("{name} KAL [TEST...] [unittest's options]", ("KAL", f"the kal to test: {HOW_IT_RUNS}"),
                      TEST_ARGUMENT)


def take(usage=None, about=None, helper=False):
    """The program to test, taken off sys.argv[1] as a tool takes it: usage and
    about on --help, and a clear error for no path or a path that is no program.
    Hands back the program's absolute path, or with helper, the absolute path of
    the helper program named next (None when none is). sys.argv keeps the rest."""
    name = os.path.basename(sys.argv[0])
    [path, *helper_path] = arguments(1, optional=(os.path.isfile,) if helper else (),
                                     usage=usage or DEFAULT_USAGE.format(name=name), about=about or "",
                                     missing="which kal to test is missing")
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        print(f"{name}: {path}: no program there to test", file=sys.stderr)
        sys.exit(2)
    use(os.path.abspath(path))
    ready_process()
    if helper:
        return os.path.abspath(helper_path[0]) if helper_path[0] else None
    return PATH


def use(path):
    """Makes path the program under test: what runs it, and how its runs read."""
    global PATH, EMULATOR, COMMAND, WINDOWS, ABORTED, SIGNAL_LINES, SLOWDOWN, WINE_SERVER, MEMCHECK
    PATH = path
    if "KAL_EMULATOR" in os.environ:
        EMULATOR = [word for word in os.environ["KAL_EMULATOR"].split("|") if word]
    else:
        EMULATOR = emulator_for(PATH)
    COMMAND = [*EMULATOR, PATH]
    WINDOWS = PATH.lower().endswith(".exe")
    ABORTED = aborted(WINDOWS)
    SIGNAL_LINES = signal_lines(WINDOWS)
    SLOWDOWN = 5 if EMULATOR else 1
    MEMCHECK = bool(os.environ.get("KAL_MEMCHECK"))
    WINE_SERVER = Server() if WINDOWS and EMULATOR else None


def ready_process():
    """Readies this process to run kal: SIGINT at its default (a shell runs
    background jobs with it ignored, and kal keeps an ignored SIGINT ignored),
    and no core files from the runs that end through abort."""
    global CORE_HARD_LIMIT
    signal.signal(signal.SIGINT, signal.default_int_handler)
    # The hard limit stays, for the tests of core files themselves.
    CORE_HARD_LIMIT = resource.getrlimit(resource.RLIMIT_CORE)[1]
    resource.setrlimit(resource.RLIMIT_CORE, (0, CORE_HARD_LIMIT))


def aborted(windows):
    """How a run that abort() ends reads: SIGABRT, or on Windows status 3."""
    return ("exit", 3) if windows else ("signal", signal.SIGABRT)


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


# Wine turns a SIGINT sent to its process into Ctrl-C, on a thread of its
# own; Windows itself sends none of the other three from outside.
SENT_ON_WINDOWS = "Windows sends no signal from outside but Ctrl-C"


def sent_from_outside():
    """The signals a test can send kal from outside, each with its line and its end."""
    return {number: seen for number, seen in SIGNAL_LINES.items() if not WINDOWS or number == signal.SIGINT}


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
    for a .exe, and for a program in a build tree, the emulator its CMakeCache.txt
    keeps (qemu-user, or the target's own loader: cmake/machines.txt says, for each
    machine). An emulator runs kal in its own process, so kal's pid is the one that
    signals reach."""
    if path.lower().endswith(".exe"):
        return [WINE_RUN]
    folder = os.path.dirname(path)
    while not os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
        if os.path.dirname(folder) == folder:
            return []  # in no build tree
        folder = os.path.dirname(folder)
    with open(os.path.join(folder, "CMakeCache.txt")) as cache:
        kept = re.search(r"^CMAKE_CROSSCOMPILING_EMULATOR:\w+=(.*)$", cache.read(), re.M)
    return [word for word in kept.group(1).split(";") if word] if kept else []


def skip_unless(condition, reason):
    """unittest.skipUnless for a class or a test, the condition asked as each test
    begins: the program under test is known only once main() has run."""
    def decorate(thing):
        if isinstance(thing, type):
            for name in [name for name in vars(thing) if name.startswith("test")]:
                setattr(thing, name, decorate(getattr(thing, name)))
            return thing

        def test(self, *args, **kwargs):
            if not condition():
                raise unittest.SkipTest(reason)
            return thing(self, *args, **kwargs)
        test.__name__, test.__qualname__, test.__doc__ = thing.__name__, thing.__qualname__, thing.__doc__
        return test
    return decorate


def skip_if(condition, reason):
    return skip_unless(lambda: not condition(), reason)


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


def end_of(returncode):
    """How a run ended, given its return code: ("exit", STATUS) or ("signal", NUMBER)."""
    return ("signal", -returncode) if returncode < 0 else ("exit", returncode)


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


def made_once_more(what):
    print(f"made once more, as Wine failed to start it: {what}", file=sys.stderr)
    MADE_AGAIN.append(what)


def start_failure(command, status, err):
    """What to say of a run of command that ended with status and standard error
    err, when Wine failed to start it (see wine.py); None when it did not."""
    if err is None or not failed_to_start(status, err):
        return None
    what = " ".join(os.path.basename(word) for word in command[len(EMULATOR or []):])
    return f"{what}: {err.decode(errors='replace').strip()}"


def again(attempt, not_started):
    """The one retry of every run of a Windows program: attempt() once, and once
    more, said, when not_started(what it gave) names what shows that Wine failed
    to start the program (see wine.py); the second attempt's is the result."""
    result = attempt()
    said = not_started(result)
    if said:
        made_once_more(said)
        result = attempt()
    return result


def popen(command, **options):
    """subprocess.Popen, but a Windows program that Wine failed to start, as its
    standard error shows, is started once more (see wine.py)."""
    if not WINDOWS or options.get("stderr") is not subprocess.PIPE:
        return subprocess.Popen(command, **options)

    def attempt():
        """The process, and its standard error if it ended before it was seen begun."""
        process = subprocess.Popen(command, **options)
        return process, None if wait_until_begun(process, command[-1]) else read_to_end(process.stderr.fileno())

    def not_started(started):
        process, err = started
        said = start_failure(command, process.returncode, err)
        if said:
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream:
                    stream.close()
        return said

    process, err = again(attempt, not_started)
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


def run(input=None, args=(), timeout=20, **options):
    """Runs kal on the bytes of input (or on options["stdin"]); hands back stdout, stderr and the end."""
    if MEMCHECK:
        done = memcheck.run([PATH, *args], input=input, timeout=timeout * 10, **options)
        return done.stdout, done.stderr, end_of(done.returncode)
    out, err, end = run_command(COMMAND + list(args), input=input, timeout=timeout, **options)
    return own_lines(out), own_stderr(err), end


def run_command(command, input=None, timeout=20, **options):
    """Runs command, kal or another program run as kal is (under EMULATOR), on
    the bytes of input; a run that Wine failed to start is made once more.
    Hands back its stdout and stderr as they are, and its end."""
    done = complete(command, input=input, capture_output=True, timeout=timeout * SLOWDOWN, **options)
    if WINE_SERVER:
        WINE_SERVER.check()
    return done.stdout, done.stderr, end_of(done.returncode)


def complete(command, before=None, **options):
    """subprocess.run(command, **options) through again(), before() called ahead
    of each attempt (to rewind a file the command reads, say). Only a standard
    error that the run captures can show that Wine failed to start it."""
    def attempt():
        if before:
            before()
        return subprocess.run(command, **options)

    return again(attempt, lambda done: start_failure(command, done.returncode, done.stderr))


def say_made_again():
    """How many runs were made once more, where any were."""
    if MADE_AGAIN:
        print(f"{len(MADE_AGAIN)} runs made once more, as Wine failed to start them")


def run_tests():
    """unittest.main on what sys.argv holds, but a run whose every test was skipped
    ends with one line "skipped: REASON", which ctest shows as Skipped."""
    if WINE_SERVER:
        WINE_SERVER.check()
    program = unittest.main(module="__main__", exit=False)
    result = program.result
    say_made_again()
    if WINE_SERVER:
        try:
            WINE_SERVER.check()
        except AssertionError as stopped:
            print(stopped)
            sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun and result.wasSuccessful():
        print("skipped: " + "; ".join(sorted({reason for _, reason in result.skipped})))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    print("usage: imported by the test programs of tests/program and tests/faults; it tests nothing itself")
