# SPDX-License-Identifier: MIT
"""A run of kal under valgrind's memcheck: any error, or a leak that is
definitely lost, fails it. kal.run() goes through it when KAL_MEMCHECK is
set. Nothing is done on import."""

import os
import subprocess
import tempfile


def run(command, timeout, **options):
    """subprocess.run of command (a native program and its arguments) under memcheck."""
    with tempfile.TemporaryDirectory() as logs:
        done = subprocess.run(["valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=definite",
                               f"--log-file={logs}/memcheck.%p", *command],
                              capture_output=True, timeout=timeout, **options)
        for name in os.listdir(logs):
            with open(os.path.join(logs, name)) as log:
                found = log.read()
            if found:
                raise AssertionError(f"memcheck:\n{found}")
    return done


if __name__ == "__main__":
    print("usage: imported by kal.py; it tests nothing itself")
