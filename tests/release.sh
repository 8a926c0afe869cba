#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The release archive: made twice, under umask 022 and under 077, the same
# bytes; holding the commit's files, but for .ci/, with git's modes, below
# lnfix-VERSION/, and nothing else; and built from where it unpacks, it
# passes the default workflow.
#
# usage: tests/release.sh   (from a git checkout)
set -u
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=tests/lib.sh
. tests/lib.sh
work=$(mktemp -d /tmp/lnfix-release-test.XXXXXX)
trap 'clean_up "$work"' EXIT
# uid 65534 must reach the unpacked tree, for the tests that run as it.
chmod 755 "$work"
# shellcheck source=/dev/null # (VERSION: plain assignments)
. ./VERSION
name=lnfix-$LNFIX_VERSION

mkdir "$work/022" "$work/077"
(umask 022 && sh packaging/release.sh "$work/022") >"$work/022.log" 2>&1 ||
	{ cat "$work/022.log"; fail "release.sh under umask 022"; finish release; }
(umask 077 && sh packaging/release.sh "$work/077") >"$work/077.log" 2>&1 ||
	{ cat "$work/077.log"; fail "release.sh under umask 077"; finish release; }
cat "$work/022.log"
cmp "$work/022/$name.tar.gz" "$work/077/$name.tar.gz" ||
	fail "the archives made under umask 022 and 077 differ"
grep -q "^SHA256 ($name.tar.gz) = $(sha256sum "$work/022/$name.tar.gz" | cut -d ' ' -f 1)\$" "$work/022.log" ||
	fail "release.sh printed no SHA256 line of the archive"

# Nothing generated is tracked, and so shipped: no file of the commit that
# .gitignore names (what builds, tests and the benchmark make).
litter=$(git ls-files -c -i --exclude-standard)
[ -z "$litter" ] || fail "generated files are tracked, and would be shipped:
$litter"

# What it holds: each file of the commit but .ci/, by the mode git gives
# it; directories 0755; all of it owned by 0:0.
want=$(git ls-files -s | awk '$4 !~ /^\.ci\// { print ($1 == "100755" ? "-rwxr-xr-x" : "-rw-r--r--"), "'"$name"'/" $4 }' | LC_ALL=C sort -k2)
got=$(tar -tvzf "$work/022/$name.tar.gz" | awk '$1 !~ /^d/ { print $1, $6 }' | LC_ALL=C sort -k2)
[ "$got" = "$want" ] || fail "the archive's files differ from the commit's (- commit, + archive):
$(changed_lines "$want" "$got")"
others=$(tar -tvzf "$work/022/$name.tar.gz" | awk '($1 ~ /^d/ && $1 != "drwxr-xr-x") || $2 != "0/0"')
[ -z "$others" ] || fail "entries of another mode or owner: $others"

# Built from the unpacked archive, as a port builds it.
tar -C "$work" -xzf "$work/022/$name.tar.gz" || fail "the archive does not unpack"
if (cd "$work/$name" && cmake --workflow --preset default) >"$work/workflow.log" 2>&1; then
	tail -n 3 "$work/workflow.log"
else
	cat "$work/workflow.log"
	fail "the default workflow in the unpacked archive"
fi
finish release
