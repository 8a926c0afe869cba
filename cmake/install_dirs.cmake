# SPDX-License-Identifier: BSD-2-Clause
# Run by cmake --install first of the install rules, with LNFIX_DIRS set to
# the directories the install puts files in (below the prefix, or
# absolute): notes in lnfix_made_dirs each of them, and each parent, that is
# not there yet.  The install makes them with its own umask, 0700 under
# root's 077; the last rule gives those it made mode 0755, as install -d
# would, so that every user can read what was installed.  Directories that
# were there already keep their modes.
set(lnfix_made_dirs "")
foreach(dir IN LISTS LNFIX_DIRS)
	if(NOT IS_ABSOLUTE "${dir}")
		set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
	endif()
	set(dir "$ENV{DESTDIR}${dir}")
	while(NOT EXISTS "${dir}")
		list(APPEND lnfix_made_dirs "${dir}")
		get_filename_component(parent "${dir}" DIRECTORY)
		if(parent STREQUAL dir OR parent STREQUAL "")
			break()
		endif()
		set(dir "${parent}")
	endwhile()
endforeach()
list(REMOVE_DUPLICATES lnfix_made_dirs)
