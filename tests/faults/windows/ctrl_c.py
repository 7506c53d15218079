# SPDX-License-Identifier: MIT
"""A Ctrl-C before every instruction of kal.exe, one run for each, under Wine.

The stepper (stepper.exe, a Windows program of its own) single-steps a normal
run of kal.exe under the Win32 debugging API from main to its end and notes
each instruction of kal.exe's own code, the instant from which its console
handler is in place, each line handed to standard output (from the call's
first instruction to its return) and the instant at which kal's own ending
begins. Then, in a fresh run for each chosen instant, it holds the main thread
before that instruction and sends a Ctrl-C as Windows does: a new thread at
kernelbase's CtrlRoutine, whose handler finds the main thread where it stands.
Every run must end as the rule says, worked out from the normal run and never
from kal's code:

- before the handler is in place: Windows' own ending for Ctrl-C
  (STATUS_CONTROL_C_EXIT; Wine's default handler ends with status 0), with
  nothing on standard output or standard error;
- after it: standard error is exactly "Interrupt" CR LF, status 1, and
  standard output is exactly the bytes handed over before that instant, a line
  being handed over then shown whole or not at all;
- from the first instruction of the normal end or of the failure report on,
  the run's own ending may stand instead.

Two Ctrl-C, the second while the first's handler is held at one of its
instructions (each of the handler's own code in turn), end once, with one
"Interrupt", by the same rule.

    ctrl_c.py STEPPER KAL.EXE [--every N] [--full] [--workers W]

By default each run takes the first occurrence of every distinct instruction
and every Nth instant besides (--every, 60); --full takes every instant of
every row, on a pipe and on a file. Each worker is pinned to a core of its own
and has a Wine prefix and wineserver of its own, copied from wine-run's and
removed at the end.
"""

import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
USAGE = """usage: ctrl_c.py STEPPER KAL.EXE [--every N] [--full] [--workers W] [--symbols FROM] [unittest's options]
  STEPPER       tests/faults/windows/stepper.c, built for Windows
  KAL.EXE       the kal.exe to test, run under cmake/toolchains/wine-run
  --every N     every Nth instant besides each instruction's first (60)
  --full        every instant of every row, on a pipe and on a file
  --workers W   runs in parallel, each pinned to a core (the cores there are)
  --symbols FROM  the names of a stripped KAL.EXE, such as the release's, from
                an unstripped build of the same code (its .text the same bytes)"""

if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
    print(f"{USAGE}\n\n{__doc__.strip()}")
    sys.exit(0)
parser = argparse.ArgumentParser(usage=USAGE.split("\n", 1)[0][len("usage: "):], add_help=False)
parser.add_argument("stepper")
parser.add_argument("kal")
parser.add_argument("--every", type=int, default=60)
parser.add_argument("--full", action="store_true")
parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
parser.add_argument("--symbols")
ARGS, rest = parser.parse_known_args()
sys.argv[1:] = [ARGS.kal] + rest
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "program")]
from screens import *  # noqa: E402,F401,F403
import rule  # noqa: E402
from wine import scratch_folder, stop_server  # noqa: E402

STEPPER = os.path.abspath(ARGS.stepper)
WINE_RUN = os.path.join(HERE, "..", "..", "..", "cmake", "toolchains", "wine-run")

# (name, stdin, stdout kinds, stdout, stderr, ending)
ROWS = [
    ("worked example", b"25\n12\n2015\n\n", ["pipe"], WORKED_EXAMPLE, "", EXITED_0),
    ("unreadable day", b"ab\n", ["pipe"], DAY_PROMPT, BAD_CHARACTER, ABORTED),
]
if ARGS.full:
    ROWS = [(name, stdin, ["pipe", "file"], *more) for name, stdin, _, *more in ROWS + [
        ("month out of range", b"25\n13\n\n", [], DAY_PROMPT + LEGEND + MONTH_MESSAGE + CLOSING, "", EXITED_0),
        ("input ends at the pause", b"25\n12\n2015\n", [], WORKED_EXAMPLE, PAUSE_AT_END, ABORTED)]]

INTERRUPT = b"Interrupt\r\n"
STATUS_CONTROL_C_EXIT = 0xC000013A
# Two Ctrl-C: the first held at each instruction of the handler's own code,
# at so many instants spread over the run's own ending.
HANDLER_CODE = ("console::on_signal(int, bool)", "console::system::(anonymous namespace)::on_console_event(")
PAIR_INSTANTS = 2
CHUNK = 60  # instants in one stepper process


def crlf(text):
    return text.replace("\n", "\r\n").encode()


def symbols(program):
    """main, the call that hands a line to standard output, the two own endings and the
    console handler: their offsets from the image's base."""
    listing = subprocess.run(["x86_64-w64-mingw32-nm", "-C", "--defined-only", program], capture_output=True,
                             text=True, check=True, timeout=120).stdout
    wanted = {"main": "main", "write": "console::StandardOutput::write(", "end": "console::end(int)",
              "fail": "console::fail(",
              "handler": "console::system::(anonymous namespace)::on_console_event(unsigned long)"}
    found = {}
    for line in listing.splitlines():
        address, kind, name = line.split(" ", 2)
        for key, prefix in wanted.items():
            if kind in "Tt" and (name == prefix or (prefix.endswith("(") and name.startswith(prefix))):
                found[key] = int(address, 16)
    missing = set(wanted) - set(found)
    if missing:
        raise SystemExit(f"ctrl_c.py: {program} has no symbol for {', '.join(sorted(missing))}")
    return ",".join(f"{found[key] - image_base(program):x}" for key in wanted)


def headers(program):
    with open(program, "rb") as image:
        data = image.read()
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    return data, optional


def image_base(program):
    """The address a PE32+ image is linked for."""
    data, optional = headers(program)
    return struct.unpack_from("<Q", data, optional + 24)[0]


def code_of(program):
    """The bytes of a PE image's .text section."""
    data, optional = headers(program)
    sections = struct.unpack_from("<H", data, optional - 18)[0]
    table = optional + struct.unpack_from("<H", data, optional - 4)[0]
    for i in range(sections):
        name, size, _, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".text":
            return data[raw_at:raw_at + min(size, raw_size)]
    raise SystemExit(f"ctrl_c.py: {program} has no .text")


NAMED = os.path.abspath(ARGS.symbols) if ARGS.symbols else KAL
if code_of(NAMED) != code_of(KAL):
    raise SystemExit(f"ctrl_c.py: {NAMED} is not the same code as {KAL}")
SYMBOLS = symbols(NAMED)


def handler_instructions(program):
    """The offset of each instruction of the handler's code, from the image's base."""
    listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-d", "-C", "--no-show-raw-insn", program],
                             capture_output=True, text=True, check=True, timeout=120).stdout
    base = image_base(program)
    offsets, inside = [], False
    for line in listing.splitlines():
        if line.endswith(">:"):
            name = line.split("<", 1)[1][:-2]
            inside = any(name.startswith(wanted) for wanted in HANDLER_CODE)
        elif inside and line.strip() and ":" in line:
            address = line.split(":", 1)[0].strip()
            if all(c in "0123456789abcdef" for c in address):
                offsets.append(int(address, 16) - base)
    return offsets


HOLDS = handler_instructions(NAMED)


class Worker:
    """A core, a Wine prefix and a wineserver of its own."""

    def __init__(self, scratch, number, core, base_prefix):
        self.core = core
        self.prefix = os.path.join(scratch, f"prefix-{number}")
        # The registry is copied, the rest linked: Wine only adds files there.
        os.mkdir(self.prefix)
        for name in os.listdir(base_prefix):
            source = os.path.join(base_prefix, name)
            linked = name == "drive_c" and subprocess.run(["cp", "-al", source, self.prefix],
                                                          stderr=subprocess.DEVNULL, timeout=120).returncode == 0
            if not linked:  # another file system: copied whole
                shutil.rmtree(os.path.join(self.prefix, name), ignore_errors=True)
                subprocess.run(["cp", "-a", source, self.prefix], check=True, timeout=120)
        self.env = {**os.environ, "WINEPREFIX": self.prefix}

    def run(self, *words):
        done = subprocess.run(["taskset", "-c", str(self.core), WINE_RUN, STEPPER, *words], env=self.env,
                              capture_output=True, text=True, timeout=3600)
        if done.returncode != 0:
            raise AssertionError(f"stepper {' '.join(words)}: status {done.returncode}, {done.stderr!r}, "
                                 f"after {done.stdout[-300:]!r}")
        return done.stdout

    def close(self):
        stop_server(self.prefix)


def wine_path(path):
    return "Z:" + path


class Normal:
    """The normal run of one row on one kind of standard output, and what follows from it."""

    def __init__(self, scratch, worker, row, kind):
        self.name, self.stdin, _, stdout, stderr, row_end = row
        self.kind = kind
        self.row = (crlf(stdout), crlf(stderr), row_end)
        base = os.path.join(scratch, f"{self.name}.{kind}".replace(" ", "-"))
        self.base = base
        self.plan, self.input, self.out, self.err = (base + ext for ext in (".plan", ".in", ".out", ".err"))
        with open(self.input, "wb") as f:
            f.write(self.stdin)
        trace = worker.run("trace", *map(wine_path, (self.plan, self.input)), kind,
                           *map(wine_path, (self.out, self.err)), SYMBOLS, KAL)
        self.hands = []
        for line in trace.splitlines():
            word, *more = line.split()
            if word == "hand":
                # As the line reaches the output: its line ends CR LF.
                text = bytes.fromhex(more[2]) if more[2] != "-" else b""
                self.hands.append((int(more[0]), int(more[1]), text.replace(b"\n", b"\r\n")))
            elif word == "exit":
                self.end = ("exit", int(more[0]))
            else:
                setattr(self, word, int(more[0]))
        with open(self.out, "rb") as f:
            self.stdout = f.read()
        with open(self.err, "rb") as f:
            self.stderr = f.read()
        with open(self.plan, "rb") as f:
            plan = f.read()
        self.addresses = [struct.unpack_from("<Q", plan, at)[0] for at in range(0, len(plan), 16)]

    def own_ending(self):
        return self.stdout, self.stderr, self.end

    def chosen(self):
        """The instants to take: every one with --full; else the first occurrence of
        each instruction, and every Nth besides."""
        if ARGS.full:
            return list(range(self.instants))
        firsts, seen = set(), set()
        for k, address in enumerate(self.addresses):
            if address not in seen:
                seen.add(address)
                firsts.add(k)
        return sorted(firsts | set(range(0, self.instants, ARGS.every)))

    def pair_instants(self):
        """Where the pairs come: spread over the run's own ending, which writes out the output."""
        span = self.instants - self.ending
        return sorted({self.ending + span * (i + 1) // (PAIR_INSTANTS + 1) for i in range(PAIR_INSTANTS)})

    def endings(self, first, last):
        """What a Ctrl-C between two instants may end in: lengths of stdout, stderr, ending."""
        allowed = []
        if first < self.install:
            allowed += [({0}, b"", ("exit", 0)), ({0}, b"", ("exit", STATUS_CONTROL_C_EXIT))]
        if last >= self.install:
            allowed.append((rule.shown(self.hands, max(first, self.install), last), INTERRUPT, ("exit", 1)))
        if last >= self.ending:
            allowed.append(({len(self.stdout)}, self.stderr, self.end))
        return allowed


def run_chunk(worker, normal, instants, hold):
    """Runs a list of instants in one stepper process; (instant, got, allowed) for each run
    that went wrong, and the count."""
    handle, listing = tempfile.mkstemp(suffix=".list", dir=os.path.dirname(normal.plan))
    with os.fdopen(handle, "w") as f:
        f.write("".join(f"{k}\n" for k in instants))
    command = ("run", *map(wine_path, (normal.plan, normal.out, normal.input)), normal.kind, wine_path(listing),
               f"{hold:x}", SYMBOLS, KAL)
    try:
        try:
            output = worker.run(*command)
        except AssertionError as failed:
            # The stepper itself once ended with no word, on two loaded cores:
            # said, and that stretch of runs made again.
            print(f"ctrl_c.py: {failed}; once more", file=sys.stderr)
            output = worker.run(*command)
    finally:
        os.unlink(listing)
    wrong, count = [], 0
    for line in output.splitlines():
        words = line.split()
        k = int(words[0])
        end = ("timeout",) if words[1] == "timeout" else ("exit", int(words[2]))
        length, same, err, *out = words[2:] if words[1] == "timeout" else words[3:]
        count += 1
        # A second Ctrl-C comes while the first is being handled: the instant is the same.
        allowed = normal.endings(k, k)
        got = rule.wrong(normal.stdout, end, length, same, err, out, allowed)
        if got:
            wrong.append((k, got, allowed))
    return wrong, count


class CtrlCAtEveryInstruction(unittest.TestCase):
    def test_a_ctrl_c_before_every_instruction(self):
        started = time.monotonic()
        # Under the build tree when run by ctest: a run stopped midway leaves nothing in /tmp.
        scratch = scratch_folder("kal-ctrl-c-")
        base_prefix = os.environ.get("WINEPREFIX") or os.path.join(
            os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "kal-wine")
        subprocess.run([WINE_RUN, STEPPER], capture_output=True, timeout=120)  # makes wine-run's prefix, if need be
        cores = sorted(os.sched_getaffinity(0))
        workers = []
        try:
            workers = [Worker(scratch, i, cores[i % len(cores)], base_prefix) for i in range(max(1, ARGS.workers))]
            normals = []
            with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
                traced = [pool.submit(Normal, scratch, workers[i % len(workers)], row, kind)
                          for i, (row, kind) in enumerate((row, kind) for row in ROWS for kind in row[2])]
                normals = [job.result() for job in traced]
            for normal in normals:
                where = f"{normal.name} on a {normal.kind}"
                self.assertEqual(normal.own_ending(), normal.row, f"{where}: the normal run")
                self.assertEqual(b"".join(text for _, _, text in normal.hands), normal.stdout,
                                 f"{where}: the lines handed over are not its output")
            jobs = []
            for normal in normals:
                chosen = normal.chosen()
                jobs += [("one Ctrl-C", normal, chosen[i:i + CHUNK], 0) for i in range(0, len(chosen), CHUNK)]
                jobs += [(f"a second, the first held at +{hold:x}", normal, normal.pair_instants(), hold)
                         for hold in HOLDS]
            table, failures, total = {}, [], 0
            free = list(workers)

            def one(job):
                worker = free.pop()
                try:
                    wrong, count = run_chunk(worker, *job[1:])
                    if not wrong:
                        return wrong, count, []
                    # Each run is made again once: kal's ending at an instant is the
                    # same every time, and a run that goes right the second time met
                    # Wine's own rare slip (seen once in 134,746 runs: Wine's default
                    # ending, as if kal's handler had not been called).
                    again, _ = run_chunk(worker, job[1], [k for k, _, _ in wrong], job[3])
                    kept = {k for k, _, _ in again}
                    return [w for w in wrong if w[0] in kept], count, [w for w in wrong if w[0] not in kept]
                finally:
                    free.append(worker)

            slips = []
            with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
                for job, (wrong, count, slipped) in zip(jobs, pool.map(one, jobs)):
                    slips += [f"{job[1].name} on a {job[1].kind}, {job[0]}, instant {k}: {got!r}"
                              for k, got, _ in slipped]
                    family, normal = ("two Ctrl-C" if job[3] else job[0]), job[1]
                    cell = table.setdefault(family, {}).setdefault((normal.name, normal.kind), [0, 0])
                    cell[0] += count
                    cell[1] += count - len(wrong)
                    total += count
                    failures += [f"{normal.name} on a {normal.kind}, {job[0]}, instant {k} of {normal.instants}:\n"
                                 f"  got      {got!r}\n  expected {allowed!r}" for k, got, allowed in wrong]
            print(self.render(table, normals, total, time.monotonic() - started))
            for slip in slips:
                print(f"went wrong once, and as the rule says when made again: {slip}")
            if failures:
                self.fail(f"{len(failures)} of {total} runs went wrong; the first:\n" + "\n".join(failures[:10]))
        finally:
            for worker in workers:
                worker.close()
            shutil.rmtree(scratch, ignore_errors=True)

    @staticmethod
    def render(table, normals, total, seconds):
        return rule.render("Ctrl-C", table, [(n.name, n.kind) for n in normals],
                           [f"{n.name} on a {n.kind}, {n.instants} instants, {len(set(n.addresses))} distinct"
                            for n in normals],
                           f"{total} runs (held/runs), {'every instant' if ARGS.full else f'every {ARGS.every}'}, "
                           f"{seconds:.1f} s")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + rest)
