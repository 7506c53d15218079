# SPDX-License-Identifier: MIT
# The Debian changelog of kal's packages, CPack's and the source package's
# alike: CHANGELOG.md in the form Debian reads, each release with its own
# date, the package's Debian revision, signed by the package's maintainer.
#   ## 1.0.0 (2026-12-22)        kal (1.0.0-1) unstable; urgency=medium
#   - A change, over             * A change, over
#     two lines.                   two lines.
# tools/source-package writes debian/changelog with it:
#   cmake -D CHANGELOG=CHANGELOG.md -D REVISION=1 -D MAINTAINER="NAME <ADDRESS>" -D OUT=FILE -P debian-changelog.cmake
# cpack runs it before it packs, with its own variables, and it writes
# changelog.Debian.gz beside the upstream changelog.gz.
if(CPACK_TEMPORARY_INSTALL_DIRECTORY)
  set(CHANGELOG "${CPACK_KAL_CHANGELOG}")
  set(REVISION "${CPACK_DEBIAN_PACKAGE_RELEASE}")
  set(MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
endif()
file(STRINGS "${CHANGELOG}" lines ENCODING UTF-8)
set(out "")
set(entry_open OFF)
macro(close_entry)
  if(entry_open)
    execute_process(COMMAND date -u -R -d "${entry_date}" OUTPUT_VARIABLE stamp
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND out "\n -- ${MAINTAINER}  ${stamp}\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9-]+)\\)$")
    close_entry()
    if(entry_open)
      string(APPEND out "\n")
    endif()
    set(entry_open ON)
    set(entry_date "${CMAKE_MATCH_2}")
    string(APPEND out "kal (${CMAKE_MATCH_1}-${REVISION}) unstable; urgency=medium\n\n")
  elseif(NOT entry_open OR line MATCHES "^#" OR line STREQUAL "")
    continue()
  elseif(line MATCHES "^- (.*)$")
    string(APPEND out "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.*)$")
    string(APPEND out "    ${CMAKE_MATCH_1}\n")
  else()
    string(APPEND out "  * ${line}\n")
  endif()
endforeach()
close_entry()

if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY)
  file(WRITE "${OUT}" "${out}")
  return()
endif()
file(GLOB_RECURSE targets "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/changelog.gz")
list(FILTER targets INCLUDE REGEX "/doc/kal/changelog.gz$")
foreach(target IN LISTS targets)
  get_filename_component(dir "${target}" DIRECTORY)
  file(WRITE "${dir}/changelog.Debian" "${out}")
  execute_process(COMMAND gzip -9 -n -f "${dir}/changelog.Debian" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${dir}/changelog.Debian.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)  # not the umask's
endforeach()
