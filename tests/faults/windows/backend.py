# SPDX-License-Identifier: MIT
"""The instruction test's Windows part: the debug-API stepper (stepper.c
beside this file, a Windows program of its own) run under Wine, a Ctrl-C sent
as Windows sends one, and the names and code of a PE32+ kal.exe.

Before kal's console handler is in place a Ctrl-C has Windows' own end
(STATUS_CONTROL_C_EXIT; Wine's default handler ends with status 0), with
nothing written; after it, "Interrupt" CR LF and status 1. Two Ctrl-C: the
second while the first's handler is held at one of its instructions (each of
the handler's own code in turn) end once, with one "Interrupt".

Each worker is pinned to a core of its own and has a Wine prefix and
wineserver of its own, copied from wine-run's and removed at the end."""

import functools
import os
import shutil
import struct
import subprocess

from tests.faults import protocol
from tests.faults.job import Job
from tests.library import kal, rule
from tests.library.outcome import End
from tests.library.wine import WINE_RUN, default_prefix, in_prefix, scratch_folder, start_failure_in, stop_server


def headers(program):
    with open(program, "rb") as image:
        data = image.read()
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    return data, optional


def image_base(program):
    """The address a PE32+ image is linked for."""
    data, optional = headers(program)
    return struct.unpack_from("<Q", data, optional + 24)[0]


class Worker:
    """A core, a Wine prefix and a wineserver of its own."""

    def __init__(self, stepper, scratch, number, core, base_prefix):
        self.stepper, self.core = stepper, core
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
        self.env = in_prefix(self.prefix)

    def path(self, path):
        return "Z:" + path

    def program(self, path):
        return path  # as wine-run hands it over

    def run(self, words):
        """The stepper's run, on this worker's core and prefix: (status, stdout, stderr)."""
        done = subprocess.run(["taskset", "-c", str(self.core), WINE_RUN, self.stepper, *words], env=self.env,
                              capture_output=True, text=True, timeout=3600)
        return done.returncode, done.stdout, done.stderr

    def close(self):
        stop_server(self.prefix)


class Backend:
    """The Windows part, as instructions.py asks each back-end."""
    CORNER = "Ctrl-C"
    KINDS = ("pipe", "file")  # --full
    DEFAULT_KINDS = ("pipe",)  # a run under Wine costs a hundred native ones
    DEFAULT_EVERY = 60
    FIRSTS = True  # each instruction's first instant, and every Nth besides
    CHUNK = 60  # instants in one stepper process
    EVERY_CODE_WHEN_FULL = False  # Wine's own code is not kal.exe's
    WINDOWS = True  # kal.exe's line ends as it writes them: CR LF
    ABORTED = kal.aborted(WINDOWS)
    CTRL_C = 2  # SIGINT, as the C runtime names Windows' Ctrl-C
    HANDLED = kal.signal_lines_as_written(WINDOWS)[CTRL_C]  # "Interrupt" CR LF, and its end
    STATUS_CONTROL_C_EXIT = 0xC000013A
    # Two Ctrl-C: the first held at each instruction of the handler's own code,
    # at so many instants spread over the run's own ending.
    HANDLER_CODE = ("console::on_signal(int, bool)", "console::system::(anonymous namespace)::on_console_event(")
    PAIR_INSTANTS = 2
    # The stepper's word that Wine's CreateProcess failed to start kal.exe (see wine.py).
    CREATE_PROCESS_FAILED = rb"stepper: CreateProcess failed \(\d+\)"

    def __init__(self, stepper, program, named):
        self.stepper, self.program = stepper, program
        self.symbols = self.symbols_of(named)
        self.holds = self.handler_instructions(named)

    @staticmethod
    def code(program):
        """The bytes of a PE image's .text section."""
        data, optional = headers(program)
        sections = struct.unpack_from("<H", data, optional - 18)[0]
        table = optional + struct.unpack_from("<H", data, optional - 4)[0]
        for i in range(sections):
            name, size, _, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
            if name.rstrip(b"\0") == b".text":
                return data[raw_at:raw_at + min(size, raw_size)]
        raise SystemExit(f"instructions.py: {program} has no .text")

    @staticmethod
    def symbols_of(program):
        """main, the call that hands a line to standard output, the two own endings and the
        console handler: their offsets from the image's base."""
        listing = subprocess.run(["x86_64-w64-mingw32-nm", "-C", "--defined-only", program], capture_output=True,
                                 text=True, check=True, timeout=120).stdout
        wanted = {"main": "main", "write": "console::StandardOutput::write(", "end": "console::end(int)",
                  "fail": "console::fail(",
                  "handler": "console::system::(anonymous namespace)::on_console_event(unsigned long)"}
        found = protocol.find_symbols(listing, wanted, program)
        base = image_base(program)
        return {key: address - base for key, address in found.items()}

    @classmethod
    def handler_instructions(cls, program):
        """The offset of each instruction of the handler's code, from the image's base."""
        listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-d", "-C", "--no-show-raw-insn", program],
                                 capture_output=True, text=True, check=True, timeout=120, env=kal.c_locale()).stdout
        base = image_base(program)
        offsets, inside = [], False
        for line in listing.splitlines():
            if line.endswith(">:"):
                name = line.split("<", 1)[1][:-2]
                inside = any(name.startswith(wanted) for wanted in cls.HANDLER_CODE)
            elif inside and line.strip() and ":" in line:
                address = line.split(":", 1)[0].strip()
                if all(c in "0123456789abcdef" for c in address):
                    offsets.append(int(address, 16) - base)
        return offsets

    def cannot_step(self):
        return None  # Wine's debugger calls serve any process of the prefix

    def start_failure(self, stderr):
        """What in a stepper's standard error says that Wine failed to start it or
        kal.exe (see wine.py), or None."""
        return start_failure_in(stderr.encode(), self.CREATE_PROCESS_FAILED)

    def scratch(self):
        # Under the build tree when run by ctest: a run stopped midway leaves nothing in /tmp.
        return scratch_folder("kal-ctrl-c-")

    def workers(self, scratch, count):
        base_prefix = default_prefix()
        subprocess.run([WINE_RUN, self.stepper], capture_output=True, timeout=120)  # makes wine-run's prefix
        cores = sorted(os.sched_getaffinity(0))
        return [Worker(self.stepper, scratch, i, cores[i % len(cores)], base_prefix)
                for i in range(count or len(cores))]

    def installed(self):
        return {self.CTRL_C}

    def allowances(self, normal, k):
        # A second Ctrl-C comes while the first is being handled: the instant is the same.
        return rule.allowed(normal, normal.installed[self.CTRL_C],
                            [End.exit(0), End.exit(self.STATUS_CONTROL_C_EXIT)], self.HANDLED, k, k)

    def jobs(self, normal, chosen):
        """The Jobs of a normal run, chosen its instants: one Ctrl-C, then two."""
        # The pairs come spread over the run's own ending, which writes out the output.
        span = normal.instants - normal.ending
        pairs = tuple(sorted({normal.ending + span * (i + 1) // (self.PAIR_INSTANTS + 1)
                              for i in range(self.PAIR_INSTANTS)}))
        allowances = functools.partial(self.allowances, normal)
        return [Job("one Ctrl-C", "one Ctrl-C", normal, tuple(chosen), protocol.send(self.CTRL_C), allowances)] + [
            Job("two Ctrl-C", f"a second, the first held at +{hold:x}", normal, pairs,
                protocol.send(self.CTRL_C, self.CTRL_C, hold=hold), allowances) for hold in self.holds]


if __name__ == "__main__":
    print("usage: imported by instructions.py; it tests nothing itself")
