#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the recipes of README.md word for word, with the built programs and
# links first on PATH, in a scratch directory.  Each PART is a test of its
# own:
#
#   files         the in-place, find and xargs lines on files they convert,
#                 read-only and set-ID ones among them, whose names may start
#                 with '-' or hold blanks, where they must exit 0 and keep each
#                 file's mode; on a missing file, and on files lnfix-inplace
#                 refuses (with names an echo would mangle), where they must
#                 exit non-zero, name the file whole and leave nothing
#                 behind.  The manual page must hold the same recipes.
#   full-disk     on a small tmpfs in a mount namespace of the script's own,
#                 which a file's conversion fills: that file is kept as it
#                 was, named, and no temporary file is left behind.
#   unprivileged  the files part again as uid 65534, which cannot write a
#                 read-only file as root can, and whose writes clear a
#                 set-user-ID or set-group-ID bit.
#   terminal      the unprivileged part again with a terminal as standard
#                 input: nothing may ask there.
#   check         the line that checks a git repository for line ends other
#                 than LF, on a repository with a symbolic link and a
#                 submodule, where it passes, and then fails once a file
#                 holds a CR LF; on one with nothing tracked, where it passes.
#   git-hook      the git hook over real commits: Unix text is committed, a
#                 CR LF refused.
#   pre-commit    the pre-commit framework's hook, where the framework
#                 installs from the Python package index.
#   using-make, using-bmake, using-git, using-vi, using-vim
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
trap 'clean_up "$work"' EXIT
PATH=$bin:$PATH
export PATH

# The recipe NAME as README.md gives it: the sh block after its marker.
readme_recipe() {
	mark="<!-- recipe: $1 -->" awk '
		$0 == ENVIRON["mark"] { found = 1; next }
		found && !inside && /^```(sh|make|yaml)$/ { inside = 1; next }
		inside && /^```$/ { exit }
		inside { print }' "$src/README.md"
}

# The same recipe in lnfix-inplace's manual page: the literal block after
# its comment, with the page's escapes undone.
page_recipe() {
	mark=".\\\" recipe: $1" awk '
		$0 == ENVIRON["mark"] { found = 1; next }
		found && !inside && /^\.Bd -literal/ { inside = 1; next }
		inside && /^\.Ed$/ { exit }
		inside { print }' "$src/man/lnfix-inplace.1.in" |
		sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\&//g'
}

# The recipe run by a user other than root, or by us; at a terminal or not.
as_user=()
at_terminal=

# run_recipe DIR RECIPE: runs RECIPE in DIR, its stderr in $work/stderr.  At
# a terminal, standard input is a pseudo-terminal on which the user types
# only an end of file, which a question takes for "no", and what the recipe
# wrote to the terminal is in $work/stderr.  A second question waits for an
# answer that never comes: the run is ended after a minute, and fails.
run_recipe() {
	local status
	if [ -n "$at_terminal" ]; then
		# shellcheck disable=SC2016 # expanded by script's shell
		(cd "$1" && RECIPE=$2 SHELL=/bin/sh "${as_user[@]}" \
			timeout -k 5 60 script -qec 'sh -c "$RECIPE"' /dev/null \
			</dev/null >"$work/stderr" 2>&1)
		status=$?
		[ "$status" -ne 124 ] ||
			echo "(still waiting at the terminal after a minute)" >>"$work/stderr"
		return "$status"
	else
		(cd "$1" && "${as_user[@]}" sh -c "$2" >/dev/null 2>"$work/stderr")
	fi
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
	[ "$got" = "$want" ] || fail "$1: the directory differs (- wanted, + left):
$(changed_lines "$want" "$got")"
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
# the user who runs the recipes (given first: chown clears the set-ID bits).
put() {
	printf '%b' "$4" >"$1/$2"
	[ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$1/$2"
	chmod "$3" "$1/$2"
}

# The in-place recipe on the file NAME (no quote in it) rather than on
# notes.txt.
in_place_on() {
	local recipe
	recipe=$(readme_recipe in-place)
	case $recipe in
	*" notes.txt") ;;
	*) fail "the in-place recipe does not end in notes.txt" ;;
	esac
	printf "%s'%s'\n" "${recipe% notes.txt} " "$1"
}

# names_line LABEL LINE: the recipe's stderr holds LINE as a line of its own.
names_line() {
	tr -d '\r' <"$work/stderr" | grep -Fqx -- "$2" ||
		fail "$1: stderr has no line \"$2\": $(od -c "$work/stderr" | head -8)"
}

# names_file LABEL NAME: the recipe's stderr holds a line that names NAME as
# a diagnostic does, whatever the C library's text after it.
names_file() {
	local lead="lnfix-inplace: $2: "
	tr -d '\r' <"$work/stderr" | while IFS= read -r line; do
		[ "${line#"$lead"}" = "$line" ] || exit 0
	done && return
	fail "$1: stderr has no line naming \"$2\": $(od -c "$work/stderr" | head -8)"
}

# Every recipe on files it converts, writable or not, set-user-ID or not,
# and on files it cannot convert.
files_part() {
	local f mode name from to lead recipe
	for name in in-place find xargs; do
		[ -n "$(readme_recipe "$name")" ] ||
			fail "README.md has no recipe $name"
		[ "$(page_recipe "$name")" = "$(readme_recipe "$name")" ] ||
			fail "the manual page's recipe $name differs from README.md's"
	done

	# In place: converted, its mode kept, nothing else left; also for a
	# name that starts with '-', for files their owner may not write, and
	# for set-user-ID and set-group-ID files, whose bits the owner's own
	# writes clear.
	for f in notes.txt -n.txt; do
		for mode in 640 444 400 555 4755 2755 6755 4555; do
			row "in-place on a file" "$f, mode $mode"
			fresh "$work/one" "$work/want"
			put "$work/one" "$f" "$mode" 'a\r\nb\r\n'
			put "$work/want" "$f" "$mode" 'a\nb\n'
			check "in-place on $f, mode $mode" "$(in_place_on "$f")" \
				"$work/one" 0 "$work/want"
		done
	done
	row ""
	# A missing file: a failure that leaves nothing, and says which file.
	fresh "$work/one" "$work/want"
	check "in-place on a missing file" "$(readme_recipe in-place)" \
		"$work/one" nonzero "$work/want"
	names_file "in-place on a missing file" notes.txt

	# Many files: every *.txt below, whatever its name or mode; nothing
	# else.
	for name in find xargs; do
		case $name in
		find) from='a\r\nb\r\n' to='a\nb\n' ;;
		xargs) from='a\r\nb\r\n' to='a\nb\n' ;;
		esac
		fresh "$work/tree" "$work/want"
		mkdir -p "$work/tree/sub dir" "$work/want/sub dir"
		[ ${#as_user[@]} -eq 0 ] ||
			chown 65534:65534 "$work/tree/sub dir" "$work/want/sub dir"
		for f in a.txt "sub dir/b.txt" -c.txt "with space.txt"; do
			put "$work/tree" "$f" 644 "$from"
			put "$work/want" "$f" 644 "$to"
		done
		for mode in 444 400 555 4755 2755 6755 4555; do
			put "$work/tree" "m$mode.txt" "$mode" "$from"
			put "$work/want" "m$mode.txt" "$mode" "$to"
		done
		# Whatever each file holds, it comes out Unix text.
		put "$work/tree" mac.txt 644 'a\rb\r'
		put "$work/want" mac.txt 644 'a\nb\n'
		put "$work/tree" mixed.txt 644 'a\r\nb\rc\n'
		put "$work/want" mixed.txt 644 'a\nb\nc\n'
		put "$work/tree" other.dat 644 "$from"
		put "$work/want" other.dat 644 "$from"
		check "$name" "$(readme_recipe "$name")" "$work/tree" 0 "$work/want"
	done

	# Files refused, on names that an echo would mangle: each has another
	# hard link, is named whole, byte for byte, kept as it was, and
	# nothing is left.
	for name in in-place find xargs; do
		case $name in
		in-place) from='a\r\nb\r\n' lead= ;;
		find) from='a\r\nb\r\n' lead=./ ;;
		xargs) from='a\r\nb\r\n' lead=./ ;;
		esac
		for f in 'back\cslash fails.txt' 'tab\tname fails.txt'; do
			row "refusing a file" "$name, $f"
			fresh "$work/tree" "$work/want"
			put "$work/tree" "$f" 644 "$from"
			ln "$work/tree/$f" "$work/tree/other-link.dat"
			put "$work/want" "$f" 644 "$from"
			put "$work/want" other-link.dat 644 "$from"
			if [ "$name" = in-place ]; then
				recipe=$(in_place_on "$f")
			else
				recipe=$(readme_recipe "$name")
			fi
			check "$name, refusing $f" \
				"$recipe" "$work/tree" nonzero "$work/want"
			names_line "$name, refusing $f" \
				"lnfix-inplace: $lead$f: has other hard links"
		done
	done
	row ""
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
# covers it.  The converted notes.txt does not fit beside the original.
full_disk_part() {
	local name big status left got want
	big="yes \"\$(printf 'ab\\r')\" | head -c 61440 >notes.txt"
	for name in in-place find xargs; do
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
		grep -q '^lnfix-inplace: \(\./\)\{0,1\}notes.txt: ' "$work/full-stderr" ||
			fail "$name on a full disk: stderr names no notes.txt: $(cat "$work/full-stderr")"
		# One run converts both files, one after the other, and the
		# temporary file of notes.txt is gone before small.txt's is
		# made, or not yet there.
		case $name in
		in-place) want='a\r\nb\n' ;; # not its file
		find) want='a\nb\n' ;;
		xargs) want='a\nb\n' ;;
		esac
		got=$(od -An -c "$work/full-got/small.txt")
		[ "$got" = "$(printf '%b' "$want" | od -An -c)" ] ||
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

# The editor's filter, run through ex, vi's line mode, as vi and nvi and
# Vim's compatible ex take it; and the line for Vim as most people run it
# (nocompatible, as with any vimrc), which reads CR LF text as DOS text.
vi_filter() { # RECIPE COMMAND...
	local line got name=$1
	line=$(readme_recipe "$name")
	shift
	[ -n "$line" ] || { fail "README.md has no recipe $name"; return; }
	fresh "$work/vi"
	printf 'a\r\nb\r\n' >"$work/vi/notes.txt"
	(cd "$work/vi" && "$@" -c "${line#:}" -c wq notes.txt </dev/null >/dev/null 2>&1) ||
		fail "$*: $line failed"
	got=$(od -An -c "$work/vi/notes.txt")
	[ "$got" = "$(printf 'a\nb\n' | od -An -c)" ] ||
		fail "$*: $line left $got"
}

# have TOOL: whether TOOL is installed; a skip when it is not.
have() {
	command -v "$1" >/dev/null && return
	skip "$1 is not installed"
	return 1
}

# Sets `recipe` to the recipe NAME, which README.md and the manual page
# must give alike.
same_recipe() {
	recipe=$(readme_recipe "$1")
	[ -n "$recipe" ] || fail "README.md has no recipe $1"
	[ "$(page_recipe "$1")" = "$recipe" ] ||
		fail "the manual page's recipe $1 differs from README.md's"
}

# git in a repository of the script's own, with no configuration of the
# user's or the system's.
in_git() {
	HOME=$work GIT_CONFIG_NOSYSTEM=1 git -c user.name=lnfix \
		-c user.email=lnfix@example.org -c protocol.file.allow=always \
		-c init.defaultBranch=main "$@" >/dev/null 2>&1
}

# The check line, on repositories with a link, a submodule, and nothing.
check_part() {
	local recipe status
	same_recipe check
	mkdir "$work/sub" "$work/repo" "$work/empty"
	printf 'in the submodule\n' >"$work/sub/s.txt"
	(cd "$work/sub" && in_git init && in_git add s.txt &&
		in_git commit -m sub) || fail "git: the submodule"
	printf 'a\nb\n' >"$work/repo/a.txt"
	ln -s a.txt "$work/repo/link.txt"
	(cd "$work/repo" && in_git init && in_git add a.txt link.txt &&
		in_git submodule add ../sub sub && in_git commit -m repo) ||
		fail "git: the repository"
	(cd "$work/empty" && in_git init) || fail "git: the empty repository"
	for repo in repo empty; do
		run_recipe "$work/$repo" "$recipe"
		status=$?
		[ "$status" -eq 0 ] ||
			fail "check on $repo: exit status $status: $(cat "$work/stderr")"
	done
	printf 'c\r\n' >"$work/sub/s.txt"
	(cd "$work/repo/sub" && printf 'c\r\n' >s.txt)
	run_recipe "$work/repo" "$recipe"
	status=$?
	[ "$status" -ne 0 ] || fail "check: exit status 0 with a CR LF in sub/s.txt"
	[ "$(od -c "$work/repo/sub/s.txt")" = "$(od -c "$work/sub/s.txt")" ] ||
		fail "check: sub/s.txt was changed"
}

# The git hook, over real commits: one of Unix text is made, one that adds
# a CR LF is refused, and the file is left as it was.
git_hook_part() {
	local recipe hook
	same_recipe git-hook
	hook=$recipe
	mkdir "$work/hooked"
	cd "$work/hooked" || fail "no repository"
	in_git init || fail "git init"
	printf '%s\n' "$hook" >.git/hooks/pre-commit
	chmod +x .git/hooks/pre-commit
	printf 'a\nb\n' >a.txt
	if ! in_git add a.txt || ! in_git commit -m unix; then
		fail "git hook: a commit of Unix text was refused"
	fi
	printf 'c\r\n' >b.txt
	in_git add b.txt
	! in_git commit -m dos || fail "git hook: a commit of a CR LF was made"
	[ "$(od -An -c b.txt)" = "$(printf 'c\r\n' | od -An -c)" ] ||
		fail "git hook: b.txt was changed"
	cd "$work" || exit
}

# The pre-commit framework's hook, where the framework installs from the
# Python package index: it passes Unix text and fails on a CR LF.
pre_commit_part() {
	local recipe config
	same_recipe pre-commit
	config=$recipe
	if ! python3 -m venv "$work/venv" >/dev/null 2>&1 ||
		! "$work/venv/bin/pip" install -q pre-commit >/dev/null 2>&1; then
		skip "pre-commit does not install here from the Python package index"
		return
	fi
	mkdir "$work/framework"
	cd "$work/framework" || fail "no repository"
	in_git init || fail "git init"
	printf '%s\n' "$config" >.pre-commit-config.yaml
	printf 'a\nb\n' >a.txt
	in_git add .pre-commit-config.yaml a.txt
	export PRE_COMMIT_HOME="$work/pre-commit-home"
	HOME=$work "$work/venv/bin/pre-commit" run --all-files >"$work/stderr" 2>&1 ||
		fail "pre-commit: Unix text failed: $(cat "$work/stderr")"
	printf 'c\r\n' >b.txt
	in_git add b.txt
	! HOME=$work "$work/venv/bin/pre-commit" run --all-files >"$work/stderr" 2>&1 ||
		fail "pre-commit: a CR LF passed"
	grep -q 'b.txt' "$work/stderr" || fail "pre-commit: b.txt not named: $(cat "$work/stderr")"
	cd "$work" || exit
}

case $part in
files) files_part ;;
check) have git && check_part ;;
git-hook) have git && git_hook_part ;;
pre-commit) have git && pre_commit_part ;;
using-make) have make && make_rule make ;;
using-bmake) have bmake && make_rule bmake ;;
using-git) have git && git_textconv ;;
using-vi) have ex && vi_filter vi ex -s ;;
using-vim) have vim && vi_filter vim vim -u DEFAULTS -es ;;
full-disk) full_disk_part ;;
unprivileged | terminal)
	why=$(unprivileged_refused)
	[ "$part" != terminal ] || command -v script >/dev/null ||
		why="script is not installed"
	if [ -n "$why" ]; then
		skip "$why"
	else
		chmod 755 "$work"
		as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups
			env HOME=/nonexistent)
		[ "$part" != terminal ] || at_terminal=1
		files_part
	fi
	;;
*)
	echo "usage: recipes.sh BIN_DIR SOURCE_DIR PART (see the script)" >&2
	exit 2
	;;
esac
finish "recipes, $part"
