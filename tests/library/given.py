# SPDX-License-Identifier: MIT
"""What a test program is given: its arguments, read off its command line as
a tool reads them (argparse; whatever it does not know is unittest's, and
stays on sys.argv), and the loader that hands each test the values a main()
made of them, so that no module keeps them."""

import argparse
import os
import re
import sys
import unittest

UNITTEST_TAIL = "[TEST...] [unittest's options]"


def parser(about=None, names=(), tail=UNITTEST_TAIL):
    """An argparse parser for a program whose docstring (or about) says how it
    is run, on a line of its own; its usage is that line (or the program's
    name and names), then tail for what may follow, unless the line says it already."""
    name = os.path.basename(sys.argv[0])
    about = (about if about is not None else sys.modules["__main__"].__doc__ or "").strip()
    line = next((line.strip() for line in about.splitlines() if line.strip().startswith(name + " ")),
                " ".join((name, *names)))
    tail = " ".join(word for word in re.findall(r"\[[^]]*\]", tail) if word not in line)
    return argparse.ArgumentParser(prog=name, usage=f"{line} {tail}".rstrip(), description=about,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)


def read(options, tests=True):
    """The arguments options knows, off sys.argv; what is left there is
    unittest's. For a program that runs no unittest (not tests), anything
    left is an error."""
    if not tests:
        return options.parse_args()
    given, rest = options.parse_known_args()
    sys.argv[1:] = rest
    return given


def arguments(*names, about=None):
    """The values of the positional arguments names, in order, each required."""
    options = parser(about, names)
    for name in names:
        options.add_argument(name.lower(), metavar=name)
    given = read(options)
    return [getattr(given, name.lower()) for name in names]


class Loader(unittest.TestLoader):
    """unittest's loader, which sets each given attribute on every test it loads."""

    def __init__(self, **given):
        super().__init__()
        self.given = given

    def handed(self, suite):
        for test in suite:
            if isinstance(test, unittest.TestSuite):
                self.handed(test)
            else:
                for name, value in self.given.items():
                    setattr(test, name, value)
        return suite

    def loadTestsFromModule(self, *args, **kwargs):
        return self.handed(super().loadTestsFromModule(*args, **kwargs))

    def loadTestsFromNames(self, *args, **kwargs):
        return self.handed(super().loadTestsFromNames(*args, **kwargs))


def run_tests(**given):
    """unittest.main on what sys.argv holds, each test given these attributes:
    the result."""
    return unittest.main(module="__main__", exit=False, testLoader=Loader(**given)).result


if __name__ == "__main__":
    print("usage: imported by the test programs (from tests.library import given)")
