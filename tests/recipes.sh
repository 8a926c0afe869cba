#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the recipes of README.md word for word, with the built program's links
# first on PATH, in a scratch directory.  Each PART is a test of its own:
#
#   files         on files they convert, read-only ones among them, where they
#                 must exit 0 and keep each file's mode; and on a missing
#                 file, where they must exit non-zero, name the file and leave
#                 nothing behind.  The manual page must hold the same recipes.
#   full-disk     on a small tmpfs in a mount namespace of the script's own,
#                 which a file's conversion fills: that file is kept as it
#                 was, named, and no temporary file is left behind.
#   unprivileged  the files part again as uid 65534, which cannot write a
#                 read-only file as root can.
#   interrupted   SIGINT, SIGTERM and SIGHUP to the recipe's process group
#                 part-way: no temporary file is left behind, and each file
#                 is whole, as it was or converted, with its mode.
#   using-make, using-bmake, using-git, using-vi
#                 the lines of "Using it from other programs", each where its
#                 tool is installed.
#
# A part that cannot be had here (no mount namespace, not root) is skipped,
# with its reason.
#
# usage: recipes.sh BIN_DIR SOURCE_DIR PART
set -u
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
bin=$(cd "$1" && pwd) src=$(cd "$2" && pwd) part=$3
work=$(mktemp -d /tmp/lnfix-recipes.XXXXXX)
trap 'rm -rf "$work"' EXIT
PATH=$bin:$PATH
export PATH

# The recipe NAME as README.md gives it: the sh block after its marker.
readme_recipe() {
	mark="<!-- recipe: $1 -->" awk '
		$0 == ENVIRON["mark"] { found = 1; next }
		found && !inside && /^```(sh|make)$/ { inside = 1; next }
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

# The recipe run by a user other than root, or by us.
as_user=()

# run_recipe DIR RECIPE: runs RECIPE in DIR, its stderr in $work/stderr.
run_recipe() {
	(cd "$1" && "${as_user[@]}" sh -c "$2" >/dev/null 2>"$work/stderr")
}

# A file's mode as ls shows it (-r--r--r--).
mode_of() {
	stat -c %A "$1"
}

# What a directory holds: each file's name, mode and content, by name.
contents() {
	(cd "$1" && find . -type f | LC_ALL=C sort | while read -r f; do
		printf '%s %s: %s\n' "$f" "$(mode_of "$f")" \
			"$(od -An -c "$f" | tr -s ' \n' ' ')"
	done)
}

# check LABEL RECIPE DIR STATUS WANT: runs RECIPE in DIR; its status must be
# STATUS (0, or "nonzero"), and DIR must then hold what the directory WANT
# holds, modes included.
check() {
	run_recipe "$3" "$2"
	status=$?
	if [ "$4" = 0 ] && [ "$status" -ne 0 ]; then
		fail "$1: exit status $status: $(cat "$work/stderr")"
	elif [ "$4" != 0 ] && [ "$status" -eq 0 ]; then
		fail "$1: exit status 0 after a failure"
	fi
	got=$(contents "$3") want=$(contents "$5")
	[ "$got" = "$want" ] || fail "$1: left
$got
want
$want"
}

# fresh DIR...: empty directories, owned by the user who runs the recipes.
fresh() {
	for d; do
		rm -rf "$d"
		mkdir -p "$d"
	done
	[ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$@"
}

# put DIR FILE MODE BYTES: a file of BYTES (printf %b) with MODE, owned by
# the user who runs the recipes.
put() {
	printf '%b' "$4" >"$1/$2"
	chmod "$3" "$1/$2"
	[ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$1/$2"
}

# Every recipe on files it converts, writable or not, and on a missing one.
files_part() {
	local f mode name from to
	for name in in-place find xargs; do
		[ -n "$(readme_recipe "$name")" ] ||
			fail "README.md has no recipe $name"
		[ "$(page_recipe "$name")" = "$(readme_recipe "$name")" ] ||
			fail "the manual page's recipe $name differs from README.md's"
	done

	# In place: converted, its mode kept, nothing else left; also for a
	# name that starts with '-', and for files their owner may not write.
	for f in notes.txt -n.txt; do
		for mode in 640 444 400 555; do
			fresh "$work/one" "$work/want"
			put "$work/one" "$f" "$mode" 'a\r\nb\r\n'
			put "$work/want" "$f" "$mode" 'a\nb\n'
			check "in-place on $f, mode $mode" \
				"$(readme_recipe in-place | sed "s/^f=notes.txt\$/f=$f/")" \
				"$work/one" 0 "$work/want"
		done
	done
	# A missing file: a failure that leaves nothing, and says which file.
	fresh "$work/one" "$work/want"
	check "in-place on a missing file" "$(readme_recipe in-place)" \
		"$work/one" nonzero "$work/want"
	grep -q '^notes.txt: not converted' "$work/stderr" ||
		fail "in-place on a missing file: stderr names no notes.txt: $(cat "$work/stderr")"

	# Many files: every *.txt below, whatever its name or mode; nothing
	# else.  (A file that fails among them is the full-disk part's.)
	for name in find xargs; do
		case $name in
		find) from='a\r\nb\r\n' to='a\nb\n' ;;
		xargs) from='a\nb\n' to='a\r\nb\r\n' ;;
		esac
		fresh "$work/tree" "$work/want"
		mkdir -p "$work/tree/sub dir" "$work/want/sub dir"
		[ ${#as_user[@]} -eq 0 ] ||
			chown 65534:65534 "$work/tree/sub dir" "$work/want/sub dir"
		for f in a.txt "sub dir/b.txt" -c.txt "with space.txt"; do
			put "$work/tree" "$f" 644 "$from"
			put "$work/want" "$f" 644 "$to"
		done
		for mode in 444 400 555; do
			put "$work/tree" "ro$mode.txt" "$mode" "$from"
			put "$work/want" "ro$mode.txt" "$mode" "$to"
		done
		put "$work/tree" other.dat 644 "$from"
		put "$work/want" other.dat 644 "$from"
		check "$name" "$(readme_recipe "$name")" "$work/tree" 0 "$work/want"
	done
}

# full_disk RECIPE SIZE SETUP: runs RECIPE in a tmpfs of SIZE of its own, in
# which SETUP has made the files; afterwards $work/full-got holds a copy of
# what the tmpfs held, $work/full-status the recipe's exit status and
# $work/full-stderr what it wrote.  Neither is there when no mount
# namespace could be had.
full_disk() {
	rm -rf "$work/full" "$work/full-got" "$work/full-status"
	mkdir "$work/full" "$work/full-got"
	# shellcheck disable=SC2016 # the script's own arguments, expanded there
	unshare -rm --propagation private sh -c '
		mount -t tmpfs -o size="$1" tmpfs "$2" || exit 77
		cd "$2" && eval "$3" || exit 78
		sh -c "$4" >/dev/null 2>"$5/full-stderr"
		echo $? >"$5/full-status"
		cp -a . "$5/full-got"' \
		sh "$2" "$work/full" "$3" "$1" "$work" 2>/dev/null
}

# A full disk: notes.txt cannot be converted and is kept as it was, named,
# with no temporary file left; small.txt is converted where the recipe
# covers it, or, if it met the full disk too, kept as it was.
full_disk_part() {
	local name big status left got want also
	for name in in-place find xargs; do
		case $name in
		in-place | find) big="head -c 61440 /dev/zero | tr '\\000' '\\r' >notes.txt" ;;
		xargs) big="head -c 40960 /dev/zero | tr '\\000' '\\n' >notes.txt" ;;
		esac
		full_disk "$(readme_recipe "$name")" 100k "$big && printf 'a\\r\\nb\\n' >small.txt"
		if [ ! -f "$work/full-status" ]; then
			skip "no mount namespace here for a tmpfs of the script's own"
			return
		fi
		status=$(cat "$work/full-status")
		[ "$status" -ne 0 ] || fail "$name on a full disk: exit status 0"
		left=$(cd "$work/full-got" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
		[ "$left" = "./notes.txt ./small.txt " ] ||
			fail "$name on a full disk: left $left"
		(eval "cd '$work' && $big" && mv "$work/notes.txt" "$work/notes.want")
		cmp -s "$work/full-got/notes.txt" "$work/notes.want" ||
			fail "$name on a full disk: notes.txt was changed"
		grep -q '^\(\./\)\{0,1\}notes.txt: not converted' "$work/full-stderr" ||
			fail "$name on a full disk: stderr names no notes.txt: $(cat "$work/full-stderr")"
		# xargs -P runs both conversions at once, and small.txt's may
		# meet the disk while notes.txt's temporary file fills it: then
		# it fails too and must be kept as it was.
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
}

# Why the recipes cannot be run as uid 65534 here, or nothing.
unprivileged_refused() {
	[ "$(id -u)" = 0 ] || { echo "not root: cannot become uid 65534"; return; }
	command -v setpriv >/dev/null || { echo "setpriv is not installed"; return; }
	# shellcheck disable=SC2016 # expanded by the shell of uid 65534
	setpriv --reuid=65534 --regid=65534 --clear-groups \
		sh -c 'command -v dos2bsd >/dev/null && [ -x "$(command -v dos2bsd)" ]' ||
		echo "uid 65534 cannot run the program in $bin"
}

# part_way LABEL RECIPE DIR SIGNAL DELAY: starts RECIPE in DIR as a process
# group of its own, sends SIGNAL to the group after DELAY seconds, and waits
# for every process of it to end.
part_way() {
	(cd "$3" && exec setsid sh -c "$2" </dev/null >/dev/null 2>&1) &
	local leader=$! tries=0
	sleep "$5"
	kill -s "$4" -- "-$leader" 2>/dev/null
	wait "$leader" 2>/dev/null
	while kill -0 -- "-$leader" 2>/dev/null && [ "$tries" -lt 500 ]; do
		sleep 0.02
		tries=$((tries + 1))
	done
	kill -0 -- "-$leader" 2>/dev/null && fail "$1: still running after 10 s"
}

# whole LABEL DIR FROM TO MODE: no temporary file is left in DIR, and every
# *.txt in it holds FROM or TO, whole, with MODE; sets $converted to "some"
# when some hold TO and some FROM, "none" when all hold FROM, "all" when all
# hold TO.
whole() {
	local f got from to old=0 new=0
	from=$(printf '%b' "$3" | od -An -c) to=$(printf '%b' "$4" | od -An -c)
	for f in "$2"/*; do
		case $f in
		*.txt) ;;
		*) fail "$1: left $(basename "$f")" && continue ;;
		esac
		got=$(od -An -c "$f")
		if [ "$got" = "$from" ]; then
			old=$((old + 1))
		elif [ "$got" = "$to" ]; then
			new=$((new + 1))
		else
			fail "$1: $(basename "$f") holds neither the old nor the new content"
		fi
		[ "$(mode_of "$f")" = "$5" ] ||
			fail "$1: $(basename "$f") has mode $(mode_of "$f")"
	done
	if [ "$old" -ne 0 ] && [ "$new" -ne 0 ]; then
		converted=some
	elif [ "$new" -eq 0 ]; then
		converted=none
	else
		converted=all
	fi
}

# The in-place recipe on one file, interrupted by SIG: the file is whole,
# as it was or converted, with its mode, and nothing else is left.  The
# delay shrinks until the interrupt comes before the rename.
interrupt_in_place() { # SIG
	local delay left size
	for delay in 0.04 0.02 0.01 0.005; do
		rm -rf "$work/tree"
		mkdir "$work/tree"
		# Big enough to take a while to convert; all CR, so that
		# dos2bsd empties it.
		head -c $((48 << 20)) /dev/zero | tr '\000' '\r' >"$work/tree/notes.txt"
		chmod 444 "$work/tree/notes.txt"
		part_way "in-place, SIG$1" "$(readme_recipe in-place)" \
			"$work/tree" "$1" "$delay"
		left=$(cd "$work/tree" && ls)
		[ "$left" = notes.txt ] || fail "in-place, SIG$1: left $left"
		size=$(wc -c <"$work/tree/notes.txt")
		[ "$size" -eq $((48 << 20)) ] || [ "$size" -eq 0 ] ||
			fail "in-place, SIG$1: notes.txt holds $size bytes"
		[ "$(mode_of "$work/tree/notes.txt")" = -r--r--r-- ] ||
			fail "in-place, SIG$1: the mode changed"
		[ "$size" -eq 0 ] || return 0
	done
	fail "in-place, SIG$1: no interrupt came before the rename"
}

# The recipe NAME on a tree of 400 read-only files, interrupted by SIG: no
# temporary file is left, and each file is whole, with its mode.  The delay
# grows until the interrupt lands part-way, some files converted and some
# not.
interrupt_tree() { # NAME SIG
	local delay i recipe converted
	recipe=$(readme_recipe "$1" | sed 's/bsd2dos/dos2bsd/')
	for delay in 0.05 0.1 0.2 0.4 0.8; do
		rm -rf "$work/tree"
		mkdir "$work/tree"
		i=0
		while [ "$i" -lt 400 ]; do
			printf 'a\r\nb\r\n' >"$work/tree/f$i.txt"
			chmod 444 "$work/tree/f$i.txt"
			i=$((i + 1))
		done
		part_way "$1, SIG$2" "$recipe" "$work/tree" "$2" "$delay"
		whole "$1, SIG$2" "$work/tree" 'a\r\nb\r\n' 'a\nb\n' -r--r--r--
		case $converted in
		some) return 0 ;;
		none) ;;              # too early: wait longer
		*) break ;;           # too late: a longer delay will not come
		esac
	done
	fail "$1, SIG$2: no interrupt landed part-way"
}

# Interrupted part-way, by each signal, each recipe leaves every file whole
# and no temporary file.
interrupted_part() {
	local sig
	for sig in INT TERM HUP; do
		interrupt_in_place "$sig"
		interrupt_tree find "$sig"
		interrupt_tree xargs "$sig"
	done
}

# The makefile rule: a conversion that fails leaves no target behind, so
# that the next make tries again rather than calling it up to date; under
# GNU make and under BSD make where it is installed.
make_rule() { # MAKE
	local got
	fresh "$work/make"
	readme_recipe make >"$work/make/Makefile"
	printf 'a\r\nb\r\n' >"$work/make/good.dos"
	mkdir "$work/make/bad.dos" # opens, and fails at its first read
	(cd "$work/make" && "$1" good.txt >/dev/null 2>&1) ||
		fail "$1: the rule failed on good.dos"
	got=$(od -An -c "$work/make/good.txt" 2>&1)
	[ "$got" = "$(printf 'a\nb\n' | od -An -c)" ] ||
		fail "$1: good.txt holds $got"
	for try in first second; do
		(cd "$work/make" && "$1" bad.txt >/dev/null 2>&1) &&
			fail "$1: the $try make of bad.txt went through"
		[ ! -e "$work/make/bad.txt" ] ||
			fail "$1: the $try failed make left bad.txt behind"
	done
}

# git diff through the textconv: no CR in what it shows.
git_textconv() {
	fresh "$work/repo"
	(
		cd "$work/repo" &&
			git init -q . &&
			git config user.name test &&
			git config user.email test@localhost &&
			printf 'a\r\nb\r\n' >notes.txt &&
			git add notes.txt && git commit -q -m one &&
			printf 'a\r\nc\r\n' >notes.txt &&
			sh -c "$(readme_recipe git)" &&
			git diff >../diff
	) || fail "git: the textconv lines failed"
	if ! grep -q '^+c$' "$work/diff" || ! grep -q '^-b$' "$work/diff" ||
		grep -q "$(printf '\r')" "$work/diff"; then
		fail "git diff through dos2bsd shows: $(od -c "$work/diff" | head -5)"
	fi
}

# The editor's filter, run through ex, vi's line mode.
vi_filter() {
	local line got
	line=$(readme_recipe vi)
	fresh "$work/vi"
	printf 'a\r\nb\r\n' >"$work/vi/notes.txt"
	(cd "$work/vi" && ex -s -c "${line#:}" -c wq notes.txt </dev/null >/dev/null 2>&1) ||
		fail "vi: $line failed"
	got=$(od -An -c "$work/vi/notes.txt")
	[ "$got" = "$(printf 'a\nb\n' | od -An -c)" ] ||
		fail "vi: $line left $got"
}

# have TOOL: whether TOOL is installed; a skip when it is not.
have() {
	command -v "$1" >/dev/null && return
	skip "$1 is not installed"
	return 1
}

case $part in
files) files_part ;;
using-make) have make && make_rule make ;;
using-bmake) have bmake && make_rule bmake ;;
using-git) have git && git_textconv ;;
using-vi) have ex && vi_filter ;;
full-disk) full_disk_part ;;
unprivileged)
	why=$(unprivileged_refused)
	if [ -n "$why" ]; then
		skip "$why"
	else
		chmod 755 "$work"
		as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups
			env HOME=/nonexistent)
		files_part
	fi
	;;
interrupted)
	if command -v setsid >/dev/null; then
		interrupted_part
	else
		skip "setsid is not installed"
	fi
	;;
*)
	echo "usage: recipes.sh BIN_DIR SOURCE_DIR PART (see the script)" >&2
	exit 2
	;;
esac
finish "recipes, $part"
