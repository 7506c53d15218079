# SPDX-License-Identifier: MIT
"""Every test of a build tree has a TIMEOUT of its own, so that a test that
hangs fails by it and the rest go on: CTest's default would wait for hours.

    timeouts.py BUILD_DIR CTEST [TEST...]

BUILD_DIR is a configured build tree and CTEST the ctest that runs its tests.
"""

import json
import subprocess
import sys
import unittest

from tests.library import given


class Timeouts(unittest.TestCase):
    def test_every_test_has_one(self):
        listed = subprocess.run([self.ctest, "--show-only=json-v1"], cwd=self.build, capture_output=True, text=True,
                                check=True, timeout=120)
        tests = json.loads(listed.stdout)["tests"]
        self.assertTrue(tests, "no tests listed")
        without = [test["name"] for test in tests
                   if not any(p["name"] == "TIMEOUT" and p["value"] > 0 for p in test.get("properties", []))]
        self.assertEqual(without, [])


def main():
    build, ctest = given.arguments("BUILD_DIR", "CTEST")
    sys.exit(0 if given.run_tests(build=build, ctest=ctest).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
