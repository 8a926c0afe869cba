#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the recipes of README.md word for word, with the built program's links
# first on PATH, in a scratch directory: on files they convert, where they
# must exit 0, and on failures (a missing file, a full disk), where they must
# exit non-zero, convert what they can and leave each file that failed as it
# was, with no temporary file left behind.  The full disk is a small tmpfs in
# a mount namespace of the script's own; where none can be had, those cases
# are skipped.  The manual page's EXAMPLES must hold the same recipes.
#
# usage: recipes.sh BIN_DIR SOURCE_DIR
set -u
bin=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/lnfix-recipes.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
PATH=$bin:$PATH
export PATH

# The recipe NAME as README.md gives it: the sh block after its marker.
readme_recipe() {
	mark="<!-- recipe: $1 -->" awk '
		$0 == ENVIRON["mark"] { found = 1; next }
		found && !inside && /^```sh$/ { inside = 1; next }
		inside && /^```$/ { exit }
		inside { print }' "$src/README.md"
}

# The same recipe in the manual page: the literal block after its comment,
# with the page's escapes undone.
page_recipe() {
	mark=".\\\" recipe: $1" awk '
		$0 == ENVIRON["mark"] { found = 1; next }
		found && !inside && /^\.Bd -literal/ { inside = 1; next }
		inside && /^\.Ed$/ { exit }
		inside { print }' "$src/man/lnfix.1.in" |
		sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\&//g'
}

# What a directory holds: each file's name and content, sorted by name.
contents() {
	(cd "$1" && find . -type f | LC_ALL=C sort | while read -r f; do
		printf '%s: %s\n' "$f" "$(od -An -c "$f" | tr -s ' \n' ' ')"
	done)
}

# check LABEL RECIPE DIR STATUS WANT: runs RECIPE in DIR; its status must be
# STATUS (0, or "nonzero"), and DIR must then hold what the directory WANT
# holds.
check() {
	(cd "$3" && sh -c "$2" >/dev/null 2>&1)
	status=$?
	if [ "$4" = 0 ] && [ "$status" -ne 0 ]; then
		fail "$1: exit status $status"
	elif [ "$4" != 0 ] && [ "$status" -eq 0 ]; then
		fail "$1: exit status 0 after a failure"
	fi
	got=$(contents "$3") want=$(contents "$5")
	[ "$got" = "$want" ] || fail "$1: left
$got
want
$want"
}

# full_disk RECIPE SIZE SETUP: runs RECIPE in a tmpfs of SIZE of its own, in
# which SETUP has made the files; afterwards $work/full-got holds a copy of
# what the tmpfs held, and $work/full-status the recipe's exit status.
# Neither is there when no mount namespace could be had.
full_disk() {
	rm -rf "$work/full" "$work/full-got" "$work/full-status"
	mkdir "$work/full" "$work/full-got"
	# shellcheck disable=SC2016 # the script's own arguments, expanded there
	unshare -rm --propagation private sh -c '
		mount -t tmpfs -o size="$1" tmpfs "$2" || exit 77
		cd "$2" && eval "$3" || exit 78
		sh -c "$4" >/dev/null 2>&1
		echo $? >"$5/full-status"
		cp -a . "$5/full-got"' \
		sh "$2" "$work/full" "$3" "$1" "$work" 2>/dev/null
}

for name in in-place find xargs; do
	[ -n "$(readme_recipe "$name")" ] || fail "README.md has no recipe $name"
	[ "$(page_recipe "$name")" = "$(readme_recipe "$name")" ] ||
		fail "the manual page's recipe $name differs from README.md's"
done

# In place: converted, its mode kept, nothing else left; also for a name
# that starts with '-'.  A missing file is a failure that leaves nothing.
for f in notes.txt -n.txt; do
	rm -rf "$work/one" "$work/want"
	mkdir "$work/one" "$work/want"
	printf 'a\r\nb\r\n' >"$work/one/$f"
	chmod 640 "$work/one/$f"
	printf 'a\nb\n' >"$work/want/$f"
	check "in-place on $f" "$(readme_recipe in-place | sed "s/^f=notes.txt\$/f=$f/")" \
		"$work/one" 0 "$work/want"
	[ "$(stat -c %a "$work/one/$f")" = 640 ] ||
		fail "in-place on $f: mode $(stat -c %a "$work/one/$f"), want 640"
done
rm -rf "$work/one" "$work/want"
mkdir "$work/one" "$work/want"
check "in-place on a missing file" "$(readme_recipe in-place)" "$work/one" nonzero "$work/want"

# Many files: every *.txt below, whatever its name; nothing else.
for name in find xargs; do
	case $name in
	find) from='a\r\nb\r\n' to='a\nb\n' ;;
	xargs) from='a\nb\n' to='a\r\nb\r\n' ;;
	esac
	rm -rf "$work/tree" "$work/want"
	mkdir -p "$work/tree/sub dir" "$work/want/sub dir"
	for f in a.txt "sub dir/b.txt" -c.txt "with space.txt"; do
		printf '%b' "$from" >"$work/tree/$f"
		printf '%b' "$to" >"$work/want/$f"
	done
	printf '%b' "$from" >"$work/tree/other.dat"
	printf '%b' "$from" >"$work/want/other.dat"
	check "$name" "$(readme_recipe "$name")" "$work/tree" 0 "$work/want"
done

# A full disk: notes.txt cannot be converted and is kept as it was, with no
# temporary file left; small.txt is converted where the recipe covers it,
# or, if it met the full disk too, kept as it was.
for name in in-place find xargs; do
	case $name in
	in-place | find) big="head -c 61440 /dev/zero | tr '\\000' '\\r' >notes.txt" ;;
	xargs) big="head -c 40960 /dev/zero | tr '\\000' '\\n' >notes.txt" ;;
	esac
	full_disk "$(readme_recipe "$name")" 100k "$big && printf 'a\\r\\nb\\n' >small.txt"
	if [ ! -f "$work/full-status" ]; then
		echo "skipped: $name on a full disk (no mount namespace here)"
		continue
	fi
	status=$(cat "$work/full-status")
	[ "$status" -ne 0 ] || fail "$name on a full disk: exit status 0"
	left=$(cd "$work/full-got" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
	[ "$left" = "./notes.txt ./small.txt " ] ||
		fail "$name on a full disk: left $left"
	(eval "cd '$work' && $big" && mv "$work/notes.txt" "$work/notes.want")
	cmp -s "$work/full-got/notes.txt" "$work/notes.want" ||
		fail "$name on a full disk: notes.txt was changed"
	# xargs -P runs both conversions at once, and small.txt's may meet the
	# disk while notes.txt's temporary file fills it: then it fails too and
	# must be kept as it was.
	case $name in
	in-place) want='a\r\nb\n' also= ;; # not its file
	find) want='a\nb\n' also= ;;
	xargs) want='a\r\r\nb\r\n' also='a\r\nb\n' ;;
	esac
	got=$(od -An -c "$work/full-got/small.txt")
	[ "$got" = "$(printf '%b' "$want" | od -An -c)" ] ||
		{ [ -n "$also" ] && [ "$got" = "$(printf '%b' "$also" | od -An -c)" ]; } ||
		fail "$name on a full disk: small.txt holds $got"
done

if [ "$failures" -ne 0 ]; then
	echo "$failures failures"
	exit 1
fi
echo "recipes: all checks passed"
