# SPDX-License-Identifier: MIT
# The Debian changelog of kal's packages, CPack's and the source package's
# alike: one entry, as Debian has it for a package's first upload, of the
# version being packaged (a release's or a snapshot's), dated by its commit
# and signed by the package's maintainer. What each upstream version changed
# is CHANGELOG.md, which the packages hold as changelog.gz.
# tools/source-package writes debian/changelog with it:
#   cmake -D VERSION=1.1.0 -D REVISION=1 -D EPOCH=SECONDS -D MAINTAINER="NAME <ADDRESS>" -D OUT=FILE
#         -P debian-changelog.cmake
# cpack runs it before it packs, with its own variables, and it writes
# changelog.Debian.gz beside the upstream changelog.gz.
if(CPACK_TEMPORARY_INSTALL_DIRECTORY)
  set(VERSION "${CPACK_PACKAGE_VERSION}")
  set(REVISION "${CPACK_DEBIAN_PACKAGE_RELEASE}")
  set(EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
endif()
execute_process(COMMAND date -u -R -d "@${EPOCH}" OUTPUT_VARIABLE stamp
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(out "kal (${VERSION}-${REVISION}) unstable; urgency=medium

  * Initial release. What each version of kal changed is in changelog.gz,
    beside this file.

 -- ${MAINTAINER}  ${stamp}
")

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
