// SPDX-License-Identifier: BSD-2-Clause
// The conversions, one row each: what both programs know of a conversion
// is in its row, so that a new one is a new row.

#ifndef LNFIX_CONVERSIONS_H
#define LNFIX_CONVERSIONS_H

#include <stddef.h>
#include <stdio.h>

#include "convert/convert.h"

struct Conversion {
	const char *name; // the link name that stands for it
	char letter;      // its option letter
	void (*filter)(FILE *in, FILE *out);
	int changed_byte; // the byte it rewrites: without it, no change
	const char *does; // its usage line's end: "to DOS format"
};

// clang-format off
inline constexpr Conversion conversions[] = {
	// name      letter  filter   changed_byte  does
	{"bsd2dos",  'D',    bsd2dos, '\n',         "to DOS format"},
	{"dos2bsd",  'd',    dos2bsd, '\r',         "from DOS format"},
	{"bsd2mac",  'M',    bsd2mac, '\n',         "to Mac format"},
	{"mac2bsd",  'm',    mac2bsd, '\r',         "from Mac format"},
};
// clang-format on
constexpr size_t conversion_count = sizeof conversions / sizeof conversions[0];

// The conversion of an option letter, or of a link name; nullptr for none.
const Conversion *conversion_of_letter(int letter);
const Conversion *conversion_named(const char *name);

#endif
