# SPDX-License-Identifier: MIT
"""Every cmd form that the zip's README.txt and kal.txt give, as they give
them, run at Wine's cmd from a batch file in a folder that holds kal.exe:
each block in the text's order, in one folder, so that a block that reads
the answers' file finds the one an earlier block made. Each run of kal.exe
shows the dialogue byte for byte, CR LF and all, with the texts' answers
and again with one-digit ones in their place.

    cmd_forms.py build/cross-windows/kal.exe
"""

import os
import re
import shutil
import subprocess
import unittest

from tests.library import kal
from tests.library.outcome import EXITED_0
from tests.library.screens import CLOSING, WORKED_EXAMPLE_LINES, WORKED_EXAMPLE_OUTPUT, result, up_to_year
from tests.library.wine import scratch_folder

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# What a block runs with in place of the texts' answers, and what kal.exe
# then shows: the texts' own date, and one whose day and month are one digit.
DATES = {
    "as the texts give them": ({}, WORKED_EXAMPLE_OUTPUT),
    "one-digit answers": ({"25": "5", "12": "1"}, up_to_year() + result(" 5-Jan-2015", "     Mon") + CLOSING),
}


def readme_blocks():
    """README.txt's blocks that a line beginning "In cmd" brings in: the
    indented lines after it, up to the next line of prose."""
    with open(os.path.join(TOP, "packaging", "README-windows.txt")) as text:
        paragraphs = re.split(r"\n\n+", text.read())
    blocks = []
    for before, block in zip(paragraphs, paragraphs[1:]):
        lines = block.split("\n")
        if re.search(r"(^|\n|\. )In cmd\b", before) and all(line.startswith("    ") for line in lines):
            blocks.append([line[4:] for line in lines])
    return blocks


def manual_blocks():
    """kal.txt's lines at cmd's prompt, C:\\>, each run of them a block, as the
    release renders the page."""
    page = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rW1", os.path.join(TOP, "doc", "kal.1")],
                          capture_output=True, text=True, check=True, timeout=60).stdout
    blocks = []
    for run_of_lines in re.findall(r"(?:^ *C:\\> .*\n)+", page, re.M):
        blocks.append([line.split("C:\\> ", 1)[1] for line in run_of_lines.splitlines()])
    return blocks


class CmdForms(unittest.TestCase):
    def setUp(self):
        if not (self.target.windows and self.target.emulator):
            self.skipTest("no kal.exe under wine-run to run at Wine's cmd")

    def test_each_text_s_blocks(self):
        for text, blocks in (("README.txt", readme_blocks()), ("kal.txt", manual_blocks())):
            # The forms that make the answers or run kal.exe; a text's others
            # (certutil on the zip, say) are not kal's.
            blocks = [block for block in blocks if any(re.search(r"\becho\b|kal\.exe", line) for line in block)]
            self.assertTrue(any("kal.exe" in line for block in blocks for line in block),
                            f"{text} gives no cmd form that runs kal.exe")
            for date, (answers, shown) in DATES.items():
                folder = scratch_folder("kal-cmd-forms-")
                try:
                    shutil.copy(self.target.path, os.path.join(folder, "kal.exe"))
                    for number, block in enumerate(blocks, 1):
                        with self.subTest(text, date=date, block=block):
                            self.run_block(folder, number, block, answers, shown)
                finally:
                    shutil.rmtree(folder, ignore_errors=True)

    def run_block(self, folder, number, block, answers, shown):
        lines = [re.sub(r"\b(25|12)\b", lambda answer: answers.get(answer.group(1), answer.group(1)), line)
                 for line in block]
        # A batch file echoes each command unless told not to; typed at the
        # prompt, a command is not echoed either.
        batch = os.path.join(folder, f"block{number}.bat")
        with open(batch, "wb") as file:
            file.write("\r\n".join(["@echo off", *lines, ""]).encode())
        typed = "".join(answers.get(line, line) + "\n" for line in WORKED_EXAMPLE_LINES)
        got = self.target.run_command([*self.target.emulator, "cmd", "/c", os.path.basename(batch)],
                                      input=typed.encode(), cwd=folder)
        # Each line that runs kal.exe shows the whole dialogue.
        runs = sum("kal.exe" in line for line in lines)
        self.assertEqual(got, (self.target.as_written(shown) * runs, b"", EXITED_0))


def main():
    kal.run_tests(kal.target())


if __name__ == "__main__":
    main()
