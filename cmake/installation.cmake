# SPDX-License-Identifier: MIT
# A record of what `cmake --install` put in place, and the uninstall target
# that takes it away again. Included last: its rule runs after every other.

# Each install records the files it put in place and what they held, as the
# uninstall target reads them. cpack's own installs into its staging folder
# (_CPack_Packages, in the build tree or wherever cpack -B puts it) are not
# the user's and leave the record alone.
set(KAL_INSTALL_RECORD ${PROJECT_BINARY_DIR}/install_record.txt)
install(CODE "set(kal_record [[${KAL_INSTALL_RECORD}]])")
install(CODE [[
  string(FIND "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" "/_CPack_Packages/" at)
  if(at EQUAL -1)
    set(record "destdir $ENV{DESTDIR}\n")
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      file(SHA256 "$ENV{DESTDIR}${file}" sum)
      string(APPEND record "file ${sum} ${file}\n")
    endforeach()
    file(WRITE "${kal_record}" "${record}")
  endif()
]])

# Folders of kal's own, removed with its last file; shared ones (bin/,
# share/man/man1/) stay whatever they hold.
set(KAL_OWN_DIRS ${CMAKE_INSTALL_DATADIR}/doc/kal)
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -D record=${KAL_INSTALL_RECORD} -D "own_dirs=${KAL_OWN_DIRS}"
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing what the last install from this build put in place"
  VERBATIM)
