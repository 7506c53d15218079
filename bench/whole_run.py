#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The cost of one whole run of kal, as ratios to the C floor (bench/floor.c).

    whole_run.py --kal KAL --floor FLOOR --runner RUNNER [--static-kal KAL] [--runs N] [--scale]

Prints, for kal's worked example, the median wall-time ratio (paired run for
run), the instruction-count ratio (callgrind, repeatable) and the peak-memory
ratio; with --scale, the cost of answer lines of 1 MB, 100 MB and 1 GB, and
of a 200 MB line against `wc -l` on the same file.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The worked example's input, from its one home.
WORKED_EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc", "worked-example.in")

MB = 1 << 20


def figures(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        key, *values = line.split()
        found[key] = [float(v) for v in values]
    return found


def paired(runner, runs, input_path, program, baseline):
    """Median wall times of program and baseline, run for run, and the median of their ratios."""
    return figures([runner, "time", str(runs), input_path, program, baseline])


def peak_kb(runner, input_path, program):
    return figures([runner, "peak", input_path, program])["peak_kb"][0]


def instructions(program, input_path):
    if not shutil.which("valgrind"):
        return None
    with open(input_path, "rb") as stdin:
        err = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program],
                             stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    found = re.search(r"Collected : (\d+)", err)
    return int(found.group(1)) if found else None


def long_line_input(path, size):
    """A day answer of `size` bytes (2015, then x), then the rest of the worked example."""
    with open(path, "wb") as f:
        f.write(b"2015")
        block = b"x" * MB
        left = size - 4
        while left > 0:
            f.write(block[:min(left, MB)])
            left -= MB
        with open(WORKED_EXAMPLE, "rb") as example:
            answers = example.read()
        f.write(answers[answers.index(b"\n"):])  # the day's line end, and the lines after it


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kal", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--static-kal")
    parser.add_argument("--runs", type=int, default=2000)
    parser.add_argument("--scale", action="store_true")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="kal-bench-")
    try:
        example = WORKED_EXAMPLE

        print("Worked example, kal against the floor (targets: wall <= 1.00, instructions <= 1.10, memory <= 1.10)")
        f = paired(args.runner, args.runs, example, args.kal, args.floor)
        print(f"  wall time   {f['wall_ms'][0]:.3f} ms against {f['wall_ms'][1]:.3f} ms: "
              f"median of paired ratios {f['wall_median_of_paired_ratios'][0]:.3f}")
        ir_kal, ir_floor = instructions(args.kal, example), instructions(args.floor, example)
        if ir_kal and ir_floor:
            print(f"  instructions {ir_kal} against {ir_floor}: ratio {ir_kal / ir_floor:.3f}")
        pk, pf = peak_kb(args.runner, example, args.kal), peak_kb(args.runner, example, args.floor)
        print(f"  peak memory {pk:.0f} KB against {pf:.0f} KB: ratio {pk / pf:.3f}")

        if args.static_kal:
            print("Static kal against the dynamic floor (target: wall <= 0.75)")
            s = paired(args.runner, args.runs, example, args.static_kal, args.floor)
            print(f"  wall time   {s['wall_ms'][0]:.3f} ms against {s['wall_ms'][1]:.3f} ms: "
                  f"median of paired ratios {s['wall_median_of_paired_ratios'][0]:.3f}")
            ir_static = instructions(args.static_kal, example)
            if ir_static and ir_floor:
                print(f"  instructions {ir_static} against {ir_floor}: ratio {ir_static / ir_floor:.3f}")
            print(f"  peak memory {peak_kb(args.runner, example, args.static_kal):.0f} KB")

        if args.scale:
            print("A long day answer (targets: time grows linearly, peak memory under 4 MB)")
            for size in (1 * MB, 100 * MB, 1024 * MB):
                path = os.path.join(work, "long-line")
                long_line_input(path, size)
                runs = 21 if size <= 100 * MB else 5
                g = paired(args.runner, runs, path, args.kal, args.floor)
                kal_ms = g['wall_ms'][0]
                print(f"  {size // MB:5d} MB: kal {kal_ms:8.2f} ms ({kal_ms / (size / MB):.3f} ms/MB), "
                      f"peak {peak_kb(args.runner, path, args.kal):.0f} KB; "
                      f"floor {g['wall_ms'][1]:8.2f} ms, peak {peak_kb(args.runner, path, args.floor):.0f} KB")
                os.remove(path)
            path = os.path.join(work, "long-line")
            long_line_input(path, 200 * MB)
            w = paired(args.runner, 11, path, args.kal, "wc -l")
            print(f"  200 MB against wc -l (target <= 1.5): kal {w['wall_ms'][0]:.2f} ms, "
                  f"wc -l {w['wall_ms'][1]:.2f} ms: ratio {w['wall_median_of_paired_ratios'][0]:.3f}")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
