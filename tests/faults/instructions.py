# SPDX-License-Identifier: MIT
"""A signal before every instruction of kal, one run for each: on Linux a
signal as another process sends one, under Wine a Ctrl-C as Windows sends one.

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
two, by the same rule. The stepper protocol is tests/faults/protocol.h; the
machine's own part, linux/backend.py or windows/backend.py, says more.

    instructions.py STEPPER KAL [--every N] [--full] [--row NAME] [--workers W] [--symbols FROM]

--every N takes every Nth instant (on Linux each by default; under Wine each
instruction's first instant and every 60th besides); --full takes every
instant of every row the instruction tests step, on every kind of standard
output (a terminal too, on Linux) and, on Linux, every instruction of the C
library too. It is the run to make after any change to the console layer.
"""

import argparse
import concurrent.futures
import functools
import importlib
import os
import shutil
import sys
import tempfile
import time
import unittest

from tests.faults import protocol, rule
from tests.library import kal, runs
from tests.faults.tally import Tally


ARGS = None  # the command line, once main() has read it
PART = None  # the machine's part, linux/backend.py or windows/backend.py, by the kal to test
BACKEND = None  # its Backend, for the stepper and the kal to test


def options():
    parser = argparse.ArgumentParser(prog="instructions.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("stepper", help="linux/stepper.c or windows/stepper.c (for kal.exe), built: the stepper")
    parser.add_argument("kal", help="the kal to test: a native x86-64 Linux kal, or kal.exe (run under wine-run)")
    parser.add_argument("--every", type=int, help="take every Nth instant (Linux: 1; Wine: 60, and each first)")
    parser.add_argument("--full", action="store_true",
                        help="every instant of every row, every kind of output, on Linux the C library's too")
    parser.add_argument("--row", action="append", help="only this row of the table (again for more)")
    parser.add_argument("--workers", type=int, help="stepper processes at once (the cores there are)")
    parser.add_argument("--symbols", help="the names of a stripped KAL, such as the release's, from an "
                                          "unstripped build of the same code (its .text the same bytes)")
    return parser


class NormalTrace:
    """The normal run of one row on one kind of standard output, and what follows from it."""

    def __init__(self, scratch, worker, row, kind):
        self.name, self.kind, self.stdin = row.faults.name, kind, row.stdin
        self.row = (kal.as_written(row.stdout, PART.WINDOWS), kal.as_written(row.stderr, PART.WINDOWS),
                    runs.end(row, PART.ABORTED))
        base = os.path.join(scratch, f"{self.name}.{kind}".replace(" ", "-"))
        self.plan, self.input, self.out, self.err = (base + ext for ext in (".plan", ".in", ".out", ".err"))
        with open(self.input, "wb") as f:
            f.write(self.stdin)
        every_code = ARGS.full and PART.EVERY_CODE_WHEN_FULL
        trace = protocol.read_trace(worker.run(protocol.trace_words(
            *map(worker.path, (self.plan, self.input)), kind, *map(worker.path, (self.out, self.err)),
            BACKEND.symbols, every_code, BACKEND.program)))
        self.instants, self.installed, self.ending, self.end = trace.instants, trace.installed, trace.ending, trace.end
        # As the lines reach the output.
        self.hands = [(start, done, kal.as_written(text, PART.WINDOWS)) for start, done, text in trace.hands]
        with open(self.out, "rb") as f:
            self.stdout = f.read()
        with open(self.err, "rb") as f:
            self.stderr = f.read()
        self.offsets = protocol.read_plan(self.plan)

    def outcome(self):
        return self.stdout, self.stderr, self.end

    def chosen(self):
        """The instants to take: every one with --full; else every Nth, and under
        Wine the first instant of each instruction too."""
        if ARGS.full:
            return list(range(self.instants))
        chosen = set(range(0, self.instants, ARGS.every))
        if PART.FIRSTS:
            seen = set()
            for k, offset in enumerate(self.offsets):
                if offset not in seen:
                    seen.add(offset)
                    chosen.add(k)
        return sorted(chosen)


def run_chunk(worker, normal, instants, sent, allowances):
    """Runs a list of instants in one stepper process: the count, and (instant, got,
    allowed) for each run that went wrong."""
    handle, listing = tempfile.mkstemp(suffix=".list", dir=os.path.dirname(normal.plan))
    with os.fdopen(handle, "w") as f:
        f.write("".join(f"{k}\n" for k in instants))
    words = protocol.run_words(*map(worker.path, (normal.plan, normal.out, normal.input)), normal.kind,
                               worker.path(listing), sent, BACKEND.symbols, BACKEND.program)
    try:
        try:
            output = worker.run(words)
        except AssertionError as failed:
            if not PART.MAKE_AGAIN:
                raise
            # Under Wine on loaded cores a stepper can end with no word: said,
            # and its stretch of runs made once more.
            print(f"instructions.py: {failed}; once more", file=sys.stderr)
            output = worker.run(words)
    finally:
        os.unlink(listing)
    stepped = protocol.read_runs(output, normal.stdout)
    wrong = []
    for k, got in stepped:
        allowed = allowances(k)
        if not rule.holds(got, normal.stdout, allowed):
            wrong.append((k, got, allowed))
    return len(stepped), wrong


def stepped_rows():
    """The (row, kind) pairs to step: each row of runs.RUNS that the instruction
    tests step, on its own kinds (every kind with --full), or the rows --row names."""
    kinds = PART.KINDS if ARGS.full else PART.DEFAULT_KINDS
    return [(row, kind) for row in runs.RUNS
            if row.faults and row.faults.stepped is not None and (not ARGS.row or row.faults.name in ARGS.row)
            for kind in (kinds if ARGS.full else row.faults.stepped) if kind in kinds]


def chunks(normals):
    """Each stretch of instants that one stepper process runs: (table family, what
    is sent in words, the normal run, its instants, the order sent, the
    allowances for each instant)."""
    jobs = []
    for normal in normals:
        for family, what, instants, sent, allowances in BACKEND.jobs(normal, normal.chosen()):
            jobs += [(family, what, normal, instants[i:i + PART.CHUNK], sent, allowances)
                     for i in range(0, len(instants), PART.CHUNK)]
    return jobs


def run_job(free, job):
    """A job's runs on a free worker: (how many, those that went wrong, those that
    went wrong once and right when made again, where the back-end makes them so)."""
    _, _, normal, instants, sent, allowances = job
    worker = free.pop()
    try:
        count, wrong = run_chunk(worker, normal, instants, sent, allowances)
        if not wrong or not PART.MAKE_AGAIN:
            return count, wrong, []
        _, again = run_chunk(worker, normal, [k for k, _, _ in wrong], sent, allowances)
        kept = {k for k, _, _ in again}
        return count, [w for w in wrong if w[0] in kept], [w for w in wrong if w[0] not in kept]
    finally:
        free.append(worker)


class SignalAtEveryInstruction(unittest.TestCase):
    def check_normal(self, normal):
        where = f"{normal.name} on a {normal.kind}"
        self.assertEqual(normal.outcome(), normal.row, f"{where}: the normal run")
        self.assertEqual(b"".join(text for _, _, text in normal.hands), normal.stdout,
                         f"{where}: the lines handed over are not its output")
        self.assertEqual(set(normal.installed), BACKEND.installed(), f"{where}: the handlers")

    def test_a_signal_before_every_instruction(self):
        cannot = BACKEND.cannot_step()
        if cannot:
            print(f"skipped: {cannot}")  # as ctest tells a skipped test
            self.skipTest(cannot)
        started = time.monotonic()
        scratch = BACKEND.scratch()
        workers = []
        try:
            workers = BACKEND.workers(scratch, ARGS.workers)
            taken = stepped_rows()
            if not taken:
                self.fail(f"no row to step: {ARGS.row}")
            with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
                normals = list(pool.map(lambda i: NormalTrace(scratch, workers[i % len(workers)], *taken[i]),
                                        range(len(taken))))
            for normal in normals:
                self.check_normal(normal)
            jobs, free = chunks(normals), list(workers)
            tally, slips = Tally(), []
            with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
                for (family, what, normal, _, _, _), (count, wrong, slipped) in zip(
                        jobs, pool.map(functools.partial(run_job, free), jobs)):
                    where = f"{normal.name} on a {normal.kind}, {what}"
                    tally.count(family, (normal.name, normal.kind), count, count - len(wrong))
                    for k, got, allowed in wrong:
                        tally.wrong(f"{where}, instant {k} of {normal.instants}:\n"
                                    f"  got      {got!r}\n  expected {allowed!r}")
                    slips += [f"{where}, instant {k}: {got!r}" for k, got, _ in slipped]
            print(tally.render(PART.CORNER, [(n.name, n.kind) for n in normals],
                               [f"{n.name} on a {n.kind}, {n.instants} instants, {len(set(n.offsets))} distinct"
                                for n in normals],
                               f"{tally.total} runs (held/runs), "
                               f"{'every instant' if ARGS.full else f'every {ARGS.every}'}, "
                               f"{time.monotonic() - started:.1f} s"))
            for slip in slips:
                print(f"went wrong once, and as the rule says when made again: {slip}")
            tally.verdict(self)
        finally:
            for worker in workers:
                worker.close()
            shutil.rmtree(scratch, ignore_errors=True)


def main():
    global ARGS, PART, BACKEND
    ARGS, rest = options().parse_known_args()
    for path in (ARGS.stepper, ARGS.kal):
        if not os.path.isfile(path):
            options().error(f"{path}: no program there")
    kal = os.path.abspath(ARGS.kal)
    named = os.path.abspath(ARGS.symbols) if ARGS.symbols else kal
    PART = importlib.import_module("tests.faults.windows.backend" if kal.lower().endswith(".exe")
                                   else "tests.faults.linux.backend")
    BACKEND = PART.Backend(os.path.abspath(ARGS.stepper), kal, named)
    if ARGS.every is None:
        ARGS.every = PART.DEFAULT_EVERY
    if PART.code(named) != PART.code(kal):
        raise SystemExit(f"instructions.py: {named} is not the same code as {kal}")
    unittest.main(argv=sys.argv[:1] + rest)


if __name__ == "__main__":
    main()
