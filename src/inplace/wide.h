// SPDX-License-Identifier: BSD-2-Clause
// Text in UTF-16 or UTF-32, which lnfix-inplace looks at and converts in
// its own code units: its line ends are U+000D and U+000A in the file's
// encoding (0D 00 0A 00 in UTF-16LE), the byte order mark is kept (present
// or absent), and every other code unit, surrogate pairs included, is kept
// as it was.  A file is taken for such text by its mark, or without one
// where its first block reads as text in that encoding whose every NUL
// stands where that encoding puts the zero bytes of a character below
// U+0100 (ASCII and Latin-1), and half its code units at least are ASCII:
// no 8-bit text holds a NUL, and a binary's NULs stand anywhere.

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

// Whether the code unit is text (see look.h): no C1 control, no value past
// U+10FFFF, neither U+FFFE (a mark the wrong way round) nor U+FFFF, a
// surrogate only as one of a pair (`after_high`: the unit before was a high
// surrogate).  The C0 controls are the look's to judge.
inline bool unit_is_text(uint32_t unit, size_t size, bool after_high)
{
	const bool high = unit >= 0xd800 && unit <= 0xdbff;
	const bool low = unit >= 0xdc00 && unit <= 0xdfff;
	if (after_high)
		return low;
	if (size == 2 && high)
		return true;
	return !low && !high && unit <= 0x10ffff &&
	       !(unit >= 0x80 && unit < 0xa0) && unit != 0xfffe &&
	       unit != 0xffff;
}

// The bytes of a code unit, and of the encoding's byte order mark.
inline size_t unit_size(Encoding e)
{
	switch (e) {
	case Encoding::utf16le:
	case Encoding::utf16be:
		return 2;
	case Encoding::utf32le:
	case Encoding::utf32be:
		return 4;
	case Encoding::bytes:
		break;
	}
	return 1;
}

// The encoding's name as -l adds it ("utf-16le"), or "" for 8-bit text.
const char *encoding_name(Encoding e);

// The code unit that the `unit_size(e)` bytes at `p` hold.
inline uint32_t unit_at(const unsigned char *p, Encoding e)
{
	switch (e) {
	case Encoding::utf16le:
		return static_cast<uint32_t>(p[0] | p[1] << 8);
	case Encoding::utf16be:
		return static_cast<uint32_t>(p[1] | p[0] << 8);
	case Encoding::utf32le:
		return static_cast<uint32_t>(p[0]) |
		       static_cast<uint32_t>(p[1]) << 8 |
		       static_cast<uint32_t>(p[2]) << 16 |
		       static_cast<uint32_t>(p[3]) << 24;
	case Encoding::utf32be:
		return static_cast<uint32_t>(p[3]) |
		       static_cast<uint32_t>(p[2]) << 8 |
		       static_cast<uint32_t>(p[1]) << 16 |
		       static_cast<uint32_t>(p[0]) << 24;
	case Encoding::bytes:
		break;
	}
	return p[0];
}

// Converts the stream `in`, text in encoding `e` (which begins with its
// mark where `marked`), to `out`, as `conversion` converts 8-bit text, code
// unit for code unit. It ends as the filters end: at the end of input, or on a
// failed read or write, which the streams tell.
void convert_wide(FILE *in, FILE *out, const Conversion &conversion, Encoding e,
		  bool marked);

#endif
