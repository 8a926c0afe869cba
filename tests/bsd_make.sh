#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds and installs the programs through bsd/, the base-tree makefiles,
# with bmake and Debian's mk-files (its BSD mk-files are not at hand here),
# and compares what that install puts in place with what cmake --install
# of BUILD_DIR does, both with the prefix /usr: the same programs, links
# and manual pages by name, each link standing for the same file, each
# program doing the same, each page the same text.  The differences that
# are each way's convention are not counted, and are listed at the end:
#
#   - the base tree makes LINKS as hard links (MLINKS as the mk-files do:
#     symbolic here), CMake symbolic links;
#   - the base tree installs programs 0555 and pages 0444, CMake 0755 and
#     0644;
#   - the base tree strips the programs and builds them with the system's
#     own flags (CMake's release build is optimised and hardened), so the
#     programs are compared by what they do, not byte for byte;
#   - CMake compresses the pages on Linux (LNFIX_COMPRESS_MANPAGES), the
#     base tree installs them as they are, for the system's man to read;
#   - the base tree installs no documents beside the pages, CMake the
#     licence, README.md and NEWS into share/doc/lnfix, left out here.
#
# Debian's mk-files want MANTARGET=man (they install formatted pages by
# default) and MANDIR=/usr/share/man (their default ends in /man, as
# FreeBSD's does); both are given on the command line, as any system's own
# locations would be, never in the makefiles.
#
# usage: bsd_make.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d /tmp/lnfix-bsd-make.XXXXXX)
trap 'clean_up "$work"' EXIT

if ! command -v bmake >/dev/null || [ ! -f /usr/share/mk/bsd.prog.mk ]; then
	skip "bmake and its mk-files are not installed"
	finish "bsd make"
fi

# The base tree's build, its objects outside the source tree, and its
# install into a DESTDIR.  The mk-files install as root:wheel (root:root
# here); a user who is not root asks them to install as that user, with the
# knob FreeBSD's and Debian's mk-files both have.
bsd=(bmake -C "$src/bsd" MAKEOBJDIRPREFIX="$work/obj" MANTARGET=man
	BINDIR=/usr/bin MANDIR=/usr/share/man LNFIX_WERROR=-Werror)
if [ "$(id -u)" != 0 ]; then
	bsd+=(-DWITH_INSTALL_AS_USER USER="$(id -un)")
fi
mkdir "$work/obj" "$work/bsd"
if ! { "${bsd[@]}" obj && "${bsd[@]}" && "${bsd[@]}" DESTDIR="$work/bsd" install; } \
	>"$work/log" 2>&1; then
	cat "$work/log"
	fail "bmake obj, all and install in bsd/"
	finish "bsd make"
fi
keep_install_record "$build"
DESTDIR=$work/cmake cmake --install "$build" --prefix /usr >"$work/log" 2>&1 ||
	{ cat "$work/log"; fail "cmake --install"; finish "bsd make"; }

# What a tree below usr/ holds, by the conventions above: a line for each
# file, with the names that stand for it, links hard or symbolic alike (a
# page by its name without .gz), and what it is: a program by what it
# writes (in hex, or its checksum where it is long) and its exit status
# under each of its names, a page by its text.
describe() { # root
	local root=$1/usr names path name runs status
	(cd "$root" && find bin share/man ! -type d -exec stat -L -c '%i %n' {} + |
		sed 's/\.gz$//' | LC_ALL=C sort -k2) |
		awk '{ names[$1] = names[$1] " " $2 } END { for (i in names) print names[i] }' |
		LC_ALL=C sort | while read -r names; do
			path=${names%% *}
			[ -e "$root/$path" ] || path=$path.gz
			case $path in
			bin/*)
				runs=
				for name in $names; do
					printf 'a\nb\r\nc\rd' | "$root/$name" >"$work/run" 2>&1
					status=$?
					if [ "$(wc -c <"$work/run")" -le 32 ]; then
						runs="$runs ${name#bin/}=$(od -An -tx1 "$work/run" | tr -d ' \n'),$status"
					else
						runs="$runs ${name#bin/}=cksum:$(cksum <"$work/run" | tr ' ' :),$status"
					fi
				done
				printf '%s: runs to%s\n' "$names" "$runs" ;;
			*.gz) printf '%s: the page %s\n' "$names" "$(gzip -dc "$root/$path" | cksum)" ;;
			*) printf '%s: the page %s\n' "$names" "$(cksum <"$root/$path")" ;;
			esac
		done
}

got=$(describe "$work/bsd") want=$(describe "$work/cmake")
[ -n "$want" ] || fail "cmake --install put nothing below usr/bin and usr/share/man"
[ "$got" = "$want" ] || fail "the base tree's install differs from CMake's (- CMake, + bmake):
$(changed_lines "$want" "$got")"

# The conventions themselves, as the base tree's install must show them.
for prog in lnfix lnfix-inplace; do
	[ "$(stat -c %a "$work/bsd/usr/bin/$prog")" = 555 ] ||
		fail "bin/$prog is not mode 0555 in the base tree's install"
	[ "$(stat -c %a "$work/bsd/usr/share/man/man1/$prog.1")" = 444 ] ||
		fail "man1/$prog.1 is not mode 0444 in the base tree's install"
	# Root's install is root's; a user's, that user's.
	[ "$(stat -c %u "$work/bsd/usr/bin/$prog")" = "$(id -u)" ] ||
		fail "bin/$prog is not owned by uid $(id -u) in the base tree's install"
done
for link in bsd2dos dos2bsd bsd2mac mac2bsd; do
	if [ -L "$work/bsd/usr/bin/$link" ] || ! [ "$work/bsd/usr/bin/$link" -ef "$work/bsd/usr/bin/lnfix" ]; then
		fail "bin/$link is no hard link to bin/lnfix in the base tree's install"
	fi
done

echo "installed alike, by the conventions of each way:"
printf '%s\n' "$got"
echo "differences that are each way's convention, not counted:"
echo "  links: hard (bmake's LINKS) for symbolic (CMake)"
echo "  modes: 0555 programs and 0444 pages (bmake) for 0755 and 0644 (CMake)"
echo "  programs: stripped, and built with the system's flags (bmake), compared by what they do"
echo "  pages: plain (bmake) for gzip-compressed on Linux (CMake)"
echo "  documents: none (bmake) for share/doc/lnfix (CMake)"
finish "bsd make"
