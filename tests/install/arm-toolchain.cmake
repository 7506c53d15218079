# SPDX-License-Identifier: MIT
# A user's toolchain file, as CMake's own cross-compiling guide spells one,
# for a processor name that no table of kal's knows. The host's compiler
# stands in for the cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
