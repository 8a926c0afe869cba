// SPDX-License-Identifier: BSD-2-Clause
// Text in UTF-16 or UTF-32, told by its byte order mark, which lnfix-inplace
// looks at and converts in its own code units: its line ends are U+000D
// and U+000A in the file's encoding (0D 00 0A 00 in UTF-16LE), the mark is
// kept, and every other code unit, surrogate pairs included, is kept as it
// was.  A file without a mark is not taken for either (such text holds
// NULs, and is binary to the look).

#ifndef LNFIX_INPLACE_WIDE_H
#define LNFIX_INPLACE_WIDE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "convert/conversions.h"

enum class Encoding : unsigned char {
	bytes, // 8-bit text: ASCII, UTF-8, the 8-bit sets
	utf16le,
	utf16be,
	utf32le,
	utf32be,
};

// The encoding the first `n` bytes of a file show by their mark.
Encoding encoding_of(const unsigned char *bytes, size_t n);

// The bytes of a code unit, and of the encoding's byte order mark.
size_t unit_size(Encoding e);

// The encoding's name as -l adds it ("utf-16le"), or "" for 8-bit text.
const char *encoding_name(Encoding e);

// The code unit that the `unit_size(e)` bytes at `p` hold.
uint32_t unit_at(const unsigned char *p, Encoding e);

// Converts the stream `in`, text in encoding `e` whose mark it begins with,
// to `out`, as `conversion` converts 8-bit text, code unit for code unit.
// It ends as the filters end: at the end of input, or on a failed read or
// write, which the streams tell.
void convert_wide(FILE *in, FILE *out, const Conversion &conversion,
		  Encoding e);

#endif
