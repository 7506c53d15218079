# SPDX-License-Identifier: MIT
"""The stepper protocol's Python side (protocol.h is its C side): the plan a
stepper writes, the words it is run with, and the lines it prints of a normal
run and of each run made at an instant."""

import struct
from collections import namedtuple

from tests.library.outcome import End, Outcome

# An instant: (offset from the image's load address, occurrence, 0).
INSTANT = struct.Struct("<QII")

SYMBOLS = ("main", "write", "end", "fail", "handler")


def read_plan(path):
    """The offset of each instant's instruction, in order."""
    with open(path, "rb") as f:
        data = f.read()
    return [offset for offset, _, _ in INSTANT.iter_unpack(data)]


def find_symbols(listing, wanted, program):
    """The addresses, by key, of the functions that wanted names (key: a name, or
    the front of a name that ends in "("), in an nm -C --defined-only listing."""
    found = {}
    for line in listing.splitlines():
        address, kind, name = line.split(" ", 2)
        for key, prefix in wanted.items():
            if kind in "Tt" and (name == prefix or (prefix.endswith("(") and name.startswith(prefix))):
                found[key] = int(address, 16)
    missing = set(wanted) - set(found)
    if missing:
        raise SystemExit(f"instructions.py: {program} has no symbol for {', '.join(sorted(missing))}")
    return found


def symbols(offsets):
    """SYMBOLS as the stepper takes it, from the offsets by name (handler optional)."""
    return ",".join(f"{offsets[name]:x}" for name in SYMBOLS if name in offsets)


def send(first, second=None, steps=None, hold=None):
    """SEND: one signal, or a second STEPS instructions after the first (ptrace), or
    while the first's thread is held at the handler's instruction at HOLD (debug API)."""
    if second is None:
        return str(int(first))
    return f"{int(first)},{int(second)}," + (f"+{steps}" if hold is None else f"@{hold:x}")


def trace_words(plan, stdin, kind, out, err, offsets, every_code, program):
    return ["trace", plan, stdin, kind, out, err, symbols(offsets), *(["all"] if every_code else []), program]


def run_words(plan, normal, stdin, kind, listing, sent, offsets, program):
    return ["run", plan, normal, stdin, kind, listing, sent, symbols(offsets), program]


def read_end(words):
    """A run's End from the front of its words ("exit STATUS", "signal NUMBER"
    or "timeout"), and the words after it."""
    if words[0] == "timeout":
        return End.timeout(), words[1:]
    return End(words[0], int(words[1])), words[2:]


def hex_bytes(text):
    return b"" if text == "-" else bytes.fromhex(text)


Trace = namedtuple("Trace", "instants installed handed ending end stretches")


def read_trace(output):
    """A normal run as trace tells it: its instant count, the instant from which
    each signal's handler is in place, the lines handed over ((from, done, text)
    each), the instant at which its own ending begins, how it ended, and how
    many exclusive sequences it ran at full speed."""
    instants, installed, handed, ending, end, stretches = None, {}, [], None, None, 0
    for line in output.splitlines():
        word, *rest = line.split()
        if word == "install":
            installed.setdefault(int(rest[0]), int(rest[1]))
        elif word == "hand":
            handed.append((int(rest[0]), int(rest[1]), hex_bytes(rest[2])))
        elif word == "instants":
            instants = int(rest[0])
        elif word == "ending":
            ending = int(rest[0])
        elif word == "stretches":
            stretches = int(rest[0])
        else:
            end = read_end([word, *rest])[0]
    return Trace(instants, installed, handed, ending, end, stretches)


def read_runs(output, normal_stdout):
    """Each run's line as (instant, its Outcome); the normal run's standard
    output stands for what was the same as its front."""
    runs = []
    for line in output.splitlines():
        words = line.split()
        end, (length, same, err, *out) = read_end(words[1:])
        stdout = normal_stdout[:int(length)] if same == "1" else hex_bytes(out[0])
        runs.append((int(words[0]), Outcome(stdout, hex_bytes(err), end)))
    return runs


if __name__ == "__main__":
    print("usage: imported by instructions.py and the back-ends beside it; it tests nothing itself")
