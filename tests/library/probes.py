# SPDX-License-Identifier: MIT
"""What /proc tells of a process while a test waits on it: whether it waits
in the kernel, and whether it waits in a write to a given pipe. Nothing is
done on import."""

import functools
import os
import platform
import time

from tests.library import kal


def sleeping(pid):
    """Whether the process waits in the kernel; a process that has ended fails the test at once."""
    with open(f"/proc/{pid}/stat") as stat:
        state = stat.read().rsplit(")", 1)[1].split()[0]
    if state in "ZX":
        raise AssertionError(f"process {pid} ended while the test waited for it")
    return state == "S"


@functools.cache
def write_call(path):
    """The number /proc gives a write(2) of the program at path, where it can be
    told: its own call when it runs natively (i686 included), the host's under
    qemu or Wine; None where it cannot."""
    if not os.path.isfile(path):
        return None
    if path.lower().endswith(".exe"):  # Wine's own calls, made natively
        return 1 if platform.machine() == "x86_64" else None
    if kal.elf_machine(path) == (1, 3):  # 32-bit x86
        return 4
    return 1 if platform.machine() == "x86_64" else None


def writing(pid, call, fd, size=None):
    """A thread of the process in a write(2), call, to what fd is, of size bytes
    if given, as /proc tells it (Wine writes through a descriptor of its own,
    on the same pipe)."""
    target = os.readlink(f"/proc/{pid}/fd/{fd}")
    call = str(call)
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/syscall") as syscall:
                words = syscall.read().split()
            if (words[0] == call and os.readlink(f"/proc/{pid}/fd/{int(words[1], 16)}") == target
                    and size in (None, int(words[3], 16))):
                return True
        except (OSError, IndexError, ValueError):
            continue  # a thread that has gone, or a descriptor closed meanwhile
    return False


def wait_until(done, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError(f"never {what}")
        time.sleep(0.001)


def wait_until_sleeping(pid, timeout=60):
    """Until the process waits in the kernel: in a read or a write that cannot go on."""
    wait_until(lambda: sleeping(pid), f"did process {pid} wait", timeout)


def wait_until_writing(pid, call, fd, size=None, timeout=60):
    """Until the process waits in a write, call, to fd (of size bytes) that cannot go on."""
    wait_until(lambda: writing(pid, call, fd, size) and sleeping(pid), f"did process {pid} wait in a write to {fd}",
               timeout)


if __name__ == "__main__":
    print("usage: imported by the test programs of tests/program and tests/faults; it tests nothing itself")
