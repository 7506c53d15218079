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
import dataclasses
import errno
import itertools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tests.faults.protocol import read_end
from tests.faults.tally import Tally
from tests.library import given, kal, rule, runs
from tests.library.outcome import EXITED_0, EXITED_1, End, Outcome
from tests.library.rule import Allowance
from tests.library.screens import lost_output


SYS_READ, SYS_WRITE, SYS_RT_SIGACTION, SYS_RT_SIGPROCMASK, SYS_EXIT_GROUP = 0, 1, 13, 14, 231

# Every row of the table that the fault tests make, with its end here.
ABORTED = kal.aborted(windows=False)
ROWS = [row for row in runs.RUNS if row.faults]
ROWS_BY_NAME = {row.faults.name: row for row in ROWS}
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


class Call:
    """One system call of a traced run: its number, first argument, byte count and result."""

    def __init__(self, number, first, count):
        self.number, self.first, self.count, self.result = number, first, count, None

    def is_read(self):
        return self.number == SYS_READ and self.first == 0

    def is_write(self, fd):
        return self.number == SYS_WRITE and self.first == fd


class Tracer:
    """tracer.c, built, driving the kal to test; its runs' files in a scratch folder."""

    def __init__(self, tracer, program, scratch):
        self.tracer, self.program, self.scratch = tracer, program, scratch
        self.names = itertools.count()
        self.lock = threading.Lock()

    def run(self, stdin, kind, index=-1, action="none"):
        """kal under the tracer, the fault action at call index: its Outcome, and its Calls."""
        with self.lock:
            n = next(self.names)
        paths = [os.path.join(self.scratch, f"{n}.{part}") for part in ("in", "out", "err")]
        with open(paths[0], "wb") as f:
            f.write(stdin)
        done = subprocess.run([self.tracer, paths[0], kind, paths[1], paths[2], str(index), action, self.program],
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError(done.stderr.strip() or f"the tracer ended with status {done.returncode}")
        calls, end = [], None
        for line in done.stdout.splitlines():
            word, *rest = line.split()
            if word == "call":
                calls.append(Call(int(rest[1]), int(rest[2]), int(rest[3])))
            elif word == "ret":
                calls[int(rest[0])].result = int(rest[1])
            else:
                end, _ = read_end(line.split())
        outputs = []
        for path in paths[1:]:
            with open(path, "rb") as f:
                outputs.append(f.read())
        for path in paths:
            os.unlink(path)
        return Outcome(outputs[0], outputs[1], end), calls


def lines_of(data):
    return data.splitlines(keepends=True)


class NormalCalls:
    """A run without faults, and what follows from it for each call."""

    def __init__(self, tracer, row, kind, shown_before_read):
        self.stdin = row.stdin
        outcome, self.calls = tracer.run(self.stdin, kind)
        self.stdout, self.stderr, self.end = outcome
        self.row = Outcome(row.stdout.encode(), row.stderr.encode(), runs.end(row, ABORTED))
        self.installed = {c.first: i for i, c in reversed(list(enumerate(self.calls))) if c.number == SYS_RT_SIGACTION}
        order = sorted(HANDLER_ORDER, key=lambda number: self.installed[number])
        if order != HANDLER_ORDER:
            raise AssertionError(f"handlers installed in the order {[signal.Signals(n).name for n in order]}")
        self.reads = [i for i, c in enumerate(self.calls) if c.is_read()]
        self.shown_before_read = shown_before_read  # from the terminal: the r-th read saw so many bytes shown
        # The run's own ending begins at the report, which blocks the signals
        # first, or at the exit itself, which no signal can stop.
        ending_calls = [SYS_RT_SIGPROCMASK] if self.end != EXITED_0 else [SYS_EXIT_GROUP]
        self.ending = next(i for i, c in enumerate(self.calls) if i > self.reads[-1] and c.number in ending_calls)

    def outcome(self):
        return Outcome(self.stdout, self.stderr, self.end)

    def written_through(self, k, fd=1):
        return sum(c.result for c in self.calls[:k + 1] if c.is_write(fd) and c.result > 0)

    def shown(self, first, last):
        """The one length of standard output that the dialogue has shown when
        call first (and last, the same call) is made: to the rule, a signal at a
        call comes at one instant."""
        assert first == last
        r = sum(1 for i in self.reads if i <= first)
        return {max(self.written_through(first), self.shown_before_read[r - 1] if r else 0)}

    def fed_before(self, k):
        """The input lines that reads before call k took."""
        taken = sum(1 for i in self.reads if i < k and self.calls[i].result > 0)
        return b"".join(lines_of(self.stdin)[:taken])


def shown_before_each_read(terminal):
    """On a terminal each line goes out as it is made: what was shown before each read."""
    shown, out = [], 0
    for c in terminal.calls:
        if c.is_read():
            shown.append(out)
        elif c.is_write(1):
            out += c.result
    return shown


def lost_write(outcome, fd, lost, told):
    """A run's outcome once its writes to fd have lost the bytes of the slice
    lost: standard error's own failures change nothing more; standard
    output's, when told, turn a normal end into the line and status 1."""
    def without(data):
        return data[:lost.start] + (data[lost.stop:] if lost.stop is not None else b"")

    out, err, end = outcome
    if fd == 2:
        return Outcome(out, without(err), end)
    out = without(out)
    if told is not None and end == EXITED_0:
        return Outcome(out, lost_output(os.strerror(told)).encode(), EXITED_1)
    return Outcome(out, err, end)


def by_signal(normal, k, number):
    """What a run may show that signal number reaches at call k: the rule's."""
    return rule.allowed(normal, normal.installed[number], [End.signal(number)], SIGNAL_LINES[number], k, k)


def by_own_fault(normal, k):
    """What a run may show that kal's own SIGFPE ends at call k: before the
    handler, the signal's default; after it, its line and end at once, even
    in a write, with standard output all that was written before this call,
    and what may follow (the call's bytes, taken or not, and written out
    again); from the run's own ending on, that ending's outcome."""
    number = signal.SIGFPE
    if k < normal.installed[number]:
        return [Allowance.exactly(Outcome(b"", b"", End.signal(number)))]
    allowances = [Allowance(normal.stdout, frozenset({normal.written_through(k - 1)}), *SIGNAL_LINES[number],
                            open_ended=True)]
    if k >= normal.ending:
        allowances.append(Allowance.exactly(normal.outcome()))
    return allowances


@dataclasses.dataclass(frozen=True)
class Case:
    """One run of the sweep: the fault action at call index of a row's run on
    a kind of standard output, its family in the tally, and what it may show."""
    family: str
    row: str
    kind: str
    index: int
    action: str
    allowances: tuple

    def where(self):
        return f"{self.row} on a {self.kind}, call {self.index}, {self.action} ({self.family})"


class Sweep:
    def __init__(self, tracer):
        self.tracer = tracer
        self.cases = []
        self.truncated = {}

    def plan(self):
        for row in ROWS:
            name = row.faults.name
            terminal = NormalCalls(self.tracer, row, "pty", [])
            terminal.shown_before_read = shown_before_each_read(terminal)
            for kind in KINDS:
                normal = terminal if kind == "pty" else NormalCalls(self.tracer, row, kind, terminal.shown_before_read)
                if normal.outcome() != normal.row:
                    raise AssertionError(f"{name} on a {kind}: normal run {normal.outcome()!r}, not {normal.row!r}")
                self.plan_run(name, kind, normal)

    def add(self, family, name, kind, k, action, allowances):
        self.cases.append(Case(family, name, kind, k, action, tuple(allowances)))

    def truncated_outcome(self, kind, fed):
        """The normal outcome of a run whose input ends after fed: a read error is the end of the input."""
        if (kind, fed) not in self.truncated:
            self.truncated[kind, fed] = self.tracer.run(fed, kind)[0]
        return self.truncated[kind, fed]

    def plan_run(self, name, kind, normal):
        for k, call in enumerate(normal.calls):
            if ONLY_STREAMS and not (call.number in (SYS_READ, SYS_WRITE) and 0 <= call.first <= 2):
                continue
            for number in SIGNAL_LINES:
                signame = signal.Signals(number).name
                for source, at in itertools.product(SENDERS, ("enter", "exit")):
                    if at == "exit" and call.number == SYS_EXIT_GROUP:
                        continue  # it never returns
                    family = f"{signame} {SENDERS[source]} at {at}"
                    self.add(family, name, kind, k, f"{source}:{number}:{at}", by_signal(normal, k, number))
            self.add("SIGFPE as an own fault", name, kind, k, "fault", by_own_fault(normal, k))
            if call.is_read():
                for action, what in LEAVE_NO_TRACE.items():
                    self.add(f"read {what}", name, kind, k, action, [Allowance.exactly(normal.outcome())])
                self.add("read EIO", name, kind, k, "error:%d" % errno.EIO,
                         [Allowance.exactly(self.truncated_outcome(kind, normal.fed_before(k)))])
            for fd in (1, 2):
                if not call.is_write(fd) or call.result <= 0:
                    continue
                where = "stdout" if fd == 1 else "stderr"
                for action, what in LEAVE_NO_TRACE.items():
                    self.add(f"write {where} {what}", name, kind, k, action, [Allowance.exactly(normal.outcome())])
                start = normal.written_through(k - 1, fd)
                for failures, lost in ((WRITE_FAILURES, slice(start, start + call.result)),
                                       (FAILING_FROM_HERE, slice(start, None))):
                    for action, (what, told) in failures.items():
                        self.add(f"write {where} {what}", name, kind, k, action,
                                 [Allowance.exactly(lost_write(normal.outcome(), fd, lost, told))])
                self.add(f"write {where} SIGINT and SIGTERM at once", name, kind, k, "pair",
                         by_signal(normal, k, signal.SIGINT))
                self.add(f"write {where} interrupted by SIGTERM", name, kind, k, f"interrupt:{int(signal.SIGTERM)}",
                         by_signal(normal, k, signal.SIGTERM))
                # A handler that returns leaves errno as it found it: the flow
                # reads EAGAIN's errno right after the signal.
                self.add(f"write {where} EAGAIN, then SIGINT as errno is read", name, kind, k,
                         f"again:{int(signal.SIGINT)}", by_signal(normal, k, signal.SIGINT))

    def check(self, case):
        """Whether the case's run held, and its Outcome."""
        got, _ = self.tracer.run(ROWS_BY_NAME[case.row].stdin, case.kind, case.index, case.action)
        return rule.holds(got, case.allowances), got


class FaultSweep(unittest.TestCase):
    def test_every_fault_at_every_call(self):
        started = time.monotonic()
        sweep = Sweep(self.tracer)
        sweep.plan()
        workers = max(2, kal.cores())
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(sweep.check, sweep.cases))
        tally = Tally()
        for case, (held, got) in zip(sweep.cases, results):
            tally.count(case.family, case.row, 1, held)
            if not held:
                tally.wrong(f"{case.where()}:\n  got      {got!r}\n  expected {list(case.allowances)!r}")
        names = [row.faults.name for row in ROWS]
        print(tally.render("fault", names, names, f"{tally.total} runs (held/cases), "
                           f"{time.monotonic() - started:.1f} s", digits=4))
        tally.verdict(self)


def main():
    tracer, program = (os.path.abspath(path) for path in given.arguments("TRACER", "KAL"))
    scratch = tempfile.mkdtemp(prefix="kal-sweep-")
    try:
        result = given.run_tests(tracer=Tracer(tracer, program, scratch))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
