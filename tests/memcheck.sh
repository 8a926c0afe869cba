#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the built programs under valgrind's memcheck, a few end-to-end runs
# under each name: pipes, files, a failure and the usage text; and
# lnfix-inplace on files it converts, leaves alone and refuses.  Any memory
# error, or any block lost rather than kept by the C library for the
# standard streams, fails the run.
#
# usage: memcheck.sh BUILD_DIR
set -u
bin=$1
work=$(mktemp -d /tmp/lnfix-memcheck.XXXXXX)
trap 'clean_up "$work"' EXIT
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
cd "$work" || exit 1
printf 'one\r\ntwo\nthree\rfour' > in

# musl allocates a stream that fdopen or fmemopen makes by a route valgrind
# does not see, so that fclose seems to free what was never allocated:
# against musl (whose library is libc.so, where glibc's is libc.so.6) that
# one report is suppressed.  Leaks of such streams are seen against glibc.
suppress=()
if readelf -d "$bin/lnfix-inplace" | grep -q 'NEEDED.*\[libc\.so\]'; then
	printf '{\n   musl-stream\n   Memcheck:Free\n   fun:free\n   fun:fclose\n}\n' >musl.supp
	suppress=(--suppressions=musl.supp)
fi

check() { # expected-status name args...
	want=$1 name=$2
	shift 2
	valgrind -q --error-exitcode=99 --leak-check=full "${suppress[@]}" \
		--errors-for-leak-kinds=definite,indirect,possible \
		--log-file=vg.log "$bin/$name" "$@" < in > out 2> err
	got=$?
	if [ "$got" -ne "$want" ] || [ -s vg.log ]; then
		fail "$name $*: status $got, want $want"
		cat vg.log err
	fi
}

for name in bsd2dos dos2bsd bsd2mac mac2bsd; do
	check 0 "$name"                 # stdin to stdout
	check 0 "$name" in result       # file to file
	check 1 "$name" missing         # a file that cannot be opened
	check 1 "$name" in /dev/full    # a write that fails on close
done
check 1 lnfix                       # the usage text
check 1 lnfix -x                    # an unknown option

printf 'one\r\ntwo\r\n' >a.txt && cp a.txt b.txt && ln -s a.txt link
yes "$(printf 'a line\r')" | head -c 200000 >large.txt
check 0 lnfix-inplace -d a.txt b.txt large.txt # converted, the last as it is read
check 0 lnfix-inplace -d a.txt          # no change needed
check 1 lnfix-inplace -n -D a.txt b.txt # would be converted
check 1 lnfix-inplace -D a.txt link missing b.txt # converted, refused
check 1 lnfix-inplace -d in             # Mac text, refused
check 0 lnfix-inplace -l in a.txt       # listed
check 1 lnfix-inplace                   # the usage text

finish memcheck
