# SPDX-License-Identifier: MIT
# The Debian package: cpack -G DEB in a release build. Packaging never stops a
# build: where no Debian architecture can be named, the package is left out.

# Debian's name for the machine the compiler builds for, from the compiler.
function(kal_debian_architecture out why)
  set(${out} "" PARENT_SCOPE)
  if(WIN32)
    set(${why} "a Windows build" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(architecture "")  # each way below may name none, or not be taken at all
  find_program(KAL_DPKG_ARCHITECTURE dpkg-architecture)
  if(KAL_DPKG_ARCHITECTURE)
    execute_process(COMMAND ${KAL_DPKG_ARCHITECTURE} -t ${triplet} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  elseif(NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg --print-architecture
                    OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(architecture STREQUAL "")
    set(${why} "no Debian architecture for ${triplet} (dpkg-architecture, of dpkg-dev, names them)" PARENT_SCOPE)
  endif()
  set(${out} "${architecture}" PARENT_SCOPE)
endfunction()

set(KAL_MAINTAINER "" CACHE STRING "The package's maintainer, as \"Name <address>\"; KAL_MAINTAINER in the environment of cpack also does")

# The last commit's time stamps the package, so that two builds of one commit agree.
set(KAL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(KAL_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE KAL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(KAL_SOURCE_DATE_EPOCH STREQUAL "")
  # A source archive, unpacked: git archive wrote the commit's time in here.
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/source-date-epoch KAL_SOURCE_DATE_EPOCH REGEX "^[0-9]+$")
endif()
if(KAL_SOURCE_DATE_EPOCH STREQUAL "")
  set(KAL_SOURCE_DATE_EPOCH 0)  # neither: a fixed time, still the same every build
endif()

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/kal)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/CHANGELOG.md > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelog} DESTINATION ${doc_dir})
# lintian's override is the Debian package's alone: cpack installs the
# component "debian" besides the rest; `cmake --install` leaves it out.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kal
        COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};kal;ALL;/" "${PROJECT_BINARY_DIR};kal;debian;/")

# 0755 for directories whatever the umask; files get 0644 and the program 0755 from install().
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

kal_debian_architecture(KAL_DEBIAN_ARCHITECTURE why)
if(KAL_DEBIAN_ARCHITECTURE STREQUAL "")
  message(STATUS "kal: no Debian package: ${why}")
  return()
endif()

set(KAL_DEBIAN_REVISION 1)  # see CPACK_DEBIAN_PACKAGE_RELEASE below
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/fix-members.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kal)
set(CPACK_PACKAGE_VERSION ${KAL_VERSION})
# One version for one release, whichever way its package was built: kal's own
# .deb has the Debian revision that tools/source-package gives the source
# package, and apt takes either for the other, neither an upgrade nor a downgrade.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KAL_DEBIAN_REVISION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The summary, then the long description, as the source package has them too;
# CPack puts the summary above the rest.
file(READ ${CMAKE_CURRENT_LIST_DIR}/description description)
string(REGEX MATCH "^[^\n]*" CPACK_PACKAGE_DESCRIPTION_SUMMARY "${description}")
string(REGEX REPLACE "^[^\n]*\n(.*)\n$" "\\1" CPACK_PACKAGE_DESCRIPTION "${description}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KAL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KAL_DEBIAN_ARCHITECTURE})
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps knows only the build machine's C library; the package's
  # Depends is worked out from the program as cpack starts (package-config).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(KAL_CROSS_DEPENDS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(KAL_CROSS_DEPENDS OFF)
endif()
set(CPACK_STRIP_FILES ON)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package-config.cmake.in
               ${PROJECT_BINARY_DIR}/package-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-config.cmake)
include(CPack)
