# SPDX-License-Identifier: MIT
# i686-linux-gnu, with g++-i686-linux-gnu.
set(KAL_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# An x86-64 machine runs i686 code itself; only the loader and libraries
# live apart, under the cross root.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/i686-linux-gnu/lib/ld-linux.so.2 --library-path /usr/i686-linux-gnu/lib)
