# SPDX-License-Identifier: BSD-2-Clause
# Run by cmake --install as the last of the install rules, with
# LNFIX_RECORD and LNFIX_MANIFEST set: records what this install put in
# place, and below which DESTDIR, in LNFIX_RECORD.files and
# LNFIX_RECORD.destdir, for the uninstall target.  cpack installs into a
# staging tree of its own (below _CPack_Packages) to make a package; that
# install is not recorded, so that making a package never takes the user's
# own install out of the uninstall's hands.
#
# The build tree is its builder's, but the install is often made as root:
# the records and CMake's own install_manifest.txt, which is written after
# this, are removed before they are written, so that root's copies never
# stop a later install or package made by the builder.
file(REMOVE "${LNFIX_MANIFEST}")
# The directories this install made (install_dirs.cmake), drwxr-xr-x
# whatever the umask.
foreach(dir IN LISTS lnfix_made_dirs)
	if(IS_DIRECTORY "${dir}")
		file(CHMOD "${dir}" DIRECTORY_PERMISSIONS
			OWNER_READ OWNER_WRITE OWNER_EXECUTE
			GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
	endif()
endforeach()
if("$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" MATCHES "/_CPack_Packages/")
	return()
endif()
# A relative DESTDIR is recorded as the install resolved it, from the
# directory it ran in, and as it was given.
set(lnfix_destdir "$ENV{DESTDIR}")
if(NOT lnfix_destdir STREQUAL "")
	get_filename_component(lnfix_destdir "${lnfix_destdir}" ABSOLUTE)
endif()
list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" lnfix_installed)
file(REMOVE "${LNFIX_RECORD}.destdir" "${LNFIX_RECORD}.destdir_given"
	"${LNFIX_RECORD}.files")
file(WRITE "${LNFIX_RECORD}.destdir" "${lnfix_destdir}")
file(WRITE "${LNFIX_RECORD}.destdir_given" "$ENV{DESTDIR}")
file(WRITE "${LNFIX_RECORD}.files" "${lnfix_installed}\n")
