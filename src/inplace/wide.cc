// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/wide.h"

#include "convert/bytes.h"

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
	// The mark, as it is: a whole unit, since it is what told the
	// encoding.
	if (marked && !(read_unit(in, e, bytes, &value, &partial) &&
			write_bytes(bytes, unit_size(e), out)))
		return;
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
