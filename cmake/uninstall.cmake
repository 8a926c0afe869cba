# SPDX-License-Identifier: BSD-2-Clause
# cmake -DMANIFEST=build/install_manifest.txt -P uninstall.cmake: removes
# every file and link that the last `cmake --install` of that build tree put
# in place, as its manifest lists them, below DESTDIR when that is set, as
# for the install.  Directories are left.
if(NOT EXISTS "${MANIFEST}")
	message(FATAL_ERROR "nothing to uninstall: no ${MANIFEST} (run cmake --install first)")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(path IN LISTS installed)
	set(path "$ENV{DESTDIR}${path}")
	if(EXISTS "${path}" OR IS_SYMLINK "${path}")
		file(REMOVE "${path}")
		message(STATUS "Removed: ${path}")
	else()
		message(STATUS "Already gone: ${path}")
	endif()
endforeach()
