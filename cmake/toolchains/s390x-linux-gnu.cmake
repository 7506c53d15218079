# SPDX-License-Identifier: MIT
# s390x-linux-gnu, with g++-s390x-linux-gnu.
set(KAL_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KAL_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
