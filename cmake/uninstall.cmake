# SPDX-License-Identifier: MIT
# cmake -D record=FILE -D own_dirs=DIRS -P uninstall.cmake, with the DESTDIR
# that the install had: removes the files the install put in place, then
# kal's own folders once they are empty. A file that no longer holds what was
# installed there is someone else's now, and stays.
if(NOT EXISTS "${record}")
  message(STATUS "kal: nothing to remove: nothing was installed from this build, or it was removed already")
  return()
endif()

# A folder however it is spelled: /stage, /stage/ and /stage/./ are one, as
# are no DESTDIR and DESTDIR=/.
function(kal_folder out path)
  if(EXISTS "${path}")
    file(REAL_PATH "${path}" path)
  else()
    cmake_path(NORMAL_PATH path)
  endif()
  string(REGEX REPLACE "/+$" "" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

file(STRINGS "${record}" lines)
list(POP_FRONT lines first)
string(REGEX REPLACE "^destdir ?" "" destdir "${first}")
kal_folder(recorded "${destdir}")
kal_folder(given "$ENV{DESTDIR}")
if(NOT given STREQUAL recorded)
  message(FATAL_ERROR "kal: the install from this build went under DESTDIR=\"${destdir}\", "
                      "not DESTDIR=\"$ENV{DESTDIR}\": give the uninstall the same. Nothing was removed.")
endif()

set(emptied "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^file ([0-9a-f]+) (/.+)$")
    message(FATAL_ERROR "kal: ${record} is not an install record: ${line}")
  endif()
  set(sum "${CMAKE_MATCH_1}")
  set(path "${destdir}${CMAKE_MATCH_2}")
  if(NOT EXISTS "${path}")
    message(STATUS "kal: already gone: ${path}")
    continue()
  endif()
  file(SHA256 "${path}" now)
  if(NOT now STREQUAL sum)
    message(WARNING "kal: left in place, as it has changed since the install: ${path}")
    continue()
  endif()
  file(REMOVE "${path}")
  message(STATUS "Removed: ${path}")
  get_filename_component(dir "${path}" DIRECTORY)
  foreach(own IN LISTS own_dirs)
    if(dir MATCHES "/${own}$")
      list(APPEND emptied "${dir}")
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES emptied)
foreach(dir IN LISTS emptied)
  # rmdir takes a folder only when it is empty: anything else put there stays.
  execute_process(COMMAND rmdir "${dir}" RESULT_VARIABLE kept ERROR_QUIET)
  if(kept EQUAL 0)
    message(STATUS "Removed: ${dir}/")
  endif()
endforeach()
file(REMOVE "${record}")
