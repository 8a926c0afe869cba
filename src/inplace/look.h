// SPDX-License-Identifier: BSD-2-Clause
// The look at a file's bytes that decides what a conversion in place does
// with it: whether it is text at all, and which line ends it holds.  It
// takes the bytes in blocks, as they are read, in one pass and constant
// memory, so that a file is read once however large it is.
//
// Text is any byte but the control bytes that text does not hold: NUL,
// 0x01 to 0x07, 0x0e to 0x19, 0x1c to 0x1f and DEL (0x7f).  TAB, LF, VT, FF
// and CR are text, and so are BS (overstruck manual pages), ESC (terminal
// sequences), SUB (the old DOS end of file) and every byte from 0x80 up
// (UTF-8, its byte order mark included, and the 8-bit sets).  UTF-16 and
// UTF-32 are not text here: a file that begins with the byte order mark of
// either is binary at its first byte, and without one they hold NULs.
//
// A line ends in LF alone (Unix), in CR LF (DOS; so does a run of CRs
// before an LF, as a double conversion to DOS leaves it), or in CR alone
// (Mac: a CR followed by neither CR nor LF, or ending the file; each CR of
// a run of them that no LF ends, as an editor counts the lines).

#ifndef LNFIX_INPLACE_LOOK_H
#define LNFIX_INPLACE_LOOK_H

#include <stddef.h>
#include <stdint.h>

#include "convert/conversions.h"
#include "inplace/lanes.h"
#include "inplace/wide.h"

// The line ends of one kind: how many, and the line the first one ends.
struct Ends {
	uintmax_t count = 0;
	uintmax_t first_line = 0;
};

// A look counts each kind of line end and the line of its first only where
// it is `exact` (for a refusal's message); otherwise it tells only which
// kinds the file holds, faster, and every count is 0 or 1.
struct Look {
	bool exact = false;
	uintmax_t size = 0;            // the bytes looked at
	bool binary = false;           // one of them is no text ...
	uintmax_t binary_at = 0;       // ... at this offset
	unsigned char binary_byte = 0; // ... and is this byte
	bool holds_cr = false;
	bool holds_lf = false;
	bool holds_cr_run = false; // a CR right after a CR
	Ends unix_ends;            // LF alone
	Ends dos_ends;             // CR LF
	Ends mac_ends;             // CR alone
	uintmax_t lines = 0;       // the lines ended so far
	bool after_cr = false;     // the last byte looked at was a CR ...
	uintmax_t crs = 0;         // ... the last of a run of this many
	// UTF-16 or UTF-32 (see wide.h), looked at in code units: the bytes
	// of one that the block ended within, and whether the last unit was
	// a high surrogate that waits for its low one.
	Encoding encoding = Encoding::bytes;
	bool marked = false; // ... that begins with its byte order mark
	unsigned char carried[4] = {};
	size_t carried_bytes = 0;
	bool high_waits = false;
};

// The encoding the first `n` bytes of a file show (see wide.h): by their
// mark (then `*marked`), or where they read as UTF-16 or UTF-32 text whose
// NULs stand as its characters below U+0100 put them; 8-bit text else.
Encoding encoding_of(const unsigned char *bytes, size_t n, bool *marked);

// Looks at the next `n` bytes of the file; once it is binary, the rest is
// not looked at.
void look_at(Look &look, const char *bytes, size_t n);

// The quick look at a block of 8-bit text, lane by lane, where another
// pass goes over the same lanes (a conversion's, which has the bits of
// their CRs and LFs at hand): what the lanes hold, gathered with no
// branch.  `binaries` are where a lane holds a control that is no text;
// `crs`, `lfs` and `after_crs` the bits of CRs, LFs and bytes after a CR;
// `odd` where an LF has no CR before it or a byte after a CR is no LF.
struct Sketch {
	const unsigned char *from = nullptr; // where the first lane begins
	Mask binaries{};
	unsigned crs = 0;
	unsigned lfs = 0;
	unsigned after_crs = 0;
	unsigned odd = 0;
	unsigned carry = 0; // the last lane's last byte was a CR
};

// Whether the look can take the next `n` bytes of the file as a sketch: 8-bit
// text that is not its first block, at least two lanes of it, looked at
// quickly, and no binary byte found.
inline bool can_sketch(const Look &look, size_t n)
{
	return look.size != 0 && look.encoding == Encoding::bytes &&
	       !look.exact && !look.binary && n >= 2 * lane;
}

// Begins the sketch of a block at `block`, whose `first` bytes are looked
// at one by one, against the block before; the lanes begin after them.
void sketch_begins(Look &look, const unsigned char *block, size_t first,
		   Sketch &sketch);

// The lane `now`, whose CRs and LFs stand at the bits of `crs` and `lfs`.
inline void sketch_lane(Sketch &sketch, const Bytes &now, unsigned crs,
			unsigned lfs)
{
	const Mask control = (now < 0x20) | (now == 0x7f);
	const Mask text = ((now - 8) < 6) | ((now | 1) == 0x1b);
	sketch.binaries |= control & ~text;
	const unsigned after_crs = ((crs << 1) | sketch.carry) & 0xffffU;
	sketch.carry = crs >> 15;
	sketch.crs |= crs;
	sketch.lfs |= lfs;
	sketch.after_crs |= after_crs;
	sketch.odd |= lfs ^ after_crs;
}

// Ends the sketch of the block at `block`, whose lanes ended at `rest`:
// what they hold is the look's, and the bytes from `rest` to `end` are
// looked at one by one.  The look's size is the caller's to count.
void sketch_ends(Look &look, const Sketch &sketch, const unsigned char *block,
		 const unsigned char *rest, const unsigned char *end);

// The file has ended: a CR that ended it ends a Mac line.
void look_finish(Look &look);

// What the conversion does with a file that the look saw whole.
enum class Verdict {
	convert,   // the conversion changes it, as its content asks
	no_change, // the conversion would not change it, or it is there already
	binary,    // no text: a conversion has nothing to do in it
	refused,   // in another convention, which the conversion would damage
};

// The verdict, and for a refusal what the file is, the line of the first
// line end that shows it, what that line ends in, and what the user can do.
struct Judgement {
	Verdict verdict;
	uintmax_t line = 0;
	const char *what = nullptr; // "Mac text"
	const char *end = nullptr;  // "CR alone"
	const char *advice = nullptr;
};
Judgement judge(const Look &look, const Conversion &conversion);

// The convention the look found, as one word or "mixed" and the kinds it
// mixes ("mixed dos+unix"): unix, dos, mac, none (no line end) or binary;
// and after it the encoding of UTF-16 or UTF-32 text ("dos utf-16le").
const char *convention(const Look &look);

#endif
