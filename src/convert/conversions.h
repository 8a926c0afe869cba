// SPDX-License-Identifier: BSD-2-Clause
// The conversions, one row each: what both programs know of a conversion
// is in its row, so that a new one is a new row.

#ifndef LNFIX_CONVERSIONS_H
#define LNFIX_CONVERSIONS_H

#include <stddef.h>
#include <stdio.h>

struct Conversion {
	const char *name; // the link name that stands for it
	char letter;      // its option letter
	void (*filter)(FILE *in, FILE *out);
	int changed_byte; // the byte it rewrites: without it, no change
	const char *does; // its usage line's end: "to DOS format"
};

constexpr size_t conversion_count = 4;
extern const Conversion conversions[conversion_count];

// The conversion of an option letter, or of a link name; nullptr for none.
const Conversion *conversion_of_letter(int letter);
const Conversion *conversion_named(const char *name);

#endif
