#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Files past 2 GiB and 4 GiB, where 32-bit file offsets end: a conversion of
# a file over 4 GiB, read through an operand and through a redirection and
# checked to the exact byte; the same-file refusal on a file over 2 GiB; an
# output file written past 2 GiB.  The inputs are sparse and cost no disk;
# the one output written goes to a directory of its own in /dev/shm, is
# held to its expected size by a file size limit, and is deleted at once.
# The inputs are one test, the output another, skipped without /dev/shm.
#
# usage: largefile.sh BIN_DIR inputs|output
set -u -o pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
bin=$1 part=$2
work=$(mktemp -d /tmp/lnfix-large.XXXXXX)
shm=
# The output in /dev/shm is memory: removed whatever happened.
trap 'rm -rf ${shm:+"$shm"}; clean_up "$work"' EXIT
GiB=$((1024 * 1024 * 1024))

# An output file written past 2 GiB, from a pipe, so that only the output
# is large.
large_output() {
	if ! [ -d /dev/shm ] || ! [ -w /dev/shm ] ||
		! shm=$(mktemp -d /dev/shm/lnfix-large.XXXXXX); then
		skip "the output past 2 GiB needs a writable /dev/shm"
		return
	fi
	out=$shm/out
	# A program that wrote more would be stopped a KiB past the size.
	(
		ulimit -f $(((2 * GiB + 4096) / 1024 + 1))
		head -c $((2 * GiB + 4096)) /dev/zero | "$bin/bsd2mac" /dev/stdin "$out"
	) || fail "bsd2mac into a file past 2 GiB failed"
	[ "$(stat -c %s "$out")" = $((2 * GiB + 4096)) ] ||
		fail "output file of $(stat -c %s "$out") bytes, want $((2 * GiB + 4096))"
	rm -rf "$shm"
	shm=
}


case $part in
inputs) ;;
output)
	large_output
	finish "large output file"
	;;
*)
	echo "usage: largefile.sh BIN_DIR inputs|output" >&2
	exit 2
	;;
esac

# Over 4 GiB: NULs, then three lines at the very end, converted through an
# operand and through a redirection at once.  What they must give is fixed:
# { head -c 4294971392 /dev/zero; printf 'x\r\ny\r\nz\r\n'; } | cksum
big=$work/big
truncate -s $((4 * GiB + 4096)) "$big"
printf 'x\ny\nz\n' >>"$big"
want="1652319444 4294971401"
{ "$bin/bsd2dos" "$big" | cksum >"$work/named"; } &
named=$!
{ "$bin/bsd2dos" <"$big" | cksum >"$work/redirected"; } &
redirected=$!
wait "$named" || fail "bsd2dos big failed"
wait "$redirected" || fail "bsd2dos < big failed"
got=$(cat "$work/named")
[ "$got" = "$want" ] || fail "bsd2dos big: cksum and size $got, want $want"
got=$(cat "$work/redirected")
[ "$got" = "$want" ] || fail "bsd2dos < big: cksum and size $got, want $want"

# Over 2 GiB: refused however it is named, and left as it was.
f=$work/f
truncate -s $((3 * GiB)) "$f"
printf 'end\n' >>"$f"
size=$(stat -c %s "$f")
refused() { # label stderr
	[ "$2" = "bsd2dos: $3: input and output are the same file" ] ||
		fail "$1: stderr [$2]"
	[ "$(stat -c %s "$f")" = "$size" ] || fail "$1: the file changed size"
}
err=$(timeout 10 "$bin/bsd2dos" "$f" "$f" 2>&1) && fail "f f exited 0"
refused "f f" "$err" "$f"
# shellcheck disable=SC2094 # reading and appending to one file is the case
err=$(timeout 10 "$bin/bsd2dos" <"$f" 2>&1 >>"$f") && fail "< f >> f exited 0"
refused "< f >> f" "$err" stdout

finish "large input files"
