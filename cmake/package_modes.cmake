# SPDX-License-Identifier: BSD-2-Clause
# Run by cpack for each package, so that it comes out the same under any
# umask of the packager's and every user can read what it installs:
#
# - before it packs (a pre-build script), the directories it staged under
#   that umask become drwxr-xr-x, as the files have fixed modes already;
# - after (a post-build script, which is handed CPACK_PACKAGE_FILES), a
#   .deb's members are packed again in ar's deterministic mode: cpack gives
#   them the modes its own files got under the umask.
if(NOT DEFINED CPACK_PACKAGE_FILES)
	file(GLOB_RECURSE lnfix_staged LIST_DIRECTORIES true
		"${CPACK_TEMPORARY_DIRECTORY}/*")
	foreach(entry IN ITEMS "${CPACK_TEMPORARY_DIRECTORY}" LISTS lnfix_staged)
		if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
			file(CHMOD "${entry}" DIRECTORY_PERMISSIONS
				OWNER_READ OWNER_WRITE OWNER_EXECUTE
				GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
		endif()
	endforeach()
	return()
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
	if(NOT package MATCHES "\\.deb$")
		continue()
	endif()
	set(members "${package}.members")
	file(REMOVE_RECURSE "${members}")
	file(MAKE_DIRECTORY "${members}")
	execute_process(COMMAND "${CPACK_LNFIX_AR}" x "${package}"
		WORKING_DIRECTORY "${members}" RESULT_VARIABLE failed)
	# In the order dpkg requires.
	file(GLOB control RELATIVE "${members}" "${members}/control.tar*")
	file(GLOB data RELATIVE "${members}" "${members}/data.tar*")
	if(failed OR NOT EXISTS "${members}/debian-binary" OR NOT control OR
			NOT data)
		message(FATAL_ERROR "${package}: cannot take its members apart")
	endif()
	file(REMOVE "${package}")
	execute_process(COMMAND "${CPACK_LNFIX_AR}" rcD "${package}"
		debian-binary ${control} ${data}
		WORKING_DIRECTORY "${members}" RESULT_VARIABLE failed)
	if(failed)
		message(FATAL_ERROR "${package}: cannot pack its members again")
	endif()
	file(REMOVE_RECURSE "${members}")
endforeach()
