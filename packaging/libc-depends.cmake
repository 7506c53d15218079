# SPDX-License-Identifier: MIT
# The Debian dependency of a program that loads the C library alone, worked
# out from the program itself: the C library's package (named after its
# soname LIBC, libc.so.6's libc6, libc.so.6.1's libc6.1) at the newest
# GLIBC_ symbol version it imports. This is what dpkg-shlibdeps finds from the
# C library's symbols file, and it needs no C library of the program's
# machine installed to find it.
#   kal_libc_depends(OUT BINARY OBJDUMP LIBC)
function(kal_libc_depends out binary objdump libc)
  string(REPLACE "." "\\." soname "${libc}")
  execute_process(COMMAND ${objdump} -p -T ${binary} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dump}")
  # The C library and its own loader, whatever a machine names it:
  # ld-linux-x86-64.so.2, ld64.so.2 (ppc64el), ld.so.1 (the mips).
  foreach(library IN LISTS needed)
    if(NOT library MATCHES "NEEDED +(${soname}|ld(-linux[^ ]*|64)?\\.so\\.[0-9]+)$")
      message(FATAL_ERROR "kal: ${binary} loads ${library}, not the C library alone")
    endif()
  endforeach()
  string(REGEX MATCHALL "\\(GLIBC_[0-9.]+\\)" versions "${dump}")
  set(newest 0)
  foreach(version IN LISTS versions)
    string(REGEX REPLACE "[(]GLIBC_([0-9.]+)[)]" "\\1" version "${version}")
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  if(newest VERSION_EQUAL 0)
    message(FATAL_ERROR "kal: ${binary} imports nothing from the C library")
  endif()
  if(NOT "${needed}" MATCHES "NEEDED +${soname}(;|$)")
    message(FATAL_ERROR "kal: ${binary} does not load ${libc}")
  endif()
  string(REGEX REPLACE "^libc\\.so\\." "libc" package "${libc}")
  set(${out} "${package} (>= ${newest})" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # cmake -D binary=FILE -D objdump=OBJDUMP -D libc=SONAME -P libc-depends.cmake prints it.
  kal_libc_depends(depends "${binary}" "${objdump}" "${libc}")
  message("${depends}")
endif()
