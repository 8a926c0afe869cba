#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The manual pages' EXAMPLES as a reader sees them: each command line of
# the section's source (a .Dl line, or a line of a literal display),
# unescaped, must stand word for word in the page that mandoc renders; a
# lone "." that mdoc takes for punctuation, say, would fail it.
#
# usage: manpage_examples.sh MANDOC PAGE...
set -u
mandoc=$1
shift
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"

for page in "$@"; do
	rendered=$("$mandoc" -T utf8 "$page" | sed 's/.\x08//g')
	while IFS= read -r line; do
		[ -n "$line" ] || continue
		grep -q -F -- "$line" <<<"$rendered" ||
			fail "$(basename "$page"): EXAMPLES renders no line \"$line\""
	done < <(awk '
		/^\.Sh / { examples = ($2 == "EXAMPLES"); next }
		!examples { next }
		/^\.Bd -literal/ { literal = 1; next }
		/^\.Ed/ { literal = 0; next }
		literal { print; next }
		/^\.Dl / { sub(/^\.Dl /, ""); print }' "$page" |
		sed -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g')
done
finish "manual pages' examples"
