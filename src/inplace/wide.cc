// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/wide.h"

#include <string.h>

#include "convert/bytes.h"

namespace {

// Whether the first `n` bytes read as text in `e`, without a mark, as
// wide.h says.
bool reads_as(const unsigned char *bytes, size_t n, Encoding e);

} // namespace

Encoding encoding_of(const unsigned char *bytes, size_t n, bool *marked)
{
	*marked = true;
	if (n >= 4 && bytes[0] == 0xff && bytes[1] == 0xfe && bytes[2] == 0 &&
	    bytes[3] == 0)
		return Encoding::utf32le;
	if (n >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xfe &&
	    bytes[3] == 0xff)
		return Encoding::utf32be;
	if (n >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe)
		return Encoding::utf16le;
	if (n >= 2 && bytes[0] == 0xfe && bytes[1] == 0xff)
		return Encoding::utf16be;
	*marked = false;
	if (memchr(bytes, 0, n) == nullptr)
		return Encoding::bytes;
	static const Encoding unmarked[] = {
	    Encoding::utf32le, Encoding::utf32be, Encoding::utf16le,
	    Encoding::utf16be};
	// The program uses nothing of the C++ library, <algorithm> included.
	for (const Encoding e : unmarked)
		// cppcheck-suppress useStlAlgorithm
		if (reads_as(bytes, n, e))
			return e;
	return Encoding::bytes;
}

const char *encoding_name(Encoding e)
{
	switch (e) {
	case Encoding::utf16le:
		return "utf-16le";
	case Encoding::utf16be:
		return "utf-16be";
	case Encoding::utf32le:
		return "utf-32le";
	case Encoding::utf32be:
		return "utf-32be";
	case Encoding::bytes:
		break;
	}
	return "";
}

namespace {

// The C0 controls that text holds: TAB, LF, VT, FF, CR, BS, ESC and SUB.
bool text_control(uint32_t unit)
{
	return (unit >= 0x08 && unit <= 0x0d) || unit == 0x1a || unit == 0x1b;
}

bool reads_as(const unsigned char *bytes, size_t n, Encoding e)
{
	const size_t size = unit_size(e);
	const size_t units = n / size;
	if (units < 2)
		return false;
	size_t ascii = 0;
	bool after_high = false;
	for (size_t i = 0; i < units; i++) {
		const unsigned char *const p = bytes + i * size;
		const uint32_t unit = unit_at(p, e);
		if (unit == 0 || (unit < 0x20 && !text_control(unit)) ||
		    unit == 0x7f || !unit_is_text(unit, size, after_high))
			return false;
		after_high = size == 2 && !after_high && unit >= 0xd800 &&
			     unit <= 0xdbff;
		// Each zero byte one of those a character below U+0100 has.
		for (size_t b = 0; b < size; b++)
			if (p[b] == 0 && unit >= 0x100)
				return false;
		ascii += unit < 0x80 ? 1 : 0;
	}
	return 2 * ascii >= units;
}

constexpr uint32_t CR = '\r';
constexpr uint32_t LF = '\n';

// A code unit's bytes, as the encoding orders them.
struct Unit {
	unsigned char bytes[4];
	size_t size;
};

Unit unit_of(uint32_t value, Encoding e)
{
	Unit u{{0, 0, 0, 0}, unit_size(e)};
	const bool little = e == Encoding::utf16le || e == Encoding::utf32le;
	for (size_t i = 0; i < u.size; i++) {
		const size_t shift = 8 * (little ? i : u.size - 1 - i);
		u.bytes[i] = static_cast<unsigned char>(value >> shift);
	}
	return u;
}

// Reads the next code unit; false at the end of input.  The bytes of a
// unit that the input ends within (an odd length, which the look calls
// binary, converted only by force) are `*partial`, to be written as they
// are.
bool read_unit(FILE *in, Encoding e, unsigned char *bytes, uint32_t *value,
	       size_t *partial)
{
	const size_t size = unit_size(e);
	for (size_t i = 0; i < size; i++) {
		const int ch = read_byte(in);
		if (ch == EOF) {
			*partial = i;
			return false;
		}
		bytes[i] = static_cast<unsigned char>(ch);
	}
	*value = unit_at(bytes, e);
	return true;
}

bool write_bytes(const unsigned char *bytes, size_t n, FILE *out)
{
	for (size_t i = 0; i < n; i++)
		if (write_byte(bytes[i], out) == EOF)
			return false;
	return true;
}

// `n` line ends `end` (a CR, an LF, or both), in the encoding.
bool write_ends(unsigned long n, const Unit *end, size_t units, FILE *out)
{
	for (; n != 0; n--)
		for (size_t i = 0; i < units; i++)
			if (!write_bytes(end[i].bytes, end[i].size, out))
				return false;
	return true;
}

} // namespace

namespace {

// A conversion of UTF-16 or UTF-32 text, and the CRs of a run that wait
// for the code unit after them (for a target): as the filters and the
// targets convert 8-bit text.
struct WideConversion {
	Encoding e;
	char letter;
	Unit cr;
	Unit lf;
	Unit crlf[2];
	const Unit *end; // a target's line end, of one unit or two
	size_t end_units;
	unsigned long crs;

	// Converts the code unit `value` of `bytes`; false once a write
	// fails.
	bool convert(uint32_t value, const unsigned char *bytes, FILE *out)
	{
		const size_t size = unit_size(e);
		if (letter == 't') {
			if (value == CR) {
				crs++;
				return true;
			}
			const unsigned long ends = value == LF ? 1 : crs;
			crs = 0;
			return write_ends(ends, end, end_units, out) &&
			       (value == LF || write_bytes(bytes, size, out));
		}
		if (letter == 'D' && value == LF)
			return write_ends(1, crlf, 2, out);
		if (letter == 'd' && value == CR)
			return true;
		if (letter == 'M' && value == LF)
			return write_ends(1, &cr, 1, out);
		if (letter == 'm' && value == CR)
			return write_ends(1, &lf, 1, out);
		return write_bytes(bytes, size, out);
	}
};

} // namespace

void convert_wide(FILE *in, FILE *out, const Conversion &conversion, Encoding e,
		  bool marked)
{
	unsigned char bytes[4];
	uint32_t value;
	size_t partial = 0;
	// The mark, as it is.
	if (marked) {
		if (!read_unit(in, e, bytes, &value, &partial)) {
			(void)write_bytes(bytes, partial, out);
			return;
		}
		if (!write_bytes(bytes, unit_size(e), out))
			return;
	}
	WideConversion c = {e,
			    conversion.letter,
			    unit_of(CR, e),
			    unit_of(LF, e),
			    {unit_of(CR, e), unit_of(LF, e)},
			    nullptr,
			    1,
			    0};
	if (conversion.changed_byte == '\r') {
		c.end = &c.lf;
	} else if (conversion.changed_byte == '\n') {
		c.end = &c.cr;
	} else {
		c.end = c.crlf;
		c.end_units = 2;
	}
	while (read_unit(in, e, bytes, &value, &partial))
		if (!c.convert(value, bytes, out))
			return;
	if (write_ends(c.crs, c.end, c.end_units, out))
		(void)write_bytes(bytes, partial, out);
}
