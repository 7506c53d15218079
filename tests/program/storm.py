# SPDX-License-Identifier: MIT
"""Signal storms: kal run many times, each sent one signal at a random instant.

    storm.py KAL [RUNS] [SECONDS]

Standard output is a pipe. The signal comes after the day prompt has shown
(when the handlers stand), at random while the answers are worked through,
the lines are written, or the closing pause waits. Every run must end with
exactly the signal's line on standard error and the signal's ending, and with
standard output a prefix of the dialogue that stops at a whole write: no
finished line lost, none doubled.
"""

import os
import random
import select
import signal
import subprocess
import sys
import time

from screens import *  # noqa: F401,F403

ANSWERS = b"25\n12\n2015\n"
EXPECTED = WORKED_EXAMPLE.encode()
# Where a run may stop writing: after each prompt and after each line.
CUTS = {i + 1 for i, c in enumerate(EXPECTED) if c in b"\n>"}

SIGNALS = {
    signal.SIGINT: (b"Interrupt\n", EXITED_1),
    signal.SIGTERM: (b"Killed\n", EXITED_1),
    signal.SIGFPE: (b"Floating Exception\n", ABORTED),
    signal.SIGABRT: (b"IOT Trap\n", ABORTED),
}


def one_run(rng, number):
    kal = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = b""
    prompt = DAY_PROMPT.encode()
    while len(seen) < len(prompt):
        select.select([kal.stdout], [], [], 10)
        chunk = os.read(kal.stdout.fileno(), 65536)
        if not chunk:
            break
        seen += chunk
    kal.stdin.write(ANSWERS)
    kal.stdin.flush()
    # Busy-wait a random instant: up to about the time the rest of the run takes.
    until = time.perf_counter() + rng.choice((0, rng.uniform(0, 50e-6), rng.uniform(0, 400e-6), rng.uniform(0, 2e-3)))
    while time.perf_counter() < until:
        pass
    kal.send_signal(number)
    out, err = kal.communicate(timeout=20)
    return seen + out, own_stderr(err), ending(kal.returncode)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120
    rng = random.Random(os.environ.get("STORM_SEED", "kal"))
    stop = time.monotonic() + seconds
    failures = 0
    stops = {}
    done = 0
    for done in range(1, runs + 1):
        number = rng.choice(list(SIGNALS))
        line, end = SIGNALS[number]
        out, err, how = one_run(rng, number)
        whole = len(out) in CUTS and EXPECTED.startswith(out)
        if err != line or how != end or not whole:
            failures += 1
            print(f"run {done}, {signal.Signals(number).name}: stderr {err!r}, ending {how}, "
                  f"stdout {len(out)} bytes{'' if whole else ' NOT a whole-write prefix'}: {out[-60:]!r}")
        stops[len(out)] = stops.get(len(out), 0) + 1
        if time.monotonic() > stop:
            break
    print(f"{done} runs, {failures} failed; stdout stopped at byte counts {dict(sorted(stops.items()))}")
    print(f"{done - failures} passed, {failures} failed")
    return 1 if failures or done < min(runs, 1000) else 0


if __name__ == "__main__":
    sys.exit(main())
