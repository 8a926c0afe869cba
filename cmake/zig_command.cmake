# SPDX-License-Identifier: BSD-2-Clause
# Finds the zig command for the cross builds, on PATH as zig or as
# python-zig (the command the Python package ziglang installs), or where the
# cache variable LNFIX_ZIG points; stops configuring with one line when there
# is none.
find_program(LNFIX_ZIG NAMES zig python-zig
	DOC "The zig command, or a script that runs it")
if(NOT LNFIX_ZIG)
	message(FATAL_ERROR "zig was not found: pip install ziglang==0.17.0 and put its python-zig (or a zig wrapper) on PATH, or set LNFIX_ZIG")
endif()
