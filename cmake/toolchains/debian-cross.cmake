# SPDX-License-Identifier: MIT
# Shared by the toolchain files: Debian's cross compiler for KAL_TRIPLE,
# with the target's libraries and headers under /usr/KAL_TRIPLE.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KAL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KAL_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KAL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(KAL_QEMU)
  # qemu-user-static runs the target's programs, finding the target's
  # loader and libraries under the cross root.
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${KAL_QEMU}-static -L /usr/${KAL_TRIPLE})
endif()
