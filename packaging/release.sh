#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Makes the release archive lnfix-VERSION.tar.gz of the commit checked out
# (HEAD) in OUTDIR (default: the current directory), and prints the lines a
# FreeBSD port's distinfo wants for it (TIMESTAMP, SHA256, SIZE).
#
# The archive is the same bytes whoever makes it, whenever, under any
# umask: it holds the files of the commit (what git tracks, but the CI
# scripts in .ci/), under lnfix-VERSION/, in the order of their names, each
# owned by 0:0, with mode 0644 or, where git has it executable, 0755, and
# the time of the release date; gzip stores no name and no time.  Nothing a
# build makes is tracked, so none of it is in the archive.
#
# Needs git, GNU tar and gzip.
#
# usage: sh packaging/release.sh [OUTDIR]
set -eu
outdir=${1:-.}
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
cd "$src"
git rev-parse --verify -q HEAD >/dev/null ||
	{ echo "release.sh: $src is no git checkout with a commit" >&2; exit 1; }

# LNFIX_VERSION and LNFIX_RELEASE_DATE.
# shellcheck source=/dev/null # (VERSION: plain assignments)
. ./VERSION
name=lnfix-$LNFIX_VERSION
archive=$outdir/$name.tar.gz

stage=$(mktemp -d "${TMPDIR:-/tmp}/lnfix-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
# The commit's files, with git's modes (0644, 0755), whatever the umask.
git -c tar.umask=022 archive --format=tar HEAD -- . ':!.ci' |
	tar -C "$stage/$name" --no-same-owner -xf -
tar -C "$stage" --sort=name --format=ustar --owner=0 --group=0 \
	--numeric-owner --mtime="$LNFIX_RELEASE_DATE 00:00:00 UTC" \
	--mode='u+rw,go=u-w' -cf - "$name" | gzip -9n >"$archive.new"
mv "$archive.new" "$archive"

echo "$archive"
echo "TIMESTAMP = $(date -u -d "$LNFIX_RELEASE_DATE" +%s)"
echo "SHA256 ($name.tar.gz) = $(sha256sum "$archive" | cut -d ' ' -f 1)"
echo "SIZE ($name.tar.gz) = $(wc -c <"$archive" | tr -d ' ')"
