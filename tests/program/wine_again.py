# SPDX-License-Identifier: MIT
"""Runs a Windows test program under wine-run, and once more when Wine failed
to start it (see wine.py), saying so on standard error: the launcher of the
GoogleTest programs, whose runs ctest cannot make again itself. What the
program writes is passed on once it has ended, and its status is the run's.

    wine_again.py WINE_RUN PROGRAM.EXE [ARGS...]
"""

import os
import sys

from tests.program import kal


def main():
    if len(sys.argv) < 3 or sys.argv[1] in ("-h", "--help"):
        print(f"usage: wine_again.py WINE_RUN PROGRAM.EXE [ARGS...]\n\n{__doc__.strip()}",
              file=sys.stdout if len(sys.argv) > 1 else sys.stderr)
        return 0 if len(sys.argv) > 1 else 2
    done = kal.complete(sys.argv[1:], capture_output=True, timeout=600)
    sys.stderr.flush()
    os.write(1, done.stdout)
    os.write(2, done.stderr)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
