# SPDX-License-Identifier: MIT
# arm-linux-gnueabihf, with g++-arm-linux-gnueabihf.
set(KAL_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KAL_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
