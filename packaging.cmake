# SPDX-License-Identifier: MIT
# The Debian package: cpack -G DEB in a release build.
set(KAL_MAINTAINER "kal developers <kal@localhost>" CACHE STRING "The package's maintainer")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KAL_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "day of the week and holiday of a date from 1760 to 2100")
# The long description; CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION
    "kal asks for a day, a month and a year, one answer a line, and shows the
date with its day of the week in a fixed-column layout. When the date is one
of twelve holidays (New Year's Day, Heritage Day, Good Friday, Easter Sunday,
Easter Monday, Victoria Day, Dominion Day, Civic Holiday, Labour Day,
Thanksgiving Day, Christmas Day, Boxing Day) it names the holiday. Easter is
the Gregorian one, read from stored tables.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KAL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
