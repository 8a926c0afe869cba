# shellcheck shell=bash
# SPDX-License-Identifier: BSD-2-Clause
# What the shell checks of the suite share, sourced by each: a count of the
# checks that failed and of those that could not run here, and the closing
# line with the exit status CTest reads (0 passed, 1 failed, 77 skipped).
# A script that can do only part of its checks on some machines registers
# that part as a test of its own, so that a skip never hides a check that
# did not run behind a pass.

failures=0
skips=0

# The rows of a table of cases: `row KIND ROW` starts the row ROW of the
# table KIND, `row ""` ends the table.  Of a table's failing rows the first
# is shown whole; the others are only counted, and the count is told at the
# end, as one fault most often fails every row of a kind alike.
table="" table_row=""
declare -A first_failing_row=() more_failing_rows=() last_counted_row=()
row() {
	table=$1 table_row=${2:-}
}

# fail WHAT: a check failed, and says how.
fail() {
	failures=$((failures + 1))
	if [ -n "$table" ]; then
		if [ -z "${first_failing_row[$table]:-}" ]; then
			first_failing_row[$table]=$table_row
		elif [ "${first_failing_row[$table]}" != "$table_row" ]; then
			[ "${last_counted_row[$table]:-}" = "$table_row" ] ||
				more_failing_rows[$table]=$((${more_failing_rows[$table]:-0} + 1))
			last_counted_row[$table]=$table_row
			return
		fi
	fi
	echo "FAIL: $*"
}

# skip WHY: a check that cannot run here, and why.
skip() {
	echo "skipped: $*"
	skips=$((skips + 1))
}

# changed_lines WANT GOT: the lines of the text WANT that GOT lacks, each
# after a '-', and those GOT has that WANT lacks, after a '+'.
changed_lines() {
	diff -U0 <(printf '%s\n' "$1") <(printf '%s\n' "$2") | grep -v '^\(---\|+++\|@@\)'
}

# The record an install from a build tree leaves in it for the uninstall
# target, and CMake's own manifest beside it.
install_record_files=(install_record.files install_record.destdir
	install_record.destdir_given install_manifest.txt)
kept_record_build="" kept_record=""

# keep_install_record BUILD: a script that installs from the build tree
# BUILD (under the CTest lock of that tree's install record, which the
# install tests share) keeps the record of the tree's last install aside,
# and clean_up puts it back: the user's own install from the tree can still
# be uninstalled after the suite has run.
keep_install_record() {
	local name
	kept_record_build=$1
	kept_record=$(mktemp -d /tmp/lnfix-install-record.XXXXXX) || return
	for name in "${install_record_files[@]}"; do
		[ ! -e "$1/$name" ] || cp -p "$1/$name" "$kept_record/$name"
	done
}

restore_install_record() {
	local name
	[ -n "$kept_record" ] || return 0
	for name in "${install_record_files[@]}"; do
		if [ -e "$kept_record/$name" ]; then
			cp -p "$kept_record/$name" "$kept_record_build/$name"
		else
			rm -f "$kept_record_build/$name"
		fi
	done
	rm -rf "$kept_record"
}

# clean_up DIR, as the EXIT trap: puts back the install record kept, then
# removes the script's scratch directory DIR, unless the script failed or
# LNFIX_KEEP is set: then it is kept, to look at, and its path printed.
clean_up() {
	local status=$?
	restore_install_record
	if [ "$failures" -ne 0 ] || { [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; } ||
		[ -n "${LNFIX_KEEP:-}" ]; then
		echo "kept the test's directory: $1"
	else
		rm -rf "$1"
	fi
}

# finish NAME: the closing line; ends the script.
finish() {
	local kind
	for kind in "${!more_failing_rows[@]}"; do
		echo "FAIL: $kind: ${more_failing_rows[$kind]} more rows failed (not shown)"
	done
	if [ "$failures" -ne 0 ]; then
		echo "$1: $failures failed"
		exit 1
	fi
	if [ "$skips" -ne 0 ]; then
		echo "$1: $skips skipped"
		exit 77
	fi
	echo "$1: all checks passed"
	exit 0
}
