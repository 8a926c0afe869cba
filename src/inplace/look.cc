// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/look.h"

#include <stdio.h>
#include <string.h>

#include "inplace/lanes.h"

namespace {

// What a byte is to the look: most are nothing, and pass eight at a time.
enum : unsigned char { plain, binary, cr, lf };

struct Classes {
	unsigned char of[256];
};

constexpr Classes make_classes()
{
	Classes made{};
	for (int b = 0; b < 0x20; b++)
		made.of[b] = binary;
	const unsigned char texts[] = {'\t', '\v', '\f', '\b', 0x1b, 0x1a};
	for (const unsigned char text : texts)
		made.of[text] = plain;
	made.of[static_cast<unsigned char>('\r')] = cr;
	made.of[static_cast<unsigned char>('\n')] = lf;
	made.of[0x7f] = binary;
	return made;
}

constexpr Classes classes = make_classes();

constexpr uint64_t ones = 0x0101010101010101ULL;
constexpr uint64_t highs = 0x8080808080808080ULL;

// Whether any of the eight bytes is below 0x20 or is DEL: the only bytes
// the look must see one by one.
inline bool holds_control(uint64_t word)
{
	const uint64_t del = word ^ (0x7f * ones);
	return ((((word - 0x20 * ones) & ~word) | ((del - ones) & ~del)) &
		highs) != 0;
}

// `n` lines end, each in a line end of one kind.
void ended(Look &look, Ends &ends, uintmax_t n = 1)
{
	if (ends.count == 0)
		ends.first_line = look.lines + 1;
	ends.count += n;
	look.lines += n;
}

// The run of CRs that the look is in ends: in one DOS line end where an LF
// follows, otherwise in as many Mac line ends as there are CRs, as an
// editor counts the lines.  (The quick look does not count them: there it
// is one at least.)
void end_crs(Look &look, bool lf)
{
	const uintmax_t crs = look.crs == 0 ? 1 : look.crs;
	look.after_cr = false;
	look.crs = 0;
	if (lf)
		ended(look, look.dos_ends);
	else
		ended(look, look.mac_ends, crs);
}

// A byte, or a code unit, of the kind `kind`: a CR waits for what follows
// it; what follows a run of CRs ends it; an LF ends a line; a byte that no
// text holds ends the look (its offset and value are the caller's to note).
inline void take(Look &look, unsigned char kind)
{
	if (look.after_cr && kind != cr) {
		end_crs(look, kind == lf);
		if (kind == lf) {
			look.holds_lf = true;
			return;
		}
	}
	switch (kind) {
	case binary:
		look.binary = true;
		break;
	case cr:
		look.holds_cr = true;
		look.holds_cr_run = look.holds_cr_run || look.after_cr;
		look.after_cr = true;
		look.crs++;
		break;
	case lf:
		look.holds_lf = true;
		ended(look, look.unix_ends);
		break;
	default:
		break;
	}
}

// The binary byte at `p` of the block that begins at `block`: where it
// stands, and what it is.
void found_binary(Look &look, const unsigned char *p,
		  const unsigned char *block)
{
	look.binary = true;
	look.binary_at = look.size + static_cast<uintmax_t>(p - block);
	look.binary_byte = *p;
}

// Each byte in turn, counting each line end and the line of the first of
// each kind; the bytes between two control bytes pass eight at a time.
void look_exactly(Look &look, const unsigned char *p,
		  const unsigned char *const end,
		  const unsigned char *const block)
{
	while (p < end && !look.binary) {
		if (!look.after_cr) {
			uint64_t word;
			while (end - p >= 8 &&
			       (memcpy(&word, p, 8), !holds_control(word)))
				p += 8;
			if (p == end)
				break;
		}
		const unsigned char kind = classes.of[*p];
		if (kind == binary)
			found_binary(look, p, block);
		take(look, kind);
		p++;
	}
}

// Sixteen bytes at a time (see Sketch in look.h): whether the block holds
// each kind of line end, not how many or where.  The block's first bytes
// go by themselves, against the block before.  Where the block shows a
// binary byte, the look ends at the first, and what it counted no longer
// matters.
//
// Most blocks hold line ends of one kind, which the sketch tells by the
// lanes where an LF and a CR before do not go together (`odd`): where
// there are none, each LF ends a DOS line; where no byte follows a CR,
// each LF ends a Unix line.  Only a block that holds both, or neither kind
// and a CR, is looked at a second time, for each kind.

void found(Ends &ends, bool holds)
{
	if (ends.count == 0 && holds)
		ends.count = 1;
}

// The lanes from `p` to `end` again, each kind of line end by itself.
void each_kind(Look &look, const unsigned char *p,
	       const unsigned char *const end)
{
	Mask dos{};
	Mask unix_ends{};
	Mask mac{};
	Mask cr_runs{};
	for (; p < end; p += lane) {
		Bytes now;
		Bytes before;
		load(now, p);
		load(before, p - 1);
		const Mask is_cr = now == '\r';
		const Mask is_lf = now == '\n';
		const Mask after_cr = before == '\r';
		dos |= is_lf & after_cr;
		cr_runs |= is_cr & after_cr;
		unix_ends |= is_lf & ~after_cr;
		mac |= after_cr & ~(is_cr | is_lf);
	}
	found(look.dos_ends, any(dos));
	found(look.unix_ends, any(unix_ends));
	found(look.mac_ends, any(mac));
	look.holds_cr_run = look.holds_cr_run || any(cr_runs);
}

void look_quickly(Look &look, const unsigned char *p,
		  const unsigned char *const end)
{
	const size_t n = static_cast<size_t>(end - p);
	const size_t first = n < lane ? n : 1;
	Sketch sketch;
	sketch_begins(look, p, first, sketch);
	const unsigned char *q = p + first;
	for (; end - q >= static_cast<ptrdiff_t>(lane); q += lane) {
		Bytes now;
		load(now, q);
		sketch_lane(sketch, now, bits_of(now == '\r'),
			    bits_of(now == '\n'));
	}
	sketch_ends(look, sketch, p, q, end);
}

} // namespace

void sketch_begins(Look &look, const unsigned char *block, size_t first,
		   Sketch &sketch)
{
	look_exactly(look, block, block + first, block);
	sketch = Sketch();
	sketch.from = block + first;
	sketch.carry = first != 0 && block[first - 1] == '\r' ? 1U : 0U;
}

void sketch_ends(Look &look, const Sketch &sketch, const unsigned char *block,
		 const unsigned char *rest, const unsigned char *end)
{
	if (look.binary)
		return;
	const unsigned char *const from = sketch.from;
	if (any(sketch.binaries)) {
		const unsigned char *first = from;
		while (classes.of[*first] != binary)
			first++;
		found_binary(look, first, block);
		return;
	}
	const bool lfs = sketch.lfs != 0;
	if (sketch.after_crs == 0)
		found(look.unix_ends, lfs);
	else if (sketch.odd == 0)
		found(look.dos_ends, lfs);
	else
		each_kind(look, from, rest);
	look.holds_cr = look.holds_cr || sketch.crs != 0;
	look.holds_lf = look.holds_lf || lfs;
	if (rest != from)
		look.after_cr = rest[-1] == '\r';
	look_exactly(look, rest, end, block);
}

namespace {

// What a code unit of UTF-16 or UTF-32 text is to the look: as a byte is
// below 0x80; a C1 control, a surrogate that is not one of a pair (or, in
// UTF-32, any surrogate), or a value past U+10FFFF is no text; anything
// else is plain.  Where it is no text, binary_at and binary_byte say where
// it stands, and what it begins with: so too for a high surrogate that the
// text ends with, the last unit looked at.
unsigned char kind_of_unit(Look &look, uint32_t unit, unsigned char first,
			   uintmax_t at)
{
	const size_t size = unit_size(look.encoding);
	const bool after_high = look.high_waits;
	look.binary_at = at;
	look.binary_byte = first;
	// After a high surrogate, only its low one is text; a high one of
	// UTF-16 waits for its low one.
	look.high_waits = size == 2 && unit >= 0xd800 && unit <= 0xdbff;
	if (!unit_is_text(unit, size, after_high))
		return binary;
	return unit < 0x80 ? classes.of[unit]
			   : static_cast<unsigned char>(plain);
}

// The code unit `unit` at offset `at` of UTF-16 or UTF-32 text, whose first
// byte is `first`: counted as a byte of the same kind is by the exact look.
void look_at_unit(Look &look, uint32_t unit, unsigned char first, uintmax_t at)
{
	take(look, kind_of_unit(look, unit, first, at));
}

// A code unit that is text and no line end, and that ends no run of CRs
// and no surrogate pair: passed by at once.
inline bool plainly_text(uint32_t unit)
{
	// From `from` up to `to`, `to` not included, in one comparison.
	const auto within = [unit](uint32_t from, uint32_t to) {
		return unit - from < to - from;
	};
	return within(0x20, 0x7f) || within(0xa0, 0xd800) ||
	       within(0xe000, 0xfffe) || within(0x10000, 0x110000);
}

// The next `n` bytes of UTF-16 or UTF-32 text, a code unit at a time, its
// mark passed by; a unit split between two blocks is looked at once it is
// whole.
void look_wide(Look &look, const unsigned char *p, size_t n)
{
	const Encoding e = look.encoding;
	const size_t size = unit_size(e);
	uintmax_t at = look.size - look.carried_bytes;
	size_t i = 0;
	if (look.carried_bytes != 0) {
		const size_t wanted = size - look.carried_bytes;
		i = n < wanted ? n : wanted;
		(void)memcpy(look.carried + look.carried_bytes, p, i);
		look.carried_bytes += i;
		if (look.carried_bytes == size) {
			look.carried_bytes = 0;
			look_at_unit(look, unit_at(look.carried, e),
				     look.carried[0], at);
			at += size;
		}
	}
	for (; i + size <= n && !look.binary; i += size, at += size) {
		const uint32_t unit = unit_at(p + i, e);
		if ((at == 0 && look.marked) ||
		    (!look.after_cr && !look.high_waits && plainly_text(unit)))
			continue;
		look_at_unit(look, unit, p[i], at);
	}
	for (; i < n && !look.binary; i++)
		look.carried[look.carried_bytes++] = p[i];
}

} // namespace

namespace {

// Whether the first `n` bytes read as text in `e`, without a mark: every
// code unit text (a control below 0x80 as the look judges a byte), every
// zero byte one of those a character below U+0100 has, and half the units
// ASCII at least.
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
		if ((unit < 0x80 && classes.of[unit] == binary) ||
		    !unit_is_text(unit, size, after_high))
			return false;
		after_high = size == 2 && !after_high && unit >= 0xd800 &&
			     unit <= 0xdbff;
		for (size_t b = 0; b < size; b++)
			if (p[b] == 0 && unit >= 0x100)
				return false;
		ascii += unit < 0x80 ? 1 : 0;
	}
	return 2 * ascii >= units;
}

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

void look_at(Look &look, const char *bytes, size_t n)
{
	const auto *const p = reinterpret_cast<const unsigned char *>(bytes);
	if (look.size == 0)
		look.encoding = encoding_of(p, n, &look.marked);
	if (look.encoding != Encoding::bytes) {
		look_wide(look, p, n);
	} else if (!look.binary && n != 0) {
		if (look.exact)
			look_exactly(look, p, p + n, p);
		else
			look_quickly(look, p, p + n);
	}
	look.size += n;
}

void look_finish(Look &look)
{
	// UTF-16 or UTF-32 that ends within a code unit, or with a high
	// surrogate alone, is no text.
	if (!look.binary && look.carried_bytes != 0) {
		look.binary = true;
		look.binary_at = look.size - look.carried_bytes;
		look.binary_byte = look.carried[0];
	} else if (!look.binary && look.high_waits) {
		look.binary = true;
	}
	if (look.after_cr && !look.binary)
		end_crs(look, false);
}

namespace {

// Whether the file holds both DOS and Mac line ends, which no letter can
// convert; and what a letter's refusal calls it: the convention the letter
// objects to, or the mix.
bool mixes_dos_and_mac(const Look &look)
{
	return look.dos_ends.count != 0 && look.mac_ends.count != 0;
}

const char *refused_text(const Look &look, const char *convention)
{
	return mixes_dos_and_mac(look) ? "mixes DOS and Mac line ends"
				       : convention;
}

// A target (-t) converts every line end that is not already its own, and
// refuses nothing: Unix text holds no CR, Mac text no LF, and DOS text no
// LF alone, no CR alone and no run of CRs (before an LF, or Mac lines).
Judgement judge_target(const Look &look, const Conversion &target)
{
	bool converts;
	if (target.changed_byte == '\r')
		converts = look.holds_cr;
	else if (target.changed_byte == '\n')
		converts = look.holds_lf;
	else
		converts = look.unix_ends.count != 0 ||
			   look.mac_ends.count != 0 || look.holds_cr_run;
	return {converts ? Verdict::convert : Verdict::no_change};
}

// The refusal of a letter's conversion where the file's line ends show it
// to be in another convention than the one the conversion reads, which it
// would damage; Verdict::no_change where -D has nothing to do; otherwise
// Verdict::convert, for the byte to decide.  Where no letter would do, the
// advice names the target.
Judgement refusal(const Look &look, char letter)
{
	const bool mixed = mixes_dos_and_mac(look);
	switch (letter) {
	case 'd':
		if (look.mac_ends.count != 0)
			return {
			    Verdict::refused, look.mac_ends.first_line,
			    refused_text(look, "Mac text"), "CR alone",
			    mixed ? "convert it with -t unix"
				  : "convert it with -m, or force -d with -f"};
		break;
	case 'm':
		if (look.dos_ends.count != 0)
			return {
			    Verdict::refused, look.dos_ends.first_line,
			    refused_text(look, "DOS text"), "CR LF",
			    mixed ? "convert it with -t unix"
				  : "convert it with -d, or force -m with -f"};
		break;
	case 'M':
		if (look.dos_ends.count != 0)
			return {Verdict::refused, look.dos_ends.first_line,
				refused_text(look, "DOS text"), "CR LF",
				mixed ? "convert it with -t mac"
				      : "convert it with -t mac, or force -M "
					"with -f"};
		break;
	case 'D':
		if (look.mac_ends.count != 0)
			return {Verdict::refused, look.mac_ends.first_line,
				refused_text(look, "Mac text"), "CR alone",
				"convert it with -t dos"};
		if (look.unix_ends.count == 0)
			return {Verdict::no_change};
		if (look.dos_ends.count != 0)
			return {Verdict::refused, look.unix_ends.first_line,
				"DOS text with Unix lines", "LF alone",
				"convert it with -t dos, or force -D with -f"};
		break;
	default:
		break;
	}
	return {Verdict::convert};
}

} // namespace

// A file converts when it holds the byte its conversion changes and
// nothing shows it to be in another convention than the one the
// conversion reads.  A run of CRs before an LF converts from DOS, which
// mends a double conversion; a file already DOS throughout needs nothing
// of -D.
Judgement judge(const Look &look, const Conversion &conversion)
{
	if (look.binary)
		return {Verdict::binary};
	if (conversion.letter == 't')
		return judge_target(look, conversion);
	const Judgement refused = refusal(look, conversion.letter);
	if (refused.verdict != Verdict::convert)
		return refused;
	const bool holds =
	    conversion.changed_byte == '\r' ? look.holds_cr : look.holds_lf;
	return {holds ? Verdict::convert : Verdict::no_change};
}

const char *convention(const Look &look)
{
	if (look.binary)
		return "binary";
	const unsigned kinds = (look.dos_ends.count != 0 ? 4U : 0U) |
			       (look.mac_ends.count != 0 ? 2U : 0U) |
			       (look.unix_ends.count != 0 ? 1U : 0U);
	static const char *const names[] = {
	    "none", "unix",           "mac",           "mixed mac+unix",
	    "dos",  "mixed dos+unix", "mixed dos+mac", "mixed dos+mac+unix"};
	if (look.encoding == Encoding::bytes)
		return names[kinds];
	static char named[64];
	(void)snprintf(named, sizeof named, "%s %s", names[kinds],
		       encoding_name(look.encoding));
	return named;
}
