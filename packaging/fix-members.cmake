# SPDX-License-Identifier: MIT
# Run by cpack after it packs. CPack writes the .deb's three members with
# the modes the umask gave their files; ar's deterministic mode writes them
# with 0644, owner 0 and time 0, the same for every builder.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(work "${package}.members")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ar t "${package}" OUTPUT_VARIABLE members
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" members "${members}")  # debian-binary, control, data: in that order
  execute_process(COMMAND ar x "${package}" WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${package}")
  execute_process(COMMAND ar rcD "${package}" ${members} WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
