# SPDX-License-Identifier: MIT
"""A signal before every instruction of kal, one run for each.

The stepper single-steps a normal run of kal from main to its end and notes
each instruction of kal's own code, the instants at which each handler is in
place, each line handed to kal's standard output (from the call's first
instruction to its return) and the instant at which kal's own ending begins.
Then, in a fresh run for each instant, it sends a signal as another process
does (kill, si_code SI_USER) just before that instruction. Every run must end
as the rule says, worked out from the normal run and never from kal's code:

- before the signal's handler is in place: the signal's own default action,
  with nothing on standard output or standard error;
- after it: standard error is exactly the signal's line, and the run ends with
  status 1 (SIGINT, SIGTERM) or by SIGABRT (SIGFPE, SIGABRT); standard output
  is exactly the bytes handed to kal's output before that instant, and a line
  being handed over then shows whole or not at all;
- from the first instruction of the normal end or of the failure report on,
  the run's own ending may stand instead.

Two signals, the second a few instructions after the first has been handed
over (inside its handler, too), end by one of the two, by the same rule.

    python3 instructions.py STEPPER KAL [--every N] [--full]

--every N takes every Nth instant; --full takes every row and every kind of
standard output (a terminal too) and every instruction, the C library's
included. It is the run to make after any change to the console layer.
"""

import argparse
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("stepper", help="tests/faults/stepper.c, built: the ptrace stepper")
parser.add_argument("kal", help="the kal to test: a native x86-64 Linux kal")
parser.add_argument("--every", type=int, default=1, help="take every Nth instant (default: each)")
parser.add_argument("--full", action="store_true", help="every row, a terminal too, and library instructions")
ARGS, rest = parser.parse_known_args()
sys.argv[1:] = [ARGS.kal] + rest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from screens import *  # noqa: E402,F401,F403
import rule  # noqa: E402

STEPPER = os.path.abspath(ARGS.stepper)

# (name, stdin, stdout kinds, stdout, stderr, ending)
ROWS = [
    ("worked example", b"25\n12\n2015\n\n", ["pipe", "file"], WORKED_EXAMPLE, "", EXITED_0),
    ("unreadable day", b"ab\n", ["pipe"], DAY_PROMPT, BAD_CHARACTER, ABORTED),
]
FULL_ROWS = ROWS + [
    ("month out of range", b"25\n13\n\n", [], DAY_PROMPT + LEGEND + MONTH_MESSAGE + CLOSING, "", EXITED_0),
    ("input ends at the pause", b"25\n12\n2015\n", [], WORKED_EXAMPLE, PAUSE_AT_END, ABORTED),
    ("input ends after a 4-character day", b"2015", [], DAY_PROMPT + DAY_MESSAGE + LEGEND, FIELD_AFTER_END, ABORTED),
]
if ARGS.full:
    ROWS = [(name, stdin, ["pipe", "file", "pty"], *rest) for name, stdin, _, *rest in FULL_ROWS]

# The screens' signal lines, as the bytes the tracer hands back.
SIGNAL_LINES = {number: (line.encode(), end) for number, (line, end) in SIGNAL_LINES.items()}
# The second signal, so many instructions after the first has been handed over.
PAIRS = [(signal.SIGINT, signal.SIGTERM, 1), (signal.SIGTERM, signal.SIGINT, 12),
         (signal.SIGFPE, signal.SIGINT, 40), (signal.SIGABRT, signal.SIGTERM, 150),
         (signal.SIGINT, signal.SIGABRT, 400)]
PAIR_EVERY = 97  # first instants of the pairs: a sample, every so many
CHUNK = 400  # instants in one stepper process


def symbols(program):
    """The offsets of main, of the call that hands a line to standard output and of the two own endings."""
    listing = subprocess.run(["nm", "-C", "--defined-only", program], capture_output=True, text=True,
                             check=True, timeout=120).stdout
    wanted = {"main": "main", "write": "console::StandardOutput::write(", "end": "console::end(int)",
              "fail": "console::fail("}
    found = {}
    for line in listing.splitlines():
        address, kind, name = line.split(" ", 2)
        for key, prefix in wanted.items():
            if kind in "Tt" and (name == prefix or (prefix.endswith("(") and name.startswith(prefix))):
                found[key] = address
    missing = set(wanted) - set(found)
    if missing:
        raise SystemExit(f"instructions.py: {program} has no symbol for {', '.join(sorted(missing))}")
    return ",".join(found[key] for key in wanted)


def parse_end(words):
    if words[0] == "timeout":
        return ("timeout",), words[1:]
    return (words[0], int(words[1])), words[2:]


class Normal:
    """The normal run of one row on one kind of standard output, and what follows from it."""

    def __init__(self, scratch, row, kind):
        self.name, self.stdin, _, stdout, stderr, self.row_end = row
        self.kind = kind
        self.row = (stdout.encode(), stderr.encode(), self.row_end)
        base = os.path.join(scratch, f"{self.name}.{kind}".replace(" ", "-"))
        self.plan, self.input, self.out, self.err = (base + ext for ext in (".plan", ".in", ".out", ".err"))
        with open(self.input, "wb") as f:
            f.write(self.stdin)
        command = [STEPPER, "trace", self.plan, self.input, kind, self.out, self.err, symbols(KAL)]
        if ARGS.full:
            command.append("all")
        done = subprocess.run(command + [KAL], capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            raise AssertionError(f"stepper: {done.stderr}")
        self.installed, self.hands = {}, []
        for line in done.stdout.splitlines():
            word, *rest = line.split()
            if word == "install":
                self.installed.setdefault(int(rest[0]), int(rest[1]))
            elif word == "hand":
                self.hands.append((int(rest[0]), int(rest[1]), bytes.fromhex(rest[2]) if rest[2] != "-" else b""))
            elif word == "instants":
                self.instants = int(rest[0])
            elif word == "ending":
                self.ending = int(rest[0])
            else:
                self.end = parse_end([word, *rest])[0]
        with open(self.out, "rb") as f:
            self.stdout = f.read()
        with open(self.err, "rb") as f:
            self.stderr = f.read()

    def own_ending(self):
        return self.stdout, self.stderr, self.end

    def shown(self, first, last):
        """The lengths that standard output may have for a signal sent between two instants."""
        return rule.shown(self.hands, first, last)

    def endings(self, number, first, last):
        """What a signal sent between two instants may end in: lengths of stdout, stderr, ending."""
        installed = self.installed[number]
        line, end = SIGNAL_LINES[number]
        allowed = []
        if first < installed:
            allowed.append(({0}, b"", ("signal", number)))
        if last >= installed:
            allowed.append((self.shown(max(first, installed), last), line, end))
        if last >= self.ending:
            allowed.append(({len(self.stdout)}, self.stderr, self.end))
        return allowed


def run_chunk(normal, first, last, every, signals, steps):
    """Runs a stretch of instants; (instant, got, allowed) for each run that went wrong, and the count."""
    numbers = ",".join(str(int(s)) for s in signals)
    done = subprocess.run([STEPPER, "run", normal.plan, normal.out, normal.input, normal.kind, str(first),
                           str(last), str(every), numbers, str(steps), KAL],
                          capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        raise AssertionError(f"stepper: {done.stderr}")
    wrong, count = [], 0
    for line in done.stdout.splitlines():
        words = line.split()
        k = int(words[0])
        end, (length, same, err, *out) = parse_end(words[1:])
        count += 1
        # The second signal is sent within `steps` instructions of the first.
        allowed = normal.endings(signals[0], k, k)
        if len(signals) > 1:
            allowed += normal.endings(signals[1], k, k + steps)
        got = rule.wrong(normal.stdout, end, length, same, err, out, allowed)
        if got:
            wrong.append((k, got, allowed))
    return wrong, count


class SignalAtEveryInstruction(unittest.TestCase):
    def test_every_signal_before_every_instruction(self):
        started = time.monotonic()
        scratch = tempfile.mkdtemp(prefix="kal-steps-")
        try:
            normals = []
            for row in ROWS:
                for kind in row[2]:
                    normal = Normal(scratch, row, kind)
                    self.assertEqual(normal.own_ending(), normal.row, f"{row[0]} on a {kind}: the normal run")
                    self.assertEqual(b"".join(text for _, _, text in normal.hands), normal.stdout,
                                     f"{row[0]} on a {kind}: the lines handed over are not its output")
                    self.assertEqual(set(normal.installed), set(SIGNAL_LINES), f"{row[0]}: the handlers")
                    normals.append(normal)
            jobs = []
            for normal in normals:
                for number in SIGNAL_LINES:
                    for first in range(0, normal.instants, CHUNK * ARGS.every):
                        jobs.append((signal.Signals(number).name, normal, first,
                                     first + CHUNK * ARGS.every, ARGS.every, (number,), 0))
                for one, two, steps in PAIRS:
                    family = f"{signal.Signals(one).name} then {signal.Signals(two).name} {steps} later"
                    jobs.append((family, normal, 0, normal.instants, PAIR_EVERY, (one, two), steps))
            table, failures, total = {}, [], 0
            with concurrent.futures.ThreadPoolExecutor(max(2, os.cpu_count() or 2)) as pool:
                results = pool.map(lambda job: run_chunk(*job[1:]), jobs)
                for job, (wrong, count) in zip(jobs, results):
                    family, normal = job[0], job[1]
                    cell = table.setdefault(family, {}).setdefault((normal.name, normal.kind), [0, 0])
                    cell[0] += count
                    cell[1] += count - len(wrong)
                    total += count
                    failures += [f"{normal.name} on a {normal.kind}, {family}, instant {k} of {normal.instants}:\n"
                                 f"  got      {got!r}\n  expected {allowed!r}" for k, got, allowed in wrong]
            print(self.render(table, normals, total, time.monotonic() - started))
            if failures:
                self.fail(f"{len(failures)} of {total} runs went wrong; the first:\n" + "\n".join(failures[:10]))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    @staticmethod
    def render(table, normals, total, seconds):
        return rule.render("signal", table, [(n.name, n.kind) for n in normals],
                           [f"{n.name} on a {n.kind}, {n.instants} instants" for n in normals],
                           f"{total} runs (held/runs), every {ARGS.every}, {seconds:.1f} s")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + rest)
