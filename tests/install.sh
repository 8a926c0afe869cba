#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build tree into a scratch DESTDIR and checks what lands there:
# the program, four relative links to it that each run their conversion, the
# compressed manual page and its four links, the licence, README and NEWS
# (and none of Debian's own documents), and no run-time need beyond the C library; then that the
# uninstall target removes every file it installed, even after a package
# was made from the same tree; a relative DESTDIR; the modes of the
# directories it makes under umask 077.
# BINDIR, MANDIR and DOCDIR are where the build puts them below the prefix
# (GNUInstallDirs picks man, not share/man, on OpenBSD and NetBSD).
#
#
# With PART readme-order, it follows the README's own order instead, with
# the users it names, in a copy of the source tree: built by uid 65534,
# installed by root, a package made and an install into a home directory
# by the builder again, then the builder's uninstall; each step must work.
#
# usage: install.sh BUILD_DIR SANITIZED BINDIR MANDIR DOCDIR [readme-order]
set -u
build=$(cd "$1" && pwd) sanitized=$2 bindir=$3 mandir=$4 docdir=$5 part=${6:-tree}
stage=$(mktemp -d /tmp/lnfix-install.XXXXXX)
trap 'clean_up "$stage"' EXIT
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"

# The README's steps, each by the user it names, every path in the stage.
readme_order() {
	local src tree home builder
	src=$(cd "$(dirname "$0")/.." && pwd)
	tree=$stage/lnfix home=$stage/home
	builder=(setpriv --reuid=65534 --regid=65534 --clear-groups
		env HOME="$home")
	chmod 755 "$stage"
	mkdir "$tree" "$home"
	tar -C "$src" --exclude=./out --exclude=./.git --exclude=./build -cf - . |
		tar -C "$tree" -xf -
	chown -R 65534:65534 "$tree" "$home"
	cd "$tree" || return
	"${builder[@]}" sh -c 'cmake -B build -DLNFIX_TESTS=OFF && cmake --build build' \
		>"$stage/log" 2>&1 || { cat "$stage/log"; fail "the build as uid 65534"; return; }
	cmake --install build --prefix "$stage/system" >"$stage/log" 2>&1 ||
		{ cat "$stage/log"; fail "the install as root"; return; }
	[ -x "$stage/system/$bindir/lnfix" ] || fail "root's install put no $bindir/lnfix"
	local generator=DEB
	command -v dpkg-shlibdeps >/dev/null || generator=TGZ
	"${builder[@]}" sh -c "cd build && cpack -G $generator" >"$stage/log" 2>&1 ||
		{ cat "$stage/log"; fail "cpack -G $generator as uid 65534 after root's install"; }
	"${builder[@]}" cmake --install build --prefix "$home/.local" >"$stage/log" 2>&1 ||
		{ cat "$stage/log"; fail "the install into ~/.local as uid 65534 after root's"; }
	[ -x "$home/.local/$bindir/lnfix" ] || fail "the install into ~/.local put no $bindir/lnfix"
	"${builder[@]}" cmake --build build --target uninstall >"$stage/log" 2>&1 ||
		{ cat "$stage/log"; fail "the uninstall as uid 65534"; }
	local left
	left=$(find "$home/.local" ! -type d)
	[ -z "$left" ] || fail "left in ~/.local after its uninstall: $left"
	[ -x "$stage/system/$bindir/lnfix" ] ||
		fail "the builder's uninstall took root's install away"
}

case $part in
tree) ;;
readme-order)
	if [ "$(id -u)" != 0 ]; then
		skip "not root: cannot be both root and uid 65534"
	elif ! command -v setpriv >/dev/null; then
		skip "setpriv is not installed"
	else
		readme_order
	fi
	finish "install in the README's order"
	;;
*)
	echo "usage: install.sh BUILD_DIR SANITIZED BINDIR MANDIR DOCDIR [readme-order]" >&2
	exit 2
	;;
esac

keep_install_record "$build"
# The prefix lies inside the stage too, so that an uninstall that wrongly
# went ahead without the DESTDIR could remove nothing outside it.
prefix=$stage/prefix
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null ||
	{ echo "FAIL: cmake --install"; exit 1; }
root=$stage$prefix

[ -x "$root/$bindir/lnfix" ] || fail "$bindir/lnfix missing"
for prog in lnfix lnfix-inplace; do
	[ -x "$root/$bindir/$prog" ] || fail "$bindir/$prog missing"
	[ -f "$root/$mandir/man1/$prog.1.gz" ] || fail "$mandir/man1/$prog.1.gz missing"
	gzip -dc "$root/$mandir/man1/$prog.1.gz" | grep -q "^\.Nm $prog\$" ||
		fail "$mandir/man1/$prog.1.gz is not its manual page"
done
printf 'a\r\nb\r\n' >"$stage/in-place.txt"
"$root/$bindir/lnfix-inplace" -d "$stage/in-place.txt" ||
	fail "the installed lnfix-inplace failed"
[ "$(od -An -c "$stage/in-place.txt" | tr -s ' ')" = " a \n b \n" ] ||
	fail "the installed lnfix-inplace did not convert"
rm -f "$stage/in-place.txt"
for doc in LICENSE README.md NEWS; do
	cmp -s "$root/$docdir/$doc" "$(dirname "$0")/../$doc" ||
		fail "$docdir/$doc is not the source tree's $doc"
done
# Debian's own documents go into the .deb alone.
for doc in copyright changelog.gz; do
	[ ! -e "$root/$docdir/$doc" ] || fail "a plain install put in $docdir/$doc"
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

# A relative DESTDIR, given the same from the same directory to both, names
# the same stage for the uninstall as for the install, though the uninstall
# runs inside the build tree.
mkdir "$stage/here"
(cd "$stage/here" && DESTDIR=rel cmake --install "$build" --prefix "$prefix" >/dev/null) ||
	fail "cmake --install with DESTDIR=rel"
[ -x "$stage/here/rel$prefix/$bindir/lnfix" ] ||
	fail "DESTDIR=rel: no $bindir/lnfix below it"
(cd "$stage/here" && DESTDIR=rel cmake --build "$build" --target uninstall >/dev/null) ||
	fail "uninstall with DESTDIR=rel"
left=$(find "$stage" ! -type d)
[ -z "$left" ] || fail "left after the uninstall with DESTDIR=rel: $left"

# Under root's umask 077 too, every directory the install makes is
# drwxr-xr-x, readable by all; one that was there keeps its mode.
mkdir -m 750 "$stage/umask077"
(umask 077 && cmake --install "$build" --prefix "$stage/umask077" >/dev/null) ||
	fail "cmake --install under umask 077"
bad=$(find "$stage/umask077" -mindepth 1 -type d ! -perm 0755 -printf '%m %P\n')
[ -z "$bad" ] || fail "made under umask 077, the install's directories are: $bad"
[ "$(stat -c %a "$stage/umask077")" = 750 ] ||
	fail "the install changed the mode of the prefix that was there"

finish install
