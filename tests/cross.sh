#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the programs for FreeBSD, NetBSD, OpenBSD and macOS with zig
# (which must be on PATH, or named by LNFIX_ZIG), and checks what was built:
# warnings as errors, the executable format and system of lnfix and
# lnfix-inplace, the four links, the option strings (the leading '+' is
# glibc's alone), and, on FreeBSD and NetBSD, that each filter of both
# programs reads and writes through the library's inline buffer operations,
# calling only the refill and flush routines (__srget, __swbuf), never a
# library function per byte; and that cmake --install, staged, puts in place
# just the files that system's port lists in packaging/.  The base tree's
# makefiles in bsd/ are built for each too, through bmake, and checked
# alike.  Nothing built here can run here.
#
# usage: tests/cross.sh [preset...]   (default: every cross preset)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
	presets=(freebsd-x86_64 netbsd-x86_64 openbsd-x86_64 macos-x86_64 macos-arm64)
fi
zig_setting=()
if [ -n "${LNFIX_ZIG:-}" ]; then
	zig_setting=(-DLNFIX_ZIG="$LNFIX_ZIG")
fi

# shellcheck source=tests/lib.sh
. tests/lib.sh

# What file(1) must say of each preset's program.
format() {
	case $1 in
	freebsd-x86_64) echo 'ELF 64-bit LSB .*x86-64.*for FreeBSD' ;;
	netbsd-x86_64) echo 'ELF 64-bit LSB .*x86-64.*for NetBSD' ;;
	openbsd-x86_64) echo 'ELF 64-bit LSB .*x86-64.*for OpenBSD' ;;
	macos-x86_64) echo 'Mach-O 64-bit x86_64 executable' ;;
	macos-arm64) echo 'Mach-O 64-bit arm64 executable' ;;
	*) echo "no format known for preset $1" >&2 && exit 2 ;;
	esac
}

# Zig's name for the preset's system and processor.
zig_target() {
	case $1 in
	freebsd-x86_64) echo x86_64-freebsd ;;
	netbsd-x86_64) echo x86_64-netbsd ;;
	openbsd-x86_64) echo x86_64-openbsd ;;
	macos-x86_64) echo x86_64-macos ;;
	macos-arm64) echo aarch64-macos ;;
	esac
}

# The zig command, as the CMake builds find it.
zig=${LNFIX_ZIG:-$(command -v zig || command -v python-zig || true)}

# The calls made by the four filters of an ELF program, one a line.
filter_calls() {
	objdump -d --no-show-raw-insn "$1" |
		awk '/^[0-9a-f]+ <_Z7(bsd2dos|dos2bsd|bsd2mac|mac2bsd)P[^>]*>:$/ { f = 1; next }
			/^$/ { f = 0 }
			f && /call/ { sub(/.*</, ""); sub(/(@plt)?>.*/, ""); print }'
}

# The file list the port of the preset's system carries, in packaging/, as
# the paths below the prefix that the staged install must hold: FreeBSD's
# pkg-plist (its %%PORTDOCS%% and %%DOCSDIR%% read as the port reads them),
# pkgsrc's PLIST, OpenBSD's PLIST (its @bin and @man marks read as the
# files they mark, its directories left out) and the files of Homebrew's
# keg.  Lines that are notes to the port tools (@comment) are left out.
port_list() {
	case $1 in
	freebsd-*) sed -e 's/^%%PORTDOCS%%//' -e 's|%%DOCSDIR%%|share/doc/lnfix|' packaging/freebsd/pkg-plist ;;
	netbsd-*) grep -v '^@' packaging/pkgsrc/PLIST ;;
	openbsd-*) sed -n -e 's/^@\(bin\|man\) //' -e '/^@/d' -e '/\/$/d' -e p packaging/openbsd/PLIST ;;
	macos-*) cat packaging/homebrew/files ;;
	esac | LC_ALL=C sort
}

# What cmake --install of the preset's build puts below the prefix, as the
# port's list names it: FreeBSD's ports compress the pages they stage, and
# list them so.
staged_list() { # preset stage
	(cd "$2" && find . ! -type d | sed 's|^\./||') |
		case $1 in
		freebsd-*) sed 's|^\(share/man/man1/.*\.1\)$|\1.gz|' ;;
		*) cat ;;
		esac | LC_ALL=C sort
}

# The inline buffer operations of check_filters, in the program at PATH.
check_filters() { # label path
	local calls others routine
	calls=$(filter_calls "$2")
	echo "$1: the four filters make $(echo "$calls" | grep -c -x __srget) calls to __srget (refill the input buffer) and $(echo "$calls" | grep -c -x __swbuf) to __swbuf (flush the output buffer), and $(echo "$calls" | grep -c -v -x -E '__srget|__swbuf') to anything else"
	if [ -z "$calls" ]; then
		fail "$1: no filter found in the disassembly"
	fi
	others=$(echo "$calls" | grep -v -x -E '__srget|__swbuf' || true)
	if [ -n "$others" ]; then
		fail "$1: the filters call $(echo "$others" | sort -u | tr '\n' ' ')"
	fi
	for routine in __srget __swbuf; do
		if ! echo "$calls" | grep -q -x "$routine"; then
			fail "$1: the filters never call $routine"
		fi
	done
}

# The base tree's makefiles in bsd/, through bmake and Debian's mk-files,
# with zig as the system's compilers, optimised as a base tree builds, the
# warnings errors: both programs, of the preset's format, the filters of
# FreeBSD and NetBSD inline as above.  The objects go to out/bsd-PRESET.
bsd_make() { # preset
	local obj=$PWD/out/bsd-$1 target log prog
	target=$(zig_target "$1")
	if ! command -v bmake >/dev/null || [ ! -f /usr/share/mk/bsd.prog.mk ]; then
		skip "$1: bmake and its mk-files are not installed"
		return
	fi
	rm -rf "$obj" && mkdir -p "$obj"
	log=$(mktemp)
	if ! (export ZIG_GLOBAL_CACHE_DIR=$obj/zig-cache/global ZIG_LOCAL_CACHE_DIR=$obj/zig-cache/local
		make=(bmake -C bsd MAKEOBJDIRPREFIX="$obj" MANTARGET=man LNFIX_WERROR=-Werror
			CC="$zig cc -target $target" CXX="$zig c++ -target $target -nostdlib++"
			CFLAGS=-O2)
		"${make[@]}" obj && "${make[@]}") >"$log" 2>&1; then
		cat "$log"
		rm -f "$log"
		fail "$1: bmake in bsd/ failed"
		return
	fi
	rm -f "$log"
	for prog in lnfix lnfix-inplace; do
		what=$(file -b "$obj$PWD/bsd/$prog/$prog")
		if [[ ! $what =~ $(format "$1") ]]; then
			fail "$1: bmake's $prog is $what"
		fi
	done
	case $1 in
	freebsd-* | netbsd-*)
		check_filters "$1, bmake" "$obj$PWD/bsd/lnfix/lnfix"
		check_filters "$1, bmake's lnfix-inplace" "$obj$PWD/bsd/lnfix-inplace/lnfix-inplace"
		;;
	esac
	echo "$1: bmake built lnfix and lnfix-inplace"
}

for preset in "${presets[@]}"; do
	dir=out/$preset
	echo "$preset: building"
	log=$(mktemp)
	if ! { cmake --preset "$preset" "${zig_setting[@]}" &&
		cmake --build --preset "$preset"; } >"$log" 2>&1; then
		cat "$log"
		rm -f "$log"
		fail "$preset: the build failed"
		continue
	fi
	rm -f "$log"

	what=$(file -b "$dir/lnfix")
	if [[ ! $what =~ $(format "$preset") ]]; then
		fail "$preset: lnfix is $what"
	fi
	inplace=$(file -b "$dir/lnfix-inplace")
	if [[ ! $inplace =~ $(format "$preset") ]]; then
		fail "$preset: lnfix-inplace is $inplace"
	fi
	for link in bsd2dos dos2bsd bsd2mac mac2bsd; do
		if [ "$(readlink "$dir/$link")" != lnfix ]; then
			fail "$preset: $link is no link to lnfix"
		fi
	done
	for prog in lnfix:DdMm lnfix-inplace:DdMmfknlt:v0R; do
		texts=$(strings -a "$dir/${prog%%:*}")
		if ! grep -q -x "${prog#*:}" <<<"$texts"; then
			fail "$preset: no option string ${prog#*:} in ${prog%%:*}"
		fi
		if grep -q -x "+${prog#*:}" <<<"$texts"; then
			fail "$preset: ${prog%%:*}'s option string carries glibc's '+'"
		fi
	done

	case $preset in
	freebsd-* | netbsd-*)
		if [ "$(filter_calls "$dir/lnfix-inplace")" != "$(filter_calls "$dir/lnfix")" ]; then
			fail "$preset: lnfix-inplace's filters call other routines than lnfix's"
		fi
		check_filters "$preset" "$dir/lnfix"
		;;
	esac
	# The install, staged as a port stages it, against the port's list;
	# the pages are plain, for the ports to compress as they do.
	stage=$(mktemp -d /tmp/lnfix-cross-stage.XXXXXX)
	if DESTDIR=$stage cmake --install "$dir" --prefix /usr/local >/dev/null; then
		got=$(staged_list "$preset" "$stage/usr/local") want=$(port_list "$preset")
		[ "$got" = "$want" ] || fail "$preset: the staged install differs from the port's list (- list, + staged):
$(changed_lines "$want" "$got")"
		page=$(find "$stage" -name lnfix.1 -type f)
		if [ -z "$page" ] || gzip -t "$page" 2>/dev/null; then
			fail "$preset: no plain manual page lnfix.1 was staged"
		fi
	else
		fail "$preset: cmake --install into a staging directory failed"
	fi
	rm -rf "$stage"
	echo "$preset: $what"
	bsd_make "$preset"
done

echo "cross builds: ${#presets[@]} built"
finish "cross builds"
