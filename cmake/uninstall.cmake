# SPDX-License-Identifier: BSD-2-Clause
# cmake -DMANIFEST=BUILD/install_record.files
# -DDESTDIR_RECORD=BUILD/install_record.destdir -P uninstall.cmake: removes
# every file and link that the last install of that build tree put in place
# (cmake --install, never cpack's staging), as its record lists them, below
# DESTDIR when that is set, as for the install.  Directories are left.
#
# The record names the files without the DESTDIR they went below, so the
# install records its DESTDIR beside it, as it resolved it and as it was
# given, and a run with another DESTDIR (none after a staged install, say,
# which would take the same names outside the stage) is refused.
if(NOT EXISTS "${MANIFEST}" OR NOT EXISTS "${DESTDIR_RECORD}")
	message(FATAL_ERROR "nothing to uninstall: no ${MANIFEST} (run cmake --install first)")
endif()
# A relative DESTDIR cannot be resolved here, inside the build tree, as the
# install resolved it: the same words as the install's name the directory
# the install resolved them to.
file(READ "${DESTDIR_RECORD}" installed_below)
set(given_below "")
if(EXISTS "${DESTDIR_RECORD}_given")
	file(READ "${DESTDIR_RECORD}_given" given_below)
endif()
if(NOT "$ENV{DESTDIR}" STREQUAL "${installed_below}" AND
		NOT "$ENV{DESTDIR}" STREQUAL "${given_below}")
	if(installed_below STREQUAL "")
		set(installed_below "no DESTDIR")
	else()
		set(installed_below "DESTDIR=${installed_below}")
	endif()
	message(FATAL_ERROR "the last install of this build tree was made with ${installed_below}: uninstall with the same, or install again first")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(path IN LISTS installed)
	set(path "${installed_below}${path}")
	if(EXISTS "${path}" OR IS_SYMLINK "${path}")
		file(REMOVE "${path}")
		message(STATUS "Removed: ${path}")
	else()
		message(STATUS "Already gone: ${path}")
	endif()
endforeach()
