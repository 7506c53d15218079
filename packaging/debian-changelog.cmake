# SPDX-License-Identifier: MIT
# Run by cpack before it packs: the package's Debian changelog,
# changelog.Debian.gz beside the upstream changelog.gz, is CHANGELOG.md in the
# form Debian reads, each release with the package's Debian revision, signed
# by the package's maintainer.
#   ## 1.0.0 (2026-12-22)        kal (1.0.0-1) unstable; urgency=medium
#   - A change, over             * A change, over
#     two lines.                   two lines.
file(STRINGS "@PROJECT_SOURCE_DIR@/CHANGELOG.md" lines ENCODING UTF-8)
set(out "")
set(entry_open OFF)
macro(close_entry)
  if(entry_open)
    execute_process(COMMAND date -u -R -d "${entry_date}" OUTPUT_VARIABLE stamp
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND out "\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${stamp}\n")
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
    string(APPEND out "kal (${CMAKE_MATCH_1}-@KAL_DEBIAN_REVISION@) unstable; urgency=medium\n\n")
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

file(GLOB_RECURSE targets "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/changelog.gz")
list(FILTER targets INCLUDE REGEX "/doc/kal/changelog.gz$")
foreach(target IN LISTS targets)
  get_filename_component(dir "${target}" DIRECTORY)
  file(WRITE "${dir}/changelog.Debian" "${out}")
  execute_process(COMMAND gzip -9 -n -f "${dir}/changelog.Debian" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${dir}/changelog.Debian.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)  # not the umask's
endforeach()
