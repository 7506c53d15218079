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
    options.add_argument("wine_run", metavar="WINE_RUN", help="cmake/toolchains/wine-run, or what stands for it")
    options.add_argument("program", metavar="PROGRAM.EXE", help="the Windows program to run")
    options.add_argument("arguments", metavar="ARGS", nargs=argparse.REMAINDER, help="its arguments")
    command = given.read(options, tests=False)
    retries = Retries()
    done = kal.complete([command.wine_run, command.program, *command.arguments], retries, capture_output=True,
                        timeout=600)
    if retries.made:
        print(retries.summary(), file=sys.stderr)
    sys.stderr.flush()
    os.write(1, done.stdout)
    os.write(2, done.stderr)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
