#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the .deb and the .tar.gz from a configured and built tree and checks
# what is inside, without installing anything on this machine: the program
# and its four links, the compressed manual page and its four links, every
# link resolving, the licence and the documents, the .deb's metadata,
# lintian's verdict on the .deb, and that both come out the same when made
# again.
#
# usage: package.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.." || exit 1
scratch=$(mktemp -d /tmp/lnfix-package.XXXXXX)
trap 'clean_up "$scratch"' EXIT

(cd "$build" && cpack -G "DEB;TGZ" >"$scratch/cpack.log" 2>&1) ||
	{ cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/lnfix_${version}_$(dpkg --print-architecture).deb
tgz=$build/lnfix-$version-Linux.tar.gz
[ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }
[ -f "$tgz" ] || { echo "FAIL: no $tgz"; exit 1; }

# Made again a moment later, into another directory, each package is the
# same byte for byte: nothing in it depends on when it was made.
sleep 1.1
(cd "$build" && cpack -G "DEB;TGZ" -B "$scratch/again" >"$scratch/cpack.log" 2>&1) ||
	{ cat "$scratch/cpack.log"; echo "FAIL: cpack again"; exit 1; }
cmp -s "$deb" "$scratch/again/$(basename "$deb")" ||
	fail "the .deb made again differs from the first"
cmp -s "$tgz" "$scratch/again/$(basename "$tgz")" ||
	fail "the .tar.gz made again differs from the first"

# Nor on the packager's umask: made under 002 and under 077, each is the
# same byte for byte, and its directories are drwxr-xr-x, its files
# -rw-r--r-- or -rwxr-xr-x, whoever installs it.
for mask in 002 077; do
	(cd "$build" && umask "$mask" &&
		cpack -G "DEB;TGZ" -B "$scratch/umask$mask" >"$scratch/cpack.log" 2>&1) ||
		{ cat "$scratch/cpack.log"; echo "FAIL: cpack under umask $mask"; exit 1; }
	cmp -s "$deb" "$scratch/umask$mask/$(basename "$deb")" ||
		fail "the .deb made under umask $mask differs from the first"
	cmp -s "$tgz" "$scratch/umask$mask/$(basename "$tgz")" ||
		fail "the .tar.gz made under umask $mask differs from the first"
done
modes() { # listing: the entries whose mode is none of the three
	awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ { print $1, $NF }'
}
bad=$( (dpkg-deb -c "$scratch/umask077/$(basename "$deb")" &&
	tar -tvzf "$scratch/umask077/$(basename "$tgz")") | modes)
[ -z "$bad" ] || fail "made under umask 077, the packages hold: $bad"
mkdir "$scratch/control"
dpkg-deb -e "$scratch/umask077/$(basename "$deb")" "$scratch/control" || fail "dpkg-deb -e"
bad=$(find "$scratch/control" -mindepth 1 ! -perm 0644 ! -perm 0755 -printf '%m %f\n')
[ -z "$bad" ] || fail "made under umask 077, the .deb's control files are: $bad"

# The tree below ROOT holds the two programs, the four links and the six
# pages, and each link resolves to the program or its page inside that same
# tree.
check_tree() { # label root
	label=$1 root=$2
	if ! [ -f "$root/bin/lnfix" ] || ! [ -x "$root/bin/lnfix" ]; then
		fail "$label: no executable bin/lnfix"
	fi
	[ -f "$root/share/man/man1/lnfix.1.gz" ] ||
		fail "$label: no share/man/man1/lnfix.1.gz"
	[ -x "$root/bin/lnfix-inplace" ] ||
		fail "$label: no executable bin/lnfix-inplace"
	[ -f "$root/share/man/man1/lnfix-inplace.1.gz" ] ||
		fail "$label: no share/man/man1/lnfix-inplace.1.gz"
	for name in bsd2dos dos2bsd bsd2mac mac2bsd; do
		[ "$(readlink -f "$root/bin/$name")" = "$(readlink -f "$root/bin/lnfix")" ] ||
			fail "$label: bin/$name does not resolve to bin/lnfix"
		[ "$(readlink -f "$root/share/man/man1/$name.1.gz")" = \
			"$(readlink -f "$root/share/man/man1/lnfix.1.gz")" ] ||
			fail "$label: man1/$name.1.gz does not resolve to lnfix.1.gz"
	done
	cmp -s "$root/share/doc/lnfix/LICENSE" LICENSE ||
		fail "$label: share/doc/lnfix/LICENSE is not the licence"
	[ -f "$root/share/doc/lnfix/README.md" ] ||
		fail "$label: no share/doc/lnfix/README.md"
	out=$(printf 'a\nb' | "$root/bin/bsd2dos" | od -An -c | tr -s ' ')
	[ "$out" = " a \r \n b" ] || fail "$label: bin/bsd2dos gave [$out]"
}

dpkg-deb -c "$deb" >"$scratch/contents" || fail "dpkg-deb -c"
for path in bin/lnfix bin/bsd2dos bin/dos2bsd bin/bsd2mac bin/mac2bsd \
	bin/lnfix-inplace share/man/man1/lnfix-inplace.1.gz \
	share/man/man1/lnfix.1.gz share/man/man1/bsd2dos.1.gz \
	share/man/man1/dos2bsd.1.gz share/man/man1/bsd2mac.1.gz \
	share/man/man1/mac2bsd.1.gz share/doc/lnfix/copyright \
	share/doc/lnfix/changelog.gz; do
	grep -q " \./usr/$path\( \|$\)" "$scratch/contents" || fail ".deb lacks /usr/$path"
done
! grep -q ' \./usr/share/doc/lnfix/NEWS$' "$scratch/contents" ||
	fail ".deb holds NEWS, which its changelog.gz stands for"
mkdir "$scratch/deb"
dpkg -x "$deb" "$scratch/deb" || fail "dpkg -x"
check_tree .deb "$scratch/deb/usr"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lnfix ] || fail ".deb Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail ".deb Version: $(field Version)"
[ "$(field Section)" = utils ] || fail ".deb Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail ".deb has no Maintainer"
case $(field Depends) in
libc6\ \(*\)) ;;
*) fail ".deb Depends: $(field Depends), want the C library alone" ;;
esac
[ "$(field Description | wc -l)" -gt 1 ] || fail ".deb has no long description"
grep -q "^License: BSD-2-Clause" "$scratch/deb/usr/share/doc/lnfix/copyright" ||
	fail ".deb copyright names no BSD-2-Clause licence"
gzip -dc "$scratch/deb/usr/share/doc/lnfix/changelog.gz" |
	grep -q "^lnfix ($version) " || fail ".deb changelog has no entry for $version"

# lintian: no error and no warning, but for the placeholder maintainer
# address while LNFIX_MAINTAINER is left at its default.
if command -v lintian >/dev/null; then
	lintian --allow-root "$deb" >"$scratch/lintian" 2>&1
	other=$(grep -Ev ' bogus-mail-host(-in-debian-changelog)? .*lnfix@localhost' "$scratch/lintian")
	[ -z "$other" ] || fail "lintian: $other"
else
	fail "lintian is not installed"
fi

mkdir "$scratch/tgz"
tar -xzf "$tgz" -C "$scratch/tgz" || fail "tar -x"
check_tree .tar.gz "$scratch/tgz/lnfix-$version-Linux"
# The .tar.gz is a plain install: NEWS, and none of Debian's own documents.
cmp -s "$scratch/tgz/lnfix-$version-Linux/share/doc/lnfix/NEWS" NEWS ||
	fail ".tar.gz: share/doc/lnfix/NEWS is not NEWS"
for doc in copyright changelog.gz; do
	[ ! -e "$scratch/tgz/lnfix-$version-Linux/share/doc/lnfix/$doc" ] ||
		fail ".tar.gz holds Debian's share/doc/lnfix/$doc"
done

echo "packages: $(basename "$deb") and $(basename "$tgz") made"
finish packages
