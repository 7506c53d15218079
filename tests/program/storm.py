# SPDX-License-Identifier: MIT
"""Signal storms: kal run many times, each sent one signal at a random instant.

Standard output is a pipe, read slowly. The signal comes after the day prompt
has shown (when the handlers stand), at random while the answers are worked
through, the lines are written, or the closing pause waits. Every run must end
with exactly the signal's line on standard error and the signal's end, and
with standard output a prefix of the dialogue that stops at a whole write: no
finished line lost, none doubled.

kal.exe is sent SIGINT alone, which Wine turns into Windows' Ctrl-C: a new
thread at the console's control routine, while the main thread runs on. Half
its runs are sent a second Ctrl-C a few hundred microseconds after the first,
and still show one line and end once.

    storm.py KAL [--runs N]
"""

import fcntl
import os
import random
import select
import signal
import subprocess
import sys
import time

from tests.library import kal, rule
from tests.library.outcome import End, Outcome
from tests.library.rule import Allowance
from tests.library.screens import WORKED_EXAMPLE_ANSWERS, WORKED_EXAMPLE_OUTPUT

ANSWERS = WORKED_EXAMPLE_ANSWERS.encode()


def dialogue(target):
    """The worked example as kal writes it on its machine."""
    return target.as_written(WORKED_EXAMPLE_OUTPUT)


def signals(target):
    """Each signal sent, its line as kal writes it and its end."""
    written = target.signal_lines_as_written()
    return {number: written[number] for number in target.sent_from_outside()}


PIPE_SIZE = 4096  # a page, the least a pipe holds


# Bounds on the waits of a run: for its first prompt, and for its end once
# signalled. kal.exe under a loaded Wine may take seconds to start.
PROMPT_SECONDS = 60
END_SECONDS = 20


class EndedEarly(Exception):
    """kal ended, or never prompted, before its first prompt: (what, seen, stderr, end)."""


def read_slowly(read_end, child, deadline):
    """All of a pipe and of kal's standard error, the pipe a little at a time,
    until both end. A run that the signal did not end waits at the pause for
    ever: it is killed at the deadline, and then given a little longer."""
    seen, err = b"", b""
    streams = {read_end: 64, child.stderr.fileno(): 65536}
    killed = False
    while streams:
        if time.monotonic() > deadline:
            if killed:
                raise AssertionError(f"the pipes never ended after kal was killed; saw {seen[-60:]!r}, stderr {err!r}")
            child.kill()
            killed, deadline = True, time.monotonic() + END_SECONDS
        for fd in select.select(list(streams), [], [], 0.05)[0]:
            chunk = os.read(fd, streams[fd])
            if not chunk:
                del streams[fd]
            elif fd == read_end:
                seen += chunk
                time.sleep(0.0002)
            else:
                err += chunk
    return seen, err


def wait_for_prompt(read_end, child, prompt):
    """The bytes up to the first prompt, read from a pipe whose write end is
    still held here: its end says nothing, kal's own end does."""
    seen = b""
    deadline = time.monotonic() + PROMPT_SECONDS
    while len(seen) < len(prompt):
        if select.select([read_end], [], [], 0.05)[0]:
            seen += os.read(read_end, 65536)
            continue
        if child.poll() is not None or time.monotonic() > deadline:
            what = "kal ended before its first prompt" if child.poll() is not None else \
                f"no prompt within {PROMPT_SECONDS} s"
            child.kill()
            _, err = child.communicate(timeout=END_SECONDS)
            raise EndedEarly(what, seen, err, End.of_returncode(child.returncode))
    return seen


def busy_wait(seconds):
    until = time.perf_counter() + seconds
    while time.perf_counter() < until:
        pass


def give(child, answers):
    try:
        child.stdin.write(answers)
        child.stdin.flush()
    except BrokenPipeError:
        pass  # kal has ended already


def one_run(target, rng, number, twice, expected):
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
    child = target.popen(target.command, stdin=subprocess.PIPE, stdout=write_end, stderr=subprocess.PIPE)
    close_later = write_end
    try:
        seen = wait_for_prompt(read_end, child, expected[:expected.index(b">") + 1])
        # kal.exe's writes find the pipe full after a random count of bytes, and
        # wait there until the reader has taken the filler.
        filler = PIPE_SIZE - rng.randrange(len(expected)) if target.windows else 0
        os.write(write_end, b"#" * filler)
        os.close(write_end)
        close_later = None
        # A random instant: up to about the time the rest of the run takes. Wine
        # takes some milliseconds to start a Ctrl-C's thread, so kal.exe's may be
        # sent before the answers.
        wait = rng.choice((0, rng.uniform(0, 50e-6), rng.uniform(0, 400e-6), rng.uniform(0, 2e-3)))
        early = target.windows and rng.random() < 0.5
        if not early:
            give(child, ANSWERS)
            busy_wait(wait * target.slowdown)
        child.send_signal(number)
        if twice:
            busy_wait(rng.choice((0, rng.uniform(0, 100e-6), rng.uniform(100e-6, 500e-6))))
            child.send_signal(number)
        if early:
            busy_wait(rng.uniform(0, 5e-3))
            give(child, ANSWERS)
        if filler:
            busy_wait(rng.uniform(0, 5e-3))
        out, err = read_slowly(read_end, child, time.monotonic() + END_SECONDS)
        child.wait(timeout=END_SECONDS)
        return Outcome(seen + out[filler:], err, End.of_returncode(child.returncode))
    finally:
        if close_later is not None:
            os.close(close_later)
        os.close(read_end)
        if child.poll() is None:
            child.kill()
            child.wait(timeout=END_SECONDS)
        child.stderr.close()
        try:
            child.stdin.close()
        except BrokenPipeError:
            pass


def storm_options(parser):
    """The storm's own option: the runs to make."""
    parser.add_argument("--runs", type=int, default=1000, metavar="N",
                        help="N runs (1000), however long they take: only ctest's timeout bounds them, "
                             "against a run that hangs")


class StormEnded(Exception):
    """A run that ends the storm: the wineserver was stopped, or kal ended before its prompt."""


def judged_run(target, rng, name, number, twice, allowance):
    """One run of the storm, judged by the rule against its allowance: its
    stdout, and what went wrong with it (None for nothing)."""
    server = target.wine_server
    try:
        try:
            got = one_run(target, rng, number, twice, allowance.stdout)
        except EndedEarly as early:
            what, seen, early_err, early_end = early.args
            if server:
                server.check(settle=2)
            raise AssertionError(f"{name}: {what}: {early_end}, stderr {early_err!r}, stdout {seen!r}") from None
        if not target.windows:
            got = got._replace(stderr=target.own_stderr(got.stderr))  # qemu's note off; CR LF compared as they are
        held = rule.holds(got, [allowance])
        if server:
            # The wineserver that every run of kal.exe shares with other trees
            # and the user's own runs: stopped from outside, it takes the run in
            # flight with it.
            server.check(settle=0 if held else 2)
    except AssertionError as failed:
        raise StormEnded(str(failed)) from None
    if held:
        return got.stdout, None
    whole = len(got.stdout) in allowance.lengths and allowance.stdout.startswith(got.stdout)
    return got.stdout, (f"{name}: stderr {got.stderr!r}, {got.end}, stdout {len(got.stdout)} bytes"
                        f"{'' if whole else ' NOT a whole-write prefix'}: {got.stdout[-60:]!r}")


def main():
    target, options = kal.target(options=storm_options, tests=False)
    rng = random.Random(os.environ.get("STORM_SEED", "kal"))
    expected = dialogue(target)
    # Every run must end with exactly the signal's line and its end, and stop
    # at a whole write of the dialogue.
    allowances = {number: Allowance(expected, rule.whole_writes(expected), line, end)
                  for number, (line, end) in signals(target).items()}
    failures = 0
    stops = {}
    done = 0
    for done in range(1, options.runs + 1):
        number = rng.choice(list(allowances))
        twice = target.windows and rng.random() < 0.5
        name = f"run {done}, {signal.Signals(number).name}{' twice' if twice else ''}"
        try:
            out, wrong = judged_run(target, rng, name, number, twice, allowances[number])
        except StormEnded as ended:
            print(ended)
            print(f"the storm ends at run {done}")
            return 1
        if wrong:
            failures += 1
            print(wrong)
        stops[len(out)] = stops.get(len(out), 0) + 1
    print(f"{done} runs, {failures} failed; stdout stopped at byte counts {dict(sorted(stops.items()))}")
    print(target.retries.summary())
    print(f"{done - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
