# SPDX-License-Identifier: BSD-2-Clause
# Run by cmake --install as the last of the install rules, with
# LNFIX_RECORD set: records what this install put in place, and below which
# DESTDIR, in LNFIX_RECORD.files and LNFIX_RECORD.destdir, for the uninstall
# target.  cpack installs into a staging tree of its own (below
# _CPack_Packages) to make a package; that install is not recorded, so that
# making a package never takes the user's own install out of the uninstall's
# hands.
if("$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" MATCHES "/_CPack_Packages/")
	return()
endif()
file(WRITE "${LNFIX_RECORD}.destdir" "$ENV{DESTDIR}")
list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" lnfix_installed)
file(WRITE "${LNFIX_RECORD}.files" "${lnfix_installed}\n")
