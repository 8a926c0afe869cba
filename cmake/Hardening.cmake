# SPDX-License-Identifier: BSD-2-Clause
# Hardening of optimised builds, as distributions build theirs: a
# position-independent executable, full RELRO, the strong stack protector,
# _FORTIFY_SOURCE, stack clash protection and, on x86, control-flow
# protection.  Each is used only where the compiler or linker takes it, and
# only when the packager's own flags (CXXFLAGS and LDFLAGS, as
# dpkg-buildflags gives them) do not already choose it, so that theirs win.
#
# Sets LNFIX_HARDEN_COMPILE and LNFIX_HARDEN_LINK (lists) and
# LNFIX_HARDEN_PIE (whether to build position-independent).

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(LNFIX_HARDEN_COMPILE "")
set(LNFIX_HARDEN_LINK "")
set(LNFIX_HARDEN_PIE OFF)
set(lnfix_given_compile "${CMAKE_CXX_FLAGS}")
set(lnfix_given_link "${CMAKE_EXE_LINKER_FLAGS}")

# A flag passes its check only when the compiler takes it without a word:
# clang accepts a flag it ignores for the target with a warning ("argument
# unused during compilation"), which the build's warnings as errors would
# then make fatal for every source.
set(lnfix_check_flags "${CMAKE_REQUIRED_FLAGS} -Werror")

# The flag, unless the given flags already say something matching `given`.
function(lnfix_harden_compile flag given result)
	if(NOT lnfix_given_compile MATCHES "${given}")
		set(CMAKE_REQUIRED_FLAGS "${lnfix_check_flags}")
		check_cxx_compiler_flag("${flag}" ${result})
		if(${result})
			list(APPEND LNFIX_HARDEN_COMPILE "${flag}")
			set(LNFIX_HARDEN_COMPILE "${LNFIX_HARDEN_COMPILE}" PARENT_SCOPE)
		endif()
	endif()
endfunction()

function(lnfix_harden_link flag given result)
	if(NOT lnfix_given_link MATCHES "${given}")
		set(CMAKE_REQUIRED_FLAGS "${lnfix_check_flags}")
		check_linker_flag(CXX "${flag}" ${result})
		if(${result})
			list(APPEND LNFIX_HARDEN_LINK "${flag}")
			set(LNFIX_HARDEN_LINK "${LNFIX_HARDEN_LINK}" PARENT_SCOPE)
		endif()
	endif()
endfunction()

if(NOT "${lnfix_given_compile} ${lnfix_given_link}" MATCHES "-f(no-)?(pie|PIE)|-(no-)?pie")
	check_pie_supported(LANGUAGES CXX OUTPUT_VARIABLE lnfix_pie_output)
	if(CMAKE_CXX_LINK_PIE_SUPPORTED)
		set(LNFIX_HARDEN_PIE ON)
	endif()
endif()

lnfix_harden_compile(-fstack-protector-strong "-f(no-)?stack-protector"
	LNFIX_HAVE_STACK_PROTECTOR_STRONG)
lnfix_harden_compile(-fstack-clash-protection "-f(no-)?stack-clash-protection"
	LNFIX_HAVE_STACK_CLASH_PROTECTION)
# Taken only by compilers for x86.
lnfix_harden_compile(-fcf-protection "-fcf-protection"
	LNFIX_HAVE_CF_PROTECTION)

# Level 3 needs __builtin_dynamic_object_size; a compiler may define
# _FORTIFY_SOURCE itself (Ubuntu's does), so it is undefined first.
if(NOT lnfix_given_compile MATCHES "_FORTIFY_SOURCE")
	check_cxx_source_compiles(
		"int main() { char b[4]; return static_cast<int>(__builtin_dynamic_object_size(b, 0)); }"
		LNFIX_HAVE_DYNAMIC_OBJECT_SIZE)
	if(LNFIX_HAVE_DYNAMIC_OBJECT_SIZE)
		list(APPEND LNFIX_HARDEN_COMPILE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
	else()
		list(APPEND LNFIX_HARDEN_COMPILE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
	endif()
endif()

lnfix_harden_link("LINKER:-z,relro" "(-z,?|-z )(no)?relro" LNFIX_HAVE_RELRO)
lnfix_harden_link("LINKER:-z,now" "(-z,?|-z )(now|lazy)" LNFIX_HAVE_BIND_NOW)
