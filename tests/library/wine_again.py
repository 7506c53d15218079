# SPDX-License-Identifier: MIT
"""Runs a Windows test program under wine-run, and once more when Wine failed
to start it (see wine.py), saying so on standard error: the launcher of the
GoogleTest programs, whose runs ctest cannot make again itself. What the
program writes is passed on once it has ended, and its status is the run's.

    wine_again.py WINE_RUN PROGRAM.EXE [ARGS...]
"""

import argparse
import os
import sys

from tests.library import given, kal
from tests.library.retry import Retries


def main():
    options = given.parser(tail="")
    # WINE_RUN may be a command of several words itself: all is taken as it stands.
    options.add_argument("command", metavar="WINE_RUN PROGRAM.EXE [ARGS...]", nargs=argparse.REMAINDER,
                         help="wine-run (or what stands for it), the Windows program and its arguments")
    command = given.read(options, tests=False).command
    if len(command) < 2:
        options.error("which program to run under which wine-run is missing")
    retries = Retries()
    done = kal.complete(command, retries, capture_output=True, timeout=600)
    if retries.made:
        print(retries.summary(), file=sys.stderr)
    sys.stderr.flush()
    os.write(1, done.stdout)
    os.write(2, done.stderr)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
