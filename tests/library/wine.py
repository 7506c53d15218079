# SPDX-License-Identifier: MIT
"""Wine as the tests use it: a run that Wine failed to start, told from one
of the program's own; the wineserver of a prefix, watched so that a run that
another tree or a user broke by stopping it says so; and scratch folders that
may hold prefixes of their own. Nothing is done on import."""

import os
import re
import shutil
import subprocess
import tempfile
import time

WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "toolchains", "wine-run")

# About one start in 2,000 on a loaded machine, Wine finds the fixed address
# of the shared user data taken, and ends with status 1 before the program's
# first instruction. wine-run lets this one error line through.
START_FAILED_LINE = b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n"
START_FAILED = re.compile(re.escape(START_FAILED_LINE.split(b": c0")[0]))


def failed_to_start(status, stderr):
    """Whether a run under wine-run ended, with this status and standard error,
    before its program had begun."""
    return status == 1 and START_FAILED.search(stderr) is not None


def start_failure_in(seen, helper_failure=None):
    """What in seen (a standard error, bytes, or a console's screen, text) tells
    that the program was never started: Wine's own line, or, given
    helper_failure, a pattern of the helper program's word that its
    CreateProcess failed, as Wine's now and then does on a loaded machine
    (ERROR_INTERNAL_ERROR, 1359). None where nothing does."""
    text = seen if isinstance(seen, bytes) else seen.encode()
    found = re.search(START_FAILED.pattern + (b"|" + helper_failure if helper_failure else b""), text)
    return found.group().decode(errors="replace") if found else None


def image_mapped(pid, program):
    """Whether the process has mapped the Windows program: it has begun."""
    name = os.path.basename(program)
    try:
        with open(f"/proc/{pid}/maps") as maps:
            return any(line.rstrip().endswith("/" + name) for line in maps)
    except OSError:
        return False


def wait_until_begun(process, program, timeout=60):
    """Until the process under wine-run has mapped the program (True) or ended
    before it (False), as Wine does when it fails to start one."""
    deadline = time.monotonic() + timeout
    while not image_mapped(process.pid, program):
        if process.poll() is not None:
            return False
        if time.monotonic() > deadline:
            raise AssertionError(f"{program} was not begun within {timeout} s")
        time.sleep(0.001)
    return True


def default_prefix(environment=None):
    """The prefix that cmake/toolchains/wine-run runs in, given this environment: its own answer."""
    return subprocess.run([WINE_RUN, "--prefix"], capture_output=True, text=True, check=True, env=environment,
                          timeout=60).stdout.strip()


def server_folder(prefix):
    """The name of the folder a prefix's wineserver works in: its device and inode."""
    try:
        status = os.stat(prefix)
    except OSError:
        return None
    return f"server-{status.st_dev:x}-{status.st_ino:x}"


def serves(pid, folder):
    try:
        return (os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == folder
                and os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("wineserver"))
    except OSError:
        return False  # a process that has gone, or one not ours to read


def started_at(pid):
    """When the process started, in clock ticks since boot."""
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[19])


def server_of(prefix):
    """The wineserver that serves prefix, as (pid, start), or None. A
    wine-run's own look for one starts a wineserver that finds it and ends at
    once: the oldest is the one that serves."""
    folder = server_folder(prefix)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if folder and serves(pid, folder):
            try:
                found.append((started_at(pid), int(pid)))
            except OSError:
                continue
    return (min(found)[1], min(found)[0]) if found else None


class ServerStopped(AssertionError):
    """The wineserver that served the runs went away between two looks."""


class Server:
    """A prefix's wineserver as it was first seen: check() fails, saying so,
    once it has gone and a younger one or none serves the prefix."""

    def __init__(self, prefix=None):
        self.prefix = prefix or default_prefix()
        self.seen = None  # (pid, start)

    def check(self, settle=0):
        """settle: seconds that the server first seen must go on serving, after
        a run that failed: a stopped server ends its runs before it goes."""
        deadline = time.monotonic() + settle
        while self.seen is not None and serves(self.seen[0], server_folder(self.prefix)):
            if time.monotonic() >= deadline:
                return
            time.sleep(0.05)
        now = server_of(self.prefix)
        # A server that started within a moment of the one first seen is that
        # one: the first look may catch the wine-run that was starting it.
        moment = 2 * os.sysconf("SC_CLK_TCK")
        if self.seen is None or (now is not None and now[1] <= self.seen[1] + moment):
            self.seen = now  # the first look, or one that served all along
        elif now != self.seen:
            pid = self.seen[0]
            raise ServerStopped(f"the wineserver of {self.prefix} (pid {pid}) was stopped from outside "
                                f"during the runs ({'none serves it now' if now is None else f'pid {now[0]} now'}): "
                                "what failed with it is Wine's, not kal's")


def scratch_folder(prefix):
    """A new folder for a test's scratch: under KAL_SCRATCH (the build tree, when
    ctest runs the test) or else the system's temporary folder. What a run stopped
    midway left there under the same prefix goes first, with the wineservers of
    any Wine prefixes in it: they are about 700 MB each."""
    where = os.environ.get("KAL_SCRATCH") or tempfile.gettempdir()
    if os.environ.get("KAL_SCRATCH"):
        for name in os.listdir(where):
            if name.startswith(prefix):
                left = os.path.join(where, name)
                for at, dirs, files in os.walk(left):
                    if "system.reg" in files:
                        stop_server(at)
                        dirs.clear()
                shutil.rmtree(left, ignore_errors=True)
    return tempfile.mkdtemp(prefix=prefix, dir=where)


def in_prefix(prefix):
    """The environment in which wine-run runs its programs in prefix, a test's own."""
    return {**os.environ, "KAL_WINEPREFIX": prefix}


def stop_server(prefix):
    """Stops the wineserver of a prefix of a test's own, and every program in it."""
    subprocess.run([WINE_RUN, "--stop"], env=in_prefix(prefix), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


if __name__ == "__main__":
    print("usage: imported by the test programs of tests/program and tests/faults; it tests nothing itself")
