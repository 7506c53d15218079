# SPDX-License-Identifier: MIT
"""kal's tests, a package: CTest runs each program as tests.FOLDER.NAME, with the tree on PYTHONPATH."""
