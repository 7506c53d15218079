# SPDX-License-Identifier: MIT
"""The arguments of a test program here, taken off its command line as a
tool takes them; what follows them is unittest's. Imported, not run."""

import os
import sys


def arguments(count):
    """The first `count` arguments. The program's docstring says how it is
    run, on a line of its own; --help prints that and the docstring, and too
    few arguments print the usage and end with status 2."""
    name = os.path.basename(sys.argv[0])
    about = (sys.modules["__main__"].__doc__ or "").strip()
    line = next((line.strip() for line in about.splitlines() if line.strip().startswith(name + " ")), name)
    usage = f"usage: {line} [TEST...] [unittest's options]"
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(f"{usage}\n\n{about}")
        sys.exit(0)
    if len(sys.argv) < count + 1:
        print(f"{usage}\n{name}: too few arguments", file=sys.stderr)
        sys.exit(2)
    given = sys.argv[1:count + 1]
    del sys.argv[1:count + 1]
    return given


if __name__ == "__main__":
    print("usage: imported by the test programs beside it (from given import arguments)")
