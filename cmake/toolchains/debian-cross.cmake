# SPDX-License-Identifier: MIT
# Debian's cross compiler for the machine that KAL_MACHINE names, a row of
# cmake/machines.txt, with the target's libraries and headers under
# /usr/TRIPLE, and what runs its programs here.
include(${CMAKE_CURRENT_LIST_DIR}/../machines.cmake)
kal_machine(name "${KAL_MACHINE}")
if(NOT kal_machine_name)
  kal_machine_names(names)
  message(FATAL_ERROR "KAL_MACHINE names no machine of cmake/machines.txt: \"${KAL_MACHINE}\". "
                      "Give one in the environment, as in KAL_MACHINE=NAME cmake --workflow --preset cross, "
                      "NAME one of: ${names}")
endif()
# try_compile's projects read this file again, and need the machine too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAL_MACHINE)
set(triple ${kal_machine_triple})
set(runs ${kal_machine_runs})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${kal_machine_processor})
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(runs MATCHES "^qemu:(.*)")
  # qemu-user-static runs the target's programs, finding the target's
  # loader and libraries under the cross root.
  set(emulator /usr/bin/qemu-${CMAKE_MATCH_1}-static -L /usr/${triple})
elseif(runs MATCHES "^loader:(.*)")
  # This machine runs the target's code itself; only the loader and the
  # libraries live apart, under the cross root.
  set(emulator /usr/${triple}/${CMAKE_MATCH_1} --library-path /usr/${triple}/lib)
else()
  set(emulator "")
endif()
# Cached, so that what runs a tree's programs stays readable in its
# CMakeCache.txt, to the tests run alone and to tools/release.
set(CMAKE_CROSSCOMPILING_EMULATOR "${emulator}" CACHE STRING "what runs the target's programs here" FORCE)
