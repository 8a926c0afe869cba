# SPDX-License-Identifier: BSD-2-Clause
# The documents that ship with the program, and the packages: a .deb and a
# .tar.gz, made by cpack from the install rules.
#
# Into ${CMAKE_INSTALL_DOCDIR} go the licence and the README, everywhere;
# NEWS with a plain install (the component "news"); and, in the .deb alone,
# what a Debian package must carry in its stead (the component "debian",
# which a plain install leaves out): the copyright file in Debian's
# machine-readable format, with the text of LICENSE, and changelog.gz,
# whose entries are those of the newest section of NEWS and whose version
# is the project's.

set(LNFIX_MAINTAINER "lnfix developers <lnfix@localhost>"
	CACHE STRING "The maintainer named in the packages; a packager sets it")

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE lnfix_licence_lines)
list(FILTER lnfix_licence_lines INCLUDE REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" LNFIX_COPYRIGHT "${lnfix_licence_lines}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE lnfix_licence)
string(FIND "${lnfix_licence}" "Redistribution and use" lnfix_at)
string(SUBSTRING "${lnfix_licence}" ${lnfix_at} -1 lnfix_licence)
string(STRIP "${lnfix_licence}" lnfix_licence)
# One blank before each line, and a lone full stop for an empty line.
string(REPLACE "\n\n" "\n.\n" lnfix_licence "${lnfix_licence}")
string(REPLACE "\n" "\n " LNFIX_LICENSE_TEXT " ${lnfix_licence}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in
	${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)

# NEWS: sections headed "lnfix VERSION" at the left margin, newest first.
file(READ ${PROJECT_SOURCE_DIR}/NEWS lnfix_news)
if(NOT lnfix_news MATCHES "^lnfix ([^\n]*)\n\n(.*)")
	message(FATAL_ERROR "NEWS does not begin with a section \"lnfix VERSION\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
	message(FATAL_ERROR "NEWS begins with lnfix ${CMAKE_MATCH_1}, but this is version ${PROJECT_VERSION}")
endif()
set(lnfix_entries "${CMAKE_MATCH_2}")
string(FIND "${lnfix_entries}" "\nlnfix " lnfix_at)
string(SUBSTRING "${lnfix_entries}" 0 ${lnfix_at} lnfix_entries)
string(STRIP "${lnfix_entries}" lnfix_entries)
set(LNFIX_NEWS_ENTRIES "  ${lnfix_entries}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
	${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)

# Compressed, as Debian wants its manual pages and changelogs.
lnfix_gzip(lnfix_changelog ${PROJECT_BINARY_DIR}/packaging/changelog
	${PROJECT_BINARY_DIR}/packaging/changelog.gz)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
	DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/NEWS
	DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT news)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright
	${PROJECT_BINARY_DIR}/packaging/changelog.gz
	DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

# The packages are the same whatever the packager's umask.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_modes.cmake)
set(CPACK_LNFIX_AR "${CMAKE_AR}")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME lnfix)
set(CPACK_PACKAGE_CONTACT "${LNFIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LNFIX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION
"lnfix converts text between the BSD (LF), DOS (CR LF) and Mac (CR) line
ending conventions. It is a small Unix filter that reads one file or the
standard input and writes one file or the standard output, a byte at a time
and in constant memory, and reports every I/O failure.

It is installed as lnfix and as the links bsd2dos, dos2bsd, bsd2mac and
mac2bsd, which need no option. A second program, lnfix-inplace, converts
files in place, through a temporary file that keeps the original's owner,
mode and extended attributes and is synced and renamed over it.")
# The packages carry the release date as the time of every file in them,
# unless SOURCE_DATE_EPOCH names another when cpack runs, so that two builds
# of the same commit make the same packages, byte for byte.
# The .deb holds the files of a plain install but NEWS, and Debian's own;
# the .tar.gz those of a plain install (cpack_project_config.cmake picks).
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack_project_config.cmake.in
	${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE
	${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake)
include(CPack)
