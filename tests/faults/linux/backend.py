# SPDX-License-Identifier: MIT
"""The instruction test's Linux part: the ptrace stepper (stepper.c beside
this file), a signal sent as another process sends one (kill(), si_code
SI_USER), and the names and code of an ELF kal: an x86-64 kal stepped here,
an aarch64 kal stepped in guests of its own machine under qemu-system
(guest.py), one on each core.

Two signals: the second a few instructions after the first has been handed
over (inside its handler, too)."""

import concurrent.futures
import os
import shutil
import signal
import struct
import subprocess
import tempfile

from tests.faults import protocol
from tests.faults.linux.guest import Guest
from tests.faults.job import Job
from tests.library import kal, rule
from tests.library.outcome import End

CAP_SYS_PTRACE = 19  # linux/capability.h
# Each machine the back-end steps: its binutils' prefix, and whether it is stepped in a guest.
MACHINES = {"x86_64": ("", False), "aarch64": ("aarch64-linux-gnu-", True)}
GUEST_EMULATOR = "qemu-system-aarch64"


def link_base(program):
    """The address a 64-bit little-endian ELF program is linked at: its first
    segment's, for one linked at a fixed address (a static kal that is no
    static-pie), 0 for a position-independent one, whose symbols are
    offsets from where it is loaded already."""
    with open(program, "rb") as image:
        data = image.read(1 << 16)
    kind, = struct.unpack_from("<H", data, 16)
    if kind != 2:  # ET_EXEC
        return 0
    table, = struct.unpack_from("<Q", data, 32)
    size, count = struct.unpack_from("<HH", data, 54)
    loads = [struct.unpack_from("<IIQQ", data, table + i * size) for i in range(count)]
    return min(vaddr for kind, _, _, vaddr in loads if kind == 1)  # PT_LOAD


class Worker:
    """A stepper process at a time, here."""

    def __init__(self, stepper):
        self.stepper = stepper

    def path(self, path):
        return path

    def program(self, path):
        return path

    def run(self, words):
        """The stepper's run: (status, stdout, stderr)."""
        done = subprocess.run([self.stepper, *words], capture_output=True, text=True, timeout=3600)
        return done.returncode, done.stdout, done.stderr

    def close(self):
        pass


class GuestWorker:
    """A guest on a core of its own: the stepper runs there, the files it reads
    put there first, the files it writes brought back."""

    def __init__(self, folder, core, cpu, programs):
        self.guest = Guest(folder, core, cpu)
        self.hosts = {}  # a guest's path: the host's file it stands for
        self.there = {}  # a host file: what it was when the guest last had it
        self.programs = programs  # the host's kal and static kal: their places in the initramfs

    def path(self, path):
        inside = "/work/" + os.path.basename(path)
        self.hosts[inside] = path
        return inside

    def program(self, path):
        return self.programs[path]

    def run(self, words):
        """The stepper's run in the guest: (status, stdout, stderr)."""
        made = []
        for word in words:
            host = self.hosts.get(word)
            if host is None:
                continue
            if not os.path.exists(host):
                made.append((word, host))  # the stepper writes it
            elif self.there.get(host) != self.fingerprint(host):
                with open(host, "rb") as file:
                    self.guest.put(word, file.read())
                self.there[host] = self.fingerprint(host)
        self.guest.order("run " + " ".join(words))
        status = int(self.guest.expect("ran", f"stepper {words[0]}").split()[1])
        out, err = (self.guest.get(f"/tmp/stepper.{part}").decode(errors="replace") for part in ("out", "err"))
        if status == 0:
            for word, host in made:
                with open(host, "wb") as file:
                    file.write(self.guest.get(word))
                self.there[host] = self.fingerprint(host)
        return status, out, err

    @staticmethod
    def fingerprint(path):
        status = os.stat(path)
        return status.st_size, status.st_mtime_ns

    def close(self):
        self.guest.close()


class Backend:
    """The Linux part, as instructions.py asks each back-end."""
    CORNER = "signal"
    KINDS = ("pipe", "file", "pty")  # --full
    DEFAULT_KINDS = KINDS
    DEFAULT_EVERY = 1
    FIRSTS = False  # each Nth instant alone; every one by default
    CHUNK = 400  # instants in one stepper process
    EVERY_CODE_WHEN_FULL = True  # --full steps the C library's instructions too
    WINDOWS = False  # kal's line ends as it writes them: LF
    ABORTED = kal.aborted(WINDOWS)
    LINES = kal.signal_lines_as_written(WINDOWS)
    # The second signal, so many instructions after the first has been handed over.
    PAIRS = [(signal.SIGINT, signal.SIGTERM, 1), (signal.SIGTERM, signal.SIGINT, 12),
             (signal.SIGFPE, signal.SIGINT, 40), (signal.SIGABRT, signal.SIGTERM, 150),
             (signal.SIGINT, signal.SIGABRT, 400)]
    PAIR_EVERY = 97  # first instants of the pairs: a sample, every so many

    def __init__(self, stepper, program, named, machine="x86_64", guest=None, cpu=None):
        self.stepper, self.program, self.machine = stepper, program, machine
        self.binutils, self.in_guests = MACHINES[machine]
        self.guest, self.cpu = guest, cpu
        self.symbols = self.symbols_of(named, machine)

    @staticmethod
    def symbols_of(program, machine="x86_64"):
        """The offsets of main, of the call that hands a line to standard output and of the two own endings."""
        listing = subprocess.run([MACHINES[machine][0] + "nm", "-C", "--defined-only", program], capture_output=True,
                                 text=True, check=True, timeout=120, env=kal.c_locale()).stdout
        wanted = {"main": "main", "write": "console::StandardOutput::write(", "end": "console::end(int)",
                  "fail": "console::fail("}
        base = link_base(program)
        return {key: address - base for key, address in protocol.find_symbols(listing, wanted, program).items()}

    def code(self, program):
        """The bytes of an ELF program's .text section."""
        return subprocess.run([self.binutils + "objcopy", "-O", "binary", "--only-section=.text", program,
                               "/dev/stdout"], capture_output=True, check=True, timeout=120).stdout

    def scratch(self):
        return tempfile.mkdtemp(prefix="kal-steps-")

    def cannot_step(self):
        """Why the stepper cannot follow kal here, or None. As it aborts, kal makes
        itself undumpable, and from then on only a tracer with CAP_SYS_PTRACE
        (root's, say) may read its memory: Linux's ptrace_access_vm. A guest's
        stepper runs as its root."""
        if self.in_guests:
            if not self.guest:
                return f"no guest for {self.machine}'s kal: --guest names the folder guest.py made"
            if not shutil.which(GUEST_EMULATOR):
                return f"no {GUEST_EMULATOR} (tools/install-deps guest)"
            return None
        with open("/proc/self/status") as status:
            effective = int(next(line.split()[1] for line in status if line.startswith("CapEff:")), 16)
        if effective & (1 << CAP_SYS_PTRACE):
            return None
        return "kal makes itself undumpable as it aborts: stepping past that takes CAP_SYS_PTRACE (root's)"

    def start_failure(self, stderr):
        """What in a stepper's standard error says kal was never started: here, nothing does."""
        return None

    def workers(self, scratch, count):
        if not self.in_guests:
            return [Worker(self.stepper) for _ in range(count or max(2, kal.cores()))]
        # One guest on each core, started at once.
        cores = sorted(os.sched_getaffinity(0))
        # The initramfs holds the kal at its root, by its own name.
        programs = {self.program: "/" + os.path.basename(self.program)}
        with concurrent.futures.ThreadPoolExecutor(len(cores)) as pool:
            started = [pool.submit(GuestWorker, self.guest, cores[i % len(cores)], self.cpu, programs)
                       for i in range(count or len(cores))]
            workers, failed = [], None
            for future in started:
                try:
                    workers.append(future.result())
                except AssertionError as failure:
                    failed = failure
        if failed:
            for worker in workers:
                worker.close()
            raise failed
        return workers

    def installed(self):
        return set(self.LINES)

    def allowances(self, normal, number, first, last):
        return rule.allowed(normal, normal.installed[number], [End.signal(number)], self.LINES[number],
                            first, last)

    def jobs(self, normal, chosen):
        """The Jobs of a normal run, chosen its instants: each signal alone, then the pairs."""
        jobs = []
        for number in self.LINES:
            name = signal.Signals(number).name
            jobs.append(Job(name, name, normal, tuple(chosen), protocol.send(number),
                            lambda k, number=number: self.allowances(normal, number, k, k)))
        for one, two, steps in self.PAIRS:
            family = f"{signal.Signals(one).name} then {signal.Signals(two).name} {steps} later"
            jobs.append(Job(family, family, normal, tuple(range(0, normal.instants, self.PAIR_EVERY)),
                            protocol.send(one, two, steps=steps),
                            # The second signal is sent within `steps` instructions of the first.
                            lambda k, one=one, two=two, steps=steps:
                            self.allowances(normal, one, k, k) + self.allowances(normal, two, k, k + steps)))
        return jobs


if __name__ == "__main__":
    print("usage: imported by instructions.py; it tests nothing itself")
