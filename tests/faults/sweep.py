# SPDX-License-Identifier: MIT
"""A fault at every system call of kal, one run for each.

For each run of the table and each kind of standard output (a pipe, a regular
file, a pseudo-terminal), the tracer lists kal's calls in a normal run; then,
at each call in turn, it sends each signal as another process does (kill's
SI_USER, tgkill's SI_TKILL, sigqueue's SI_QUEUE) and as the kernel does
(SI_KERNEL), at the call's entry and as it returns;
makes reads of standard input fail or come short; and makes writes fail, come
short or find the descriptor full. Each run's outcome (its standard output,
standard error and end) is checked against what kal must do, worked out from
the screens and the rules below, never from kal:

- a signal ends the run with its one line and its end; standard output
  holds all that the dialogue had shown by then, in whole lines and prompts,
  nothing missing and nothing twice; once the run's own ending has begun
  (the report, or the exit itself), that ending's outcome may stand instead;
- an interrupted call, a full descriptor and a short transfer leave no trace;
- a failed read is the end of the input there;
- a failed write loses its own bytes; a run that would end with status 0
  then says on standard error why standard output lost them, and ends with
  status 1, unless the reason is a reader that has gone (EPIPE).

    sweep.py TRACER KAL
"""

import concurrent.futures
import errno
import itertools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from tests.library.given import arguments
from tests.library import kal, runs
from tests.library.screens import EXITED_0, EXITED_1, lost_output
from tests.faults.tally import Tally


TRACER = None  # tracer.c, built, and the kal to test: from the command line
KAL = None

SYS_READ, SYS_WRITE, SYS_RT_SIGACTION, SYS_RT_SIGPROCMASK, SYS_EXIT_GROUP = 0, 1, 13, 14, 231

ABORTED = kal.aborted(windows=False)
# Every row of the table, with its end here.
RUNS = [(run.faults.name, run.stdin, run.stdout, run.stderr, runs.end(run, ABORTED)) for run in runs.RUNS if run.faults]
KINDS = ["pipe", "file", "pty"]
# "streams": only the reads and writes of the standard streams, for builds
# whose own ending adds calls of its own (gcov writing out its counts).
ONLY_STREAMS = os.environ.get("KAL_SWEEP_SCOPE") == "streams"

# Each signal's line, as the bytes the tracer hands back, and its end.
SIGNAL_LINES = kal.signal_lines_as_written(windows=False)
LEAVE_NO_TRACE = {"error:%d" % errno.EINTR: "EINTR", "error:%d" % errno.EAGAIN: "EAGAIN", "short": "short"}
# Any error of a write drops its text; none is tried again for ever. So
# does a write that takes nothing and says no more, even when errno still
# holds the EINTR or EAGAIN of the attempt before it: no room, as ENOSPC.
# Each with the errno whose words standard error gives at the normal end;
# none for EPIPE, a reader that has gone.
WRITE_FAILURES = {"error:%d" % e: (errno.errorcode[e], None if e == errno.EPIPE else e)
                  for e in (errno.EIO, errno.ENOSPC, errno.EPIPE, errno.EPERM, errno.EBADF, errno.EINVAL,
                            errno.EFBIG, errno.EDQUOT)}
WRITE_FAILURES.update({"zero": ("returns 0", errno.ENOSPC),
                       "zero:%d" % errno.EINTR: ("returns 0 after EINTR", errno.ENOSPC),
                       "zero:%d" % errno.EAGAIN: ("returns 0 after EAGAIN", errno.ENOSPC)})
# A write that fails, and every write after it to the same stream: a full
# disk, a reader gone for good.
FAILING_FROM_HERE = {"from:%d" % e: (errno.errorcode[e] + " from here on", None if e == errno.EPIPE else e)
                     for e in (errno.ENOSPC, errno.EIO, errno.EBADF, errno.EPIPE)}
# The handlers go in in this order: a signal that comes as one goes in finds
# those before it in place.
HANDLER_ORDER = [signal.SIGFPE, signal.SIGABRT, signal.SIGINT, signal.SIGTERM]
# Who sends the signals: kill() (SI_USER), tgkill() (SI_TKILL, as raise()
# does) and sigqueue() (SI_QUEUE) are processes; the kernel is SI_KERNEL.
SENDERS = {"kill": "sent", "tkill": "sent by tgkill", "queue": "sent by sigqueue", "kernel": "by the kernel"}

_scratch = None  # made by main(), and removed when the sweep is over
_names = itertools.count()


def run_traced(stdin, kind, index=-1, action="none"):
    """kal under the tracer: (stdout, stderr, end, calls); calls are [nr, arg0, count, ret]."""
    n = next(_names)
    paths = [os.path.join(_scratch, f"{n}.{part}") for part in ("in", "out", "err")]
    with open(paths[0], "wb") as f:
        f.write(stdin)
    done = subprocess.run([TRACER, paths[0], kind, paths[1], paths[2], str(index), action, KAL],
                          capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError(done.stderr.strip() or f"the tracer ended with status {done.returncode}")
    calls, end = [], None
    for line in done.stdout.splitlines():
        word, *rest = line.split()
        if word == "call":
            calls.append([int(rest[1]), int(rest[2]), int(rest[3]), None])
        elif word == "ret":
            calls[int(rest[0])][3] = int(rest[1])
        elif word == "exit":
            end = ("exit", int(rest[0]))
        elif word == "signal":
            end = ("signal", int(rest[0]))
        else:
            end = ("timeout",)
    outputs = []
    for path in paths[1:]:
        with open(path, "rb") as f:
            outputs.append(f.read())
    for path in paths:
        os.unlink(path)
    return outputs[0], outputs[1], end, calls


def lines_of(data):
    return data.splitlines(keepends=True)


def is_read(call):
    return call[0] == SYS_READ and call[1] == 0


def is_write(call, fd):
    return call[0] == SYS_WRITE and call[1] == fd


class NormalCalls:
    """A run without faults, and what follows from it for each call."""

    def __init__(self, row, kind, shown_before_read):
        name, self.stdin, stdout, stderr, end = row
        self.stdout, self.stderr, self.end, self.calls = run_traced(self.stdin, kind)
        self.row = (stdout.encode(), stderr.encode(), end)
        self.installed = {c[1]: i for i, c in reversed(list(enumerate(self.calls))) if c[0] == SYS_RT_SIGACTION}
        order = sorted(HANDLER_ORDER, key=lambda number: self.installed[number])
        if order != HANDLER_ORDER:
            raise AssertionError(f"handlers installed in the order {[signal.Signals(n).name for n in order]}")
        self.reads = [i for i, c in enumerate(self.calls) if is_read(c)]
        self.shown_before_read = shown_before_read  # from the terminal: the r-th read saw so many bytes shown
        # The run's own ending begins at the report, which blocks the signals
        # first, or at the exit itself, which no signal can stop.
        ending_calls = [SYS_RT_SIGPROCMASK] if self.end != EXITED_0 else [SYS_EXIT_GROUP]
        self.ending = next(i for i, c in enumerate(self.calls) if i > self.reads[-1] and c[0] in ending_calls)

    def outcome(self):
        return self.stdout, self.stderr, self.end

    def written_through(self, k, fd=1):
        return sum(c[3] for c in self.calls[:k + 1] if is_write(c, fd) and c[3] > 0)

    def shown(self, k):
        """Bytes of standard output that the dialogue has shown when call k is made."""
        r = sum(1 for i in self.reads if i <= k)
        return max(self.written_through(k), self.shown_before_read[r - 1] if r else 0)

    def fed_before(self, k):
        """The input lines that reads before call k took."""
        taken = sum(1 for i in self.reads if i < k and self.calls[i][3] > 0)
        return b"".join(lines_of(self.stdin)[:taken])


def shown_before_each_read(terminal):
    """On a terminal each line goes out as it is made: what was shown before each read."""
    shown, out = [], 0
    for c in terminal.calls:
        if is_read(c):
            shown.append(out)
        elif is_write(c, 1):
            out += c[3]
    return shown


def lost_write(outcome, fd, lost, told):
    """A run's outcome once its writes to fd have lost the bytes of the slice
    lost: standard error's own failures change nothing more; standard
    output's, when told, turn a normal end into the line and status 1."""
    def without(data):
        return data[:lost.start] + (data[lost.stop:] if lost.stop is not None else b"")

    out, err, end = outcome
    if fd == 2:
        return out, without(err), end
    out = without(out)
    if told is not None and end == EXITED_0:
        return out, lost_output(os.strerror(told)).encode(), EXITED_1
    return out, err, end


def signal_outcomes(normal, k, number):
    line, end = SIGNAL_LINES[number]
    if k < normal.installed[number]:  # before its handler: the signal's own default
        return [(b"", b"", ("signal", number))]
    by_signal = (normal.stdout[:normal.shown(k)], line, end)
    if k < normal.ending:
        return [by_signal]
    return [by_signal, normal.outcome()]  # the run's own ending has begun: its outcome may stand


class Sweep:
    def __init__(self):
        self.cases = []  # (family, run, description, kind, index, action, expected outcomes or a check)
        self.truncated = {}

    def plan(self):
        for row in RUNS:
            terminal = NormalCalls(row, "pty", [])
            terminal.shown_before_read = shown_before_each_read(terminal)
            for kind in KINDS:
                normal = terminal if kind == "pty" else NormalCalls(row, kind, terminal.shown_before_read)
                if normal.outcome() != normal.row:
                    raise AssertionError(f"{row[0]} on a {kind}: normal run {normal.outcome()!r}, not {normal.row!r}")
                self.plan_run(row[0], kind, normal)

    def add(self, family, name, kind, k, action, expected):
        self.cases.append((family, name, kind, k, action, expected))

    def plan_run(self, name, kind, normal):
        for k, call in enumerate(normal.calls):
            if ONLY_STREAMS and not (call[0] in (SYS_READ, SYS_WRITE) and 0 <= call[1] <= 2):
                continue
            for number in SIGNAL_LINES:
                signame = signal.Signals(number).name
                for source, at in itertools.product(SENDERS, ("enter", "exit")):
                    if at == "exit" and call[0] == SYS_EXIT_GROUP:
                        continue  # it never returns
                    family = f"{signame} {SENDERS[source]} at {at}"
                    self.add(family, name, kind, k, f"{source}:{number}:{at}", signal_outcomes(normal, k, number))
            self.add("SIGFPE as an own fault", name, kind, k, "fault", ("fault", normal, k))
            if is_read(call):
                for action, what in LEAVE_NO_TRACE.items():
                    self.add(f"read {what}", name, kind, k, action, [normal.outcome()])
                self.add("read EIO", name, kind, k, "error:%d" % errno.EIO, ("truncated", normal.fed_before(k)))
            for fd in (1, 2):
                if not is_write(call, fd) or call[3] <= 0:
                    continue
                where = "stdout" if fd == 1 else "stderr"
                for action, what in LEAVE_NO_TRACE.items():
                    self.add(f"write {where} {what}", name, kind, k, action, [normal.outcome()])
                start = normal.written_through(k - 1, fd)
                for failures, lost in ((WRITE_FAILURES, slice(start, start + call[3])),
                                       (FAILING_FROM_HERE, slice(start, None))):
                    for action, (what, told) in failures.items():
                        self.add(f"write {where} {what}", name, kind, k, action,
                                 [lost_write(normal.outcome(), fd, lost, told)])
                self.add(f"write {where} SIGINT and SIGTERM at once", name, kind, k, "pair",
                         signal_outcomes(normal, k, signal.SIGINT))
                self.add(f"write {where} interrupted by SIGTERM", name, kind, k, f"interrupt:{int(signal.SIGTERM)}",
                         signal_outcomes(normal, k, signal.SIGTERM))
                # A handler that returns leaves errno as it found it: the flow
                # reads EAGAIN's errno right after the signal.
                self.add(f"write {where} EAGAIN, then SIGINT as errno is read", name, kind, k,
                         f"again:{int(signal.SIGINT)}", signal_outcomes(normal, k, signal.SIGINT))

    def expected(self, kind, expected):
        if isinstance(expected, list):
            return expected
        if expected[0] == "truncated":  # a read error is the end of the input
            key = (kind, expected[1])
            if key not in self.truncated:
                out, err, end, _ = run_traced(expected[1], kind)
                self.truncated[key] = [(out, err, end)]
            return self.truncated[key]
        return None

    def check(self, case):
        family, name, kind, k, action, expected = case
        out, err, end, _ = run_traced(RUNS_BY_NAME[name][1], kind, k, action)
        got = (out, err, end)
        if isinstance(expected, tuple) and expected[0] == "fault":
            normal, k = expected[1], expected[2]
            if k < normal.installed[signal.SIGFPE]:
                held = got == (b"", b"", ("signal", signal.SIGFPE))
            else:
                # An own fault cannot wait: the run ends at once, even in a write.
                held = (err, end) == SIGNAL_LINES[signal.SIGFPE] and out.startswith(
                    normal.stdout[:normal.written_through(k - 1)])
                held = held or (k >= normal.ending and got == normal.outcome())
            return held, got, "Floating Exception and an abnormal end"
        allowed = self.expected(kind, expected)
        return got in allowed, got, allowed


RUNS_BY_NAME = {row[0]: row for row in RUNS}


class FaultSweep(unittest.TestCase):
    def test_every_fault_at_every_call(self):
        started = time.monotonic()
        sweep = Sweep()
        sweep.plan()
        # The outcomes of truncated inputs first, once each, so the workers only read them.
        for case in sweep.cases:
            sweep.expected(case[2], case[5])
        workers = max(2, kal.cores())
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(sweep.check, sweep.cases))
        tally = Tally()
        for case, (held, got, allowed) in zip(sweep.cases, results):
            family, name, kind = case[0], case[1], case[2]
            tally.count(family, name, 1, held)
            if not held:
                tally.wrong(f"{name} on a {kind}, call {case[3]}, {case[4]} ({family}):\n"
                            f"  got      {got!r}\n  expected {allowed!r}")
        names = [row[0] for row in RUNS]
        print(tally.render("fault", names, names, f"{tally.total} runs (held/cases), "
                           f"{time.monotonic() - started:.1f} s", digits=4))
        tally.verdict(self)


def main():
    global TRACER, KAL, _scratch
    TRACER, KAL = (os.path.abspath(path) for path in arguments(2))
    _scratch = tempfile.mkdtemp(prefix="kal-sweep-")
    try:
        program = unittest.main(argv=sys.argv, exit=False)
    finally:
        shutil.rmtree(_scratch, ignore_errors=True)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
