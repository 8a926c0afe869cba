# SPDX-License-Identifier: BSD-2-Clause
# Cross builds with Zig's C++ compiler (clang, with the C library
# headers and link stubs of other systems inside), for the system and
# processor that LNFIX_ZIG_TARGET names in Zig's form ("x86_64-freebsd").
# Nothing built this way runs here: the builds prove that the program
# compiles and links against those systems' headers and stubs.
#
# zig is found on PATH (as zig, or as python-zig, the command that the Python
# package ziglang installs) or where the cache variable LNFIX_ZIG points.
# Zig's cache is kept inside the build tree.

set(LNFIX_ZIG_TARGET "" CACHE STRING "The system Zig builds for (x86_64-freebsd)")
if(NOT LNFIX_ZIG_TARGET)
	message(FATAL_ERROR "LNFIX_ZIG_TARGET names no target (x86_64-freebsd, say)")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/zig_command.cmake)

string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${LNFIX_ZIG_TARGET}")
if(LNFIX_ZIG_TARGET MATCHES "-freebsd")
	set(CMAKE_SYSTEM_NAME FreeBSD)
elseif(LNFIX_ZIG_TARGET MATCHES "-netbsd")
	set(CMAKE_SYSTEM_NAME NetBSD)
elseif(LNFIX_ZIG_TARGET MATCHES "-openbsd")
	set(CMAKE_SYSTEM_NAME OpenBSD)
elseif(LNFIX_ZIG_TARGET MATCHES "-macos")
	set(CMAKE_SYSTEM_NAME Darwin)
else()
	message(FATAL_ERROR "no system known for the Zig target ${LNFIX_ZIG_TARGET}")
endif()

# The program uses nothing of the C++ library, so it is linked without one
# (-nostdlib++): it needs nothing but the C library there either, and no
# libc++ is built for each target.
set(CMAKE_CXX_COMPILER "${LNFIX_ZIG}" c++ -target ${LNFIX_ZIG_TARGET} -nostdlib++)

# The compiler runs with Zig's caches in the build tree, at configure time
# and at build time alike.  The checks that configure compiles in scratch
# projects of their own are handed the same settings.
if(NOT LNFIX_ZIG_CACHE)
	set(LNFIX_ZIG_CACHE "${CMAKE_BINARY_DIR}/zig-cache")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
	LNFIX_ZIG_TARGET LNFIX_ZIG LNFIX_ZIG_CACHE)
set(ENV{ZIG_GLOBAL_CACHE_DIR} "${LNFIX_ZIG_CACHE}/global")
set(ENV{ZIG_LOCAL_CACHE_DIR} "${LNFIX_ZIG_CACHE}/local")
set(CMAKE_CXX_COMPILER_LAUNCHER env
	"ZIG_GLOBAL_CACHE_DIR=${LNFIX_ZIG_CACHE}/global"
	"ZIG_LOCAL_CACHE_DIR=${LNFIX_ZIG_CACHE}/local")
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})

# Only the target's own headers and libraries, never the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
