# SPDX-License-Identifier: MIT
# aarch64-linux-gnu, with g++-aarch64-linux-gnu.
set(KAL_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KAL_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
