# SPDX-License-Identifier: MIT
"""Runs a Windows test program under wine-run, and once more when Wine failed
to start it (see wine.py), saying so on standard error: the launcher of the
GoogleTest programs, whose runs ctest cannot make again itself. What the
program writes is passed on once it has ended, and its status is the run's.

    wine_again.py WINE_RUN PROGRAM.EXE [ARGS...]
"""

import os
import sys

from tests.library.given import arguments
from tests.library import kal


def main():
    command = arguments(2, tail="") + sys.argv[1:]
    done = kal.complete(command, capture_output=True, timeout=600)
    sys.stderr.flush()
    os.write(1, done.stdout)
    os.write(2, done.stderr)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
