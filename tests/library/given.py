# SPDX-License-Identifier: MIT
"""The arguments of a test program here, taken off its command line as a
tool takes them; what follows them is unittest's. Imported, not run."""

import os
import re
import sys


def arguments(count, optional=(), repeated=None, tail="[TEST...] [unittest's options]", usage=None, about=None,
              missing="too few arguments"):
    """The first `count` arguments, then one for each test of `optional` that
    the next argument meets (None where it does not), then, with `repeated`,
    a list of every next argument that meets it. The program's docstring (or
    about) says how it is run, on a line of its own; --help prints that usage
    (or the one given) and the docstring, and too few arguments print the
    usage and what is missing, and end with status 2. tail names what may
    follow in the usage."""
    name = os.path.basename(sys.argv[0])
    about = (about if about is not None else sys.modules["__main__"].__doc__ or "").strip()
    line = next((line.strip() for line in about.splitlines() if line.strip().startswith(name + " ")), name)
    # What the docstring's own line says already is not said twice.
    tail = " ".join(word for word in re.findall(r"\[[^]]*\]", tail) if word not in line)
    usage = usage or f"usage: {line} {tail}".rstrip()
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(f"{usage}\n\n{about}" if about else usage)
        sys.exit(0)
    if len(sys.argv) < count + 1:
        print(f"{usage}\n{name}: {missing}", file=sys.stderr)
        sys.exit(2)
    given = sys.argv[1:count + 1]
    del sys.argv[1:count + 1]
    for test in optional:
        given.append(sys.argv.pop(1) if len(sys.argv) > 1 and test(sys.argv[1]) else None)
    if repeated:
        many = []
        while len(sys.argv) > 1 and repeated(sys.argv[1]):
            many.append(sys.argv.pop(1))
        given.append(many)
    return given


if __name__ == "__main__":
    print("usage: imported by the test programs (from tests.library.given import arguments)")
