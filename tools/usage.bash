# SPDX-License-Identifier: MIT
# Sourced first by each shell tool beside it (POSIX sh, for tools/version too): with -h or --help, the tool's
# header comment (what it does, and how it is run) on standard output, and
# nothing else done.
if [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
  sed -n '3,/^[^#]/{/^#/!q;s/^# \{0,1\}//p}' "$0"
  exit 0
fi
