# SPDX-License-Identifier: MIT
"""A signal before every instruction of kal, one run for each: on Linux a
signal as another process sends one (an x86-64 kal here, an aarch64 kal in
guests of its own machine), under Wine a Ctrl-C as Windows sends one.

The stepper single-steps a normal run of kal from main to its end and notes
each instant (each instruction of kal's own code as it runs, and each repeat
of a `rep` instruction), the instants from which each handler is in place,
each line handed to kal's standard output (from the call's first instruction
to its return) and the instant at which kal's own ending begins. Then, in a
fresh run for each chosen instant, it stands kal there and sends the signal.
Every run must end as the rule says, worked out from the normal run and never
from kal's code:

- before the signal's handler is in place: the system's own end for it,
  with nothing on standard output or standard error;
- after it: standard error is exactly the signal's line, and the run ends
  with status 1 (SIGINT, SIGTERM, Ctrl-C) or as abort() ends it (SIGFPE,
  SIGABRT); standard output is exactly the bytes handed to kal's output
  before that instant, and a line being handed over then shows whole or not
  at all;
- from the first instruction of the normal end or of the failure report on,
  the run's own ending may stand instead.

Two signals, the second while the first is being handled, end by one of the
two, by the same rule (tests/library/rule.py). The stepper protocol is
tests/faults/protocol.h; the machine's own part, linux/backend.py or
windows/backend.py, says more. A stepper that Wine failed to start, or that
ended without a word of all it was given, is made once more, counted in the
tally's last line (tests/library/retry.py); a run that went wrong is never
made again: it fails the test.

    instructions.py STEPPER KAL [--every N] [--full] [--row NAME] [--workers W] [--symbols FROM]
                    [--guest FOLDER] [--cpu CPU]

--every N takes every Nth instant (on Linux each by default; under Wine each
instruction's first instant and every 60th besides); --full takes every
instant of every row the instruction tests step, on every kind of standard
output (a terminal too, on Linux) and, on Linux, every instruction of the C
library too. It is the run to make after any change to the console layer.
--guest names the guest that tests/faults/linux/guest.py made for an
aarch64 KAL, --cpu the CPU qemu-system gives it.
"""

import concurrent.futures
import dataclasses
import functools
import os
import shutil
import sys
import tempfile
import time
import unittest

from tests.faults import protocol
from tests.faults.linux.backend import Backend as LinuxBackend
from tests.faults.tally import Tally
from tests.faults.windows.backend import Backend as WindowsBackend
from tests.library import given, kal, rule, runs
from tests.library.outcome import Outcome
from tests.library.retry import STEPPER_SILENT, WINE_FAILED_TO_START, Retries

# An ELF program's class (64-bit) and machine: the Linux back-end's machines.
ELF_MACHINES = {(2, 62): "x86_64", (2, 183): "aarch64"}


def options():
    parser = given.parser(names=("STEPPER", "KAL"))
    parser.add_argument("stepper", help="linux/stepper.c or windows/stepper.c (for kal.exe), built: the stepper")
    parser.add_argument("kal", help="the kal to test: a native x86-64 Linux kal, or kal.exe (run under wine-run)")
    parser.add_argument("--every", type=int, help="take every Nth instant (Linux: 1; Wine: 60, and each first)")
    parser.add_argument("--full", action="store_true",
                        help="every instant of every row, every kind of output, on Linux the C library's too")
    parser.add_argument("--row", action="append", help="only this row of the table (again for more)")
    parser.add_argument("--workers", type=int, help="stepper processes at once (the cores there are)")
    parser.add_argument("--symbols", help="the names of a stripped KAL, such as the release's, from an "
                                          "unstripped build of the same code (its .text the same bytes)")
    parser.add_argument("--guest", help="for an aarch64 KAL: the folder of the guest that guest.py made for it")
    parser.add_argument("--cpu", default="max,pauth-impdef=on",
                        help="the guests' CPU, as qemu-system names it (max,pauth-impdef=on)")
    return parser


@dataclasses.dataclass(frozen=True)
class Stepping:
    """What the test steps, made once by main(): the back-end of the kal's
    machine, and the command line's choices."""
    backend: object  # linux/backend.py's Backend, or windows/backend.py's
    every: int
    full: bool
    rows: tuple  # the rows --row names; () for every one
    workers: int | None
    retries: Retries = dataclasses.field(default_factory=Retries)


class NormalTrace:
    """The normal run of one row on one kind of standard output, and what follows from it."""

    def __init__(self, stepping, scratch, worker, row, kind):
        backend = stepping.backend
        self.name, self.kind, self.stdin = row.faults.name, kind, row.stdin
        self.row = Outcome(kal.as_written(row.stdout, backend.WINDOWS), kal.as_written(row.stderr, backend.WINDOWS),
                           runs.end(row, backend.ABORTED))
        base = os.path.join(scratch, f"{self.name}.{kind}".replace(" ", "-"))
        self.plan, self.input, self.out, self.err = (base + ext for ext in (".plan", ".in", ".out", ".err"))
        with open(self.input, "wb") as f:
            f.write(self.stdin)
        every_code = stepping.full and backend.EVERY_CODE_WHEN_FULL
        words = protocol.trace_words(*map(worker.path, (self.plan, self.input)), kind,
                                     *map(worker.path, (self.out, self.err)), backend.symbols, every_code,
                                     worker.program(backend.program))
        trace = protocol.read_trace(run_stepper(stepping, worker, words, lambda output: "instants" in output))
        self.instants, self.installed, self.ending, self.end = trace.instants, trace.installed, trace.ending, trace.end
        self.stretches = trace.stretches
        # As the lines reach the output.
        self.handed = [(start, done, kal.as_written(text, backend.WINDOWS)) for start, done, text in trace.handed]
        with open(self.out, "rb") as f:
            self.stdout = f.read()
        with open(self.err, "rb") as f:
            self.stderr = f.read()
        self.offsets = protocol.read_plan(self.plan)

    def outcome(self):
        return Outcome(self.stdout, self.stderr, self.end)

    def shown(self, first, last):
        """The lengths of standard output that a signal between the two instants may leave."""
        return rule.shown(self.handed, first, last)

    def chosen(self, stepping):
        """The instants to take: every one with --full; else every Nth, and under
        Wine the first instant of each instruction too."""
        if stepping.full:
            return list(range(self.instants))
        chosen = set(range(0, self.instants, stepping.every))
        if stepping.backend.FIRSTS:
            seen = set()
            for k, offset in enumerate(self.offsets):
                if offset not in seen:
                    seen.add(offset)
                    chosen.add(k)
        return sorted(chosen)


def run_stepper(stepping, worker, words, said_all):
    """A stepper's output, made once more, counted, should Wine fail to start it
    or kal.exe, or should the stepper end without a word of all it was given
    (said_all(output) false); a second failure fails the test."""
    for attempt in range(2):
        status, output, err = worker.run(words)
        if status == 0 and said_all(output):
            return output
        failed = stepping.backend.start_failure(err)
        what = f"stepper {words[0]}: status {status}, {err.strip()!r}, after {output[-300:]!r}"
        if attempt == 0:
            stepping.retries.count(WINE_FAILED_TO_START if failed else STEPPER_SILENT, what)
    raise AssertionError(what)


def on_a_free_worker(free, work):
    """work(worker) on a worker that no other thread uses meanwhile: a guest
    takes one order at a time. There are as many threads as workers."""
    worker = free.pop()
    try:
        return work(worker)
    finally:
        free.append(worker)


def run_job(stepping, free, job):
    """A job's runs in one stepper process on a free worker: the count, and
    (instant, got, allowed) for each run that went wrong."""
    return on_a_free_worker(free, lambda worker: run_job_on(stepping, worker, job))


def run_job_on(stepping, worker, job):
    normal = job.normal
    handle, listing = tempfile.mkstemp(suffix=".list", dir=os.path.dirname(normal.plan))
    try:
        with os.fdopen(handle, "w") as f:
            f.write("".join(f"{k}\n" for k in job.instants))
        words = protocol.run_words(*map(worker.path, (normal.plan, normal.out, normal.input)), normal.kind,
                                   worker.path(listing), job.sent, stepping.backend.symbols,
                                   worker.program(stepping.backend.program))
        output = run_stepper(stepping, worker, words, lambda output: len(output.splitlines()) == len(job.instants))
    finally:
        os.unlink(listing)
    stepped = protocol.read_runs(output, normal.stdout)
    wrong = []
    for k, got in stepped:
        allowed = job.allowances(k)
        if not rule.holds(got, allowed):
            wrong.append((k, got, allowed))
    return len(stepped), wrong


def stepped_rows(stepping):
    """The (row, kind) pairs to step: each row of runs.RUNS that the instruction
    tests step, on its own kinds (every kind with --full), or the rows --row names."""
    backend = stepping.backend
    kinds = backend.KINDS if stepping.full else backend.DEFAULT_KINDS
    return [(row, kind) for row in runs.RUNS
            if row.faults and row.faults.stepped is not None and (not stepping.rows or row.faults.name in stepping.rows)
            for kind in (kinds if stepping.full else row.faults.stepped) if kind in kinds]


class SignalAtEveryInstruction(unittest.TestCase):
    def check_normal(self, normal):
        where = f"{normal.name} on a {normal.kind}"
        self.assertEqual(normal.outcome(), normal.row, f"{where}: the normal run")
        self.assertEqual(b"".join(text for _, _, text in normal.handed), normal.stdout,
                         f"{where}: the lines handed over are not its output")
        self.assertEqual(set(normal.installed), self.stepping.backend.installed(), f"{where}: the handlers")

    def test_a_signal_before_every_instruction(self):
        stepping = self.stepping
        backend = stepping.backend
        cannot = backend.cannot_step()
        if cannot:
            print(f"skipped: {cannot}")  # as ctest tells a skipped test
            self.skipTest(cannot)
        started = time.monotonic()
        scratch = backend.scratch()
        workers = []
        try:
            workers = backend.workers(scratch, stepping.workers)
            taken = stepped_rows(stepping)
            if not taken:
                self.fail(f"no row to step: {list(stepping.rows)}")
            free = list(workers)
            with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
                normals = list(pool.map(lambda row_kind: on_a_free_worker(
                    free, lambda worker: NormalTrace(stepping, scratch, worker, *row_kind)), taken))
            for normal in normals:
                self.check_normal(normal)
            jobs = [stretch for normal in normals for job in backend.jobs(normal, normal.chosen(stepping))
                    for stretch in job.stretches(backend.CHUNK)]
            tally = Tally()
            with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
                for job, (count, wrong) in zip(jobs, pool.map(functools.partial(run_job, stepping, free), jobs)):
                    normal = job.normal
                    tally.count(job.family, (normal.name, normal.kind), count, count - len(wrong))
                    for k, got, allowed in wrong:
                        tally.wrong(f"{normal.name} on a {normal.kind}, {job.what}, instant {k} of {normal.instants}:"
                                    f"\n  got      {got!r}\n  expected {allowed!r}")
            print(tally.render(backend.CORNER, [(n.name, n.kind) for n in normals],
                               [f"{n.name} on a {n.kind}, {n.instants} instants, {len(set(n.offsets))} distinct"
                                + (f", {n.stretches} exclusive stretches run whole" if n.stretches else "")
                                for n in normals],
                               f"{tally.total} runs (held/runs), "
                               f"{'every instant' if stepping.full else f'every {stepping.every}'}, "
                               f"{time.monotonic() - started:.1f} s, {stepping.retries.summary()}"))
            tally.verdict(self)
        finally:
            for worker in workers:
                worker.close()
            shutil.rmtree(scratch, ignore_errors=True)


def backend_for(program, arguments):
    """The back-end of the program's machine, by its header, ready to be made
    of (stepper, program, named): a PE image is kal.exe, under Wine; an x86-64
    or aarch64 ELF program is a Linux kal. None for another machine."""
    with open(program, "rb") as image:
        if image.read(2) == b"MZ":
            return WindowsBackend
    machine = ELF_MACHINES.get(kal.elf_machine(program))
    if machine is None:
        return None
    return functools.partial(LinuxBackend, machine=machine, guest=arguments.guest and os.path.abspath(arguments.guest),
                             cpu=arguments.cpu)


def main():
    parser = options()
    arguments = given.read(parser)
    for path in (arguments.stepper, arguments.kal):
        if not os.path.isfile(path):
            parser.error(f"{path}: no program there")
    program = os.path.abspath(arguments.kal)
    named = os.path.abspath(arguments.symbols) if arguments.symbols else program
    make = backend_for(program, arguments)
    if make is None:
        parser.error(f"{program}: no back-end steps this machine's programs")
    backend = make(os.path.abspath(arguments.stepper), program, named)
    if backend.code(named) != backend.code(program):
        parser.error(f"{named} is not the same code as {program}")
    stepping = Stepping(backend, arguments.every or backend.DEFAULT_EVERY, arguments.full, tuple(arguments.row or ()),
                        arguments.workers)
    result = given.run_tests(stepping=stepping)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
