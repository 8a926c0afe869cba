// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/targets.h"

#include <string.h>

#include "convert/bytes.h"

namespace {

constexpr int CR = '\r';
constexpr int LF = '\n';

// Writes `n` line ends of the target, `end` (`length` bytes); false once a
// write fails.
inline bool write_ends(unsigned long n, const char *end, size_t length,
		       FILE *out)
{
	for (; n != 0; n--)
		for (size_t i = 0; i < length; i++)
			if (write_byte(end[i], out) == EOF)
				return false;
	return true;
}

// The conversion to any target: the CRs of a run wait until the byte after
// them tells whether they end one line (an LF follows) or one line each.
// A failed write ends it, as it ends the filters.
void to_target(FILE *in, FILE *out, const char *end, size_t length)
{
	unsigned long crs = 0;
	int ch;

	while ((ch = read_byte(in)) != EOF) {
		if (ch == CR) {
			crs++;
			continue;
		}
		if (ch == LF) {
			crs = 0;
			if (!write_ends(1, end, length, out))
				return;
			continue;
		}
		if (!write_ends(crs, end, length, out) ||
		    write_byte(ch, out) == EOF)
			return;
		crs = 0;
	}
	(void)write_ends(crs, end, length, out);
}

} // namespace

void to_unix(FILE *in, FILE *out)
{
	to_target(in, out, "\n", 1);
}

void to_dos(FILE *in, FILE *out)
{
	to_target(in, out, "\r\n", 2);
}

void to_mac(FILE *in, FILE *out)
{
	to_target(in, out, "\r", 1);
}

const Conversion *target_named(const char *word)
{
	for (const Conversion &t : targets)
		if (strcmp(word, t.name) == 0)
			return &t;
	return nullptr;
}
