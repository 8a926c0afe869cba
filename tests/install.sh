#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build tree into a scratch DESTDIR and checks what lands there:
# the program, four relative links to it that each run their conversion, the
# compressed manual page and its four links, the licence and the other
# documents, and no run-time need beyond the C library; then that the
# uninstall target removes every file it installed, even after a package
# was made from the same tree.
# BINDIR, MANDIR and DOCDIR are where the build puts them below the prefix
# (GNUInstallDirs picks man, not share/man, on OpenBSD and NetBSD).
#
# usage: install.sh BUILD_DIR SANITIZED BINDIR MANDIR DOCDIR
set -u
build=$1 sanitized=$2 bindir=$3 mandir=$4 docdir=$5
stage=$(mktemp -d /tmp/lnfix-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"

# The prefix lies inside the stage too, so that an uninstall that wrongly
# went ahead without the DESTDIR could remove nothing outside it.
prefix=$stage/prefix
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null ||
	{ echo "FAIL: cmake --install"; exit 1; }
root=$stage$prefix

[ -x "$root/$bindir/lnfix" ] || fail "$bindir/lnfix missing"
[ -f "$root/$mandir/man1/lnfix.1.gz" ] || fail "$mandir/man1/lnfix.1.gz missing"
gzip -dc "$root/$mandir/man1/lnfix.1.gz" | grep -q '^\.Nm lnfix' ||
	fail "$mandir/man1/lnfix.1.gz is not the manual page"
for doc in LICENSE README.md copyright changelog.gz; do
	[ -f "$root/$docdir/$doc" ] || fail "$docdir/$doc missing"
done

# name    input            expected output (printf format)
while read -r name input want; do
	link=$root/$bindir/$name
	[ "$(readlink "$link")" = lnfix ] ||
		fail "$bindir/$name is not a relative link to lnfix"
	page=$root/$mandir/man1/$name.1.gz
	[ "$(readlink "$page")" = lnfix.1.gz ] ||
		fail "man1/$name.1.gz is not a relative link to lnfix.1.gz"
	got=$(printf '%b' "$input" | "$link" | od -An -c | tr -s ' ')
	exp=$(printf '%b' "$want" | od -An -c | tr -s ' ')
	[ "$got" = "$exp" ] || fail "$name: got [$got], want [$exp]"
done <<'TABLE'
bsd2dos   a\nb\r\n   a\r\nb\r\r\n
dos2bsd   a\nb\r\n   a\nb\n
bsd2mac   a\nb\r\n   a\rb\r\r
mac2bsd   a\nb\r\n   a\nb\n\n
TABLE

# Invoked by its own name, the installed program wants an option.
"$root/$bindir/lnfix" </dev/null 2>/dev/null && fail "lnfix without an option exited 0"

# One shared library, the C library, whatever its name is here: libc.so.6
# (glibc), libc.so (musl), libc.so.7 (FreeBSD).
if [ "$sanitized" != 1 ]; then
	needed=$(readelf -d "$root/$bindir/lnfix" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
	if [ "$(printf '%s\n' "$needed" | wc -l)" -ne 1 ]; then
		fail "needs more than the C library: $(printf '%s' "$needed" | tr '\n' ' ')"
	else
		case $needed in
		libc.so | libc.so.[0-9]*) ;;
		*) fail "needs another library than the C library: $needed" ;;
		esac
	fi
fi

# Making a package from the same tree, as the README does next, stages an
# install of its own: the uninstall must still take away the user's.
cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$stage/cpack" >/dev/null ||
	fail "cpack -G TGZ"
rm -rf "$stage/cpack"

# The uninstall target refuses another DESTDIR than the install's (the same
# names outside the stage are not its to remove), then takes away every
# file and link the install put there.
cmake --build "$build" --target uninstall >/dev/null 2>&1 &&
	fail "uninstall without the install's DESTDIR went ahead"
[ -x "$root/$bindir/lnfix" ] || fail "the refused uninstall removed $bindir/lnfix"
DESTDIR=$stage cmake --build "$build" --target uninstall >/dev/null ||
	fail "cmake --build --target uninstall"
left=$(find "$stage" ! -type d)
[ -z "$left" ] || fail "left after uninstall: $left"

finish install
