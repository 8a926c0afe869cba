// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/blocks.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <fcntl.h>
#include <unistd.h>

#include "inplace/lanes.h"

bool write_all(int fd, const char *bytes, size_t n)
{
	for (size_t done = 0; done < n;) {
		const ssize_t wrote = write(fd, bytes + done, n - done);
		if (wrote != -1)
			done += static_cast<size_t>(wrote);
		else if (errno != EINTR)
			return false;
	}
	return true;
}

ssize_t read_some(int fd, char *buffer, size_t size)
{
	ssize_t got;
	do
		got = read(fd, buffer, size);
	while (got == -1 && errno == EINTR);
	return got;
}

ssize_t read_some_at(int fd, char *buffer, size_t size, off_t offset)
{
	ssize_t got;
	do
		got = pread(fd, buffer, size, offset);
	while (got == -1 && errno == EINTR);
	return got;
}

namespace {

constexpr unsigned char CR = '\r';
constexpr unsigned char LF = '\n';

bool flush(Sink &sink)
{
	if (!write_all(sink.fd, sink.buffer, sink.used))
		return false;
	sink.written += static_cast<off_t>(sink.used);
#if defined(__linux__)
	// How much is written before the disk is asked to take it; only a
	// request: a failure to write is the sync's to tell.
	constexpr off_t write_back_every = 4 << 20;
	const off_t waiting = sink.written - sink.written_back;
	if (sink.write_back && waiting >= write_back_every) {
		(void)sync_file_range(sink.fd, sink.written_back, waiting,
				      SYNC_FILE_RANGE_WRITE);
		sink.written_back = sink.written;
	}
#endif
	return true;
}

// What a conversion carries from one block to the next: the CRs of a run
// that a target has yet to write, as one line end or as one each.
struct Carry {
	unsigned long crs = 0;
};

struct Row;
using Convert = bool (*)(const Row &row, const unsigned char *p, size_t n,
			 Sink &sink, Carry &carry);
using ConvertLooked = bool (*)(const unsigned char *p, size_t n, Sink &sink,
			       Look &look);

// A conversion's block form, by the conversion's name; where it has one, its
// form that the look goes with; and for a target its line end.
struct Row {
	const char *name;
	Convert convert;
	ConvertLooked convert_looked;
	const char *end;
	size_t end_length;
};

// Where a lane holds a byte to change, its bytes go one at a time, each
// written and then kept or not, with no branch the processor could guess
// wrong; or, where it holds one or two, as runs of whole lanes (see
// drop_crs_in_runs), which store up to 35 bytes past the cursor.
constexpr size_t lane_out = 3 * lane;

// A lane's runs read up to 34 bytes past its start: they are taken only
// where the bytes to convert reach that far.
constexpr size_t runs_reach = 3 * lane;

// The sink's buffer, written through a pointer held here, which the
// compiler keeps in a register; written out when a lane's bytes might not
// fit.
struct Cursor {
	explicit Cursor(Sink &s)
	    : sink(s), at(s.buffer + s.used), full(s.buffer + s.size - lane_out)
	{
	}
	Cursor(const Cursor &) = delete;
	Cursor &operator=(const Cursor &) = delete;
	~Cursor()
	{
		sink.used = static_cast<size_t>(at - sink.buffer);
	}
	bool room()
	{
		if (at <= full)
			return true;
		sink.used = static_cast<size_t>(at - sink.buffer);
		const bool flushed = flush(sink);
		at = sink.buffer;
		return flushed;
	}
	Sink &sink;
	char *at;
	char *const full;
};

// bsd2dos: each LF becomes CR LF.
inline void lf_bytes_to_crlf(const unsigned char *p, size_t n, Cursor &out)
{
	char *o = out.at;
	for (size_t i = 0; i < n; i++) {
		*o = '\r';
		o += p[i] == LF ? 1 : 0;
		*o++ = static_cast<char>(p[i]);
	}
	out.at = o;
}

// dos2bsd: every CR goes.
inline void drop_bytes_cr(const unsigned char *p, size_t n, Cursor &out)
{
	char *o = out.at;
	for (size_t i = 0; i < n; i++) {
		*o = static_cast<char>(p[i]);
		o += p[i] != CR ? 1 : 0;
	}
	out.at = o;
}

// bsd2dos and dos2bsd in runs: a lane whose changed bytes (the bits of
// `changed`) are one or two goes out as three whole lanes stored over each
// other: from the lane's start, and from each changed byte on, each stored
// where the bytes before it end.  Where it holds fewer than two, a missing
// one's position is taken past the lane's end (16, then 17: the positions
// that shifted right by four leave 1), so that its lane is stored past the
// lane's own bytes, where the next lane's overwrite it; nothing branches
// on how many there are.  A lane of three or more is left to the caller
// (false).
struct Changes {
	size_t first_at;
	size_t second_at;
};

inline bool one_or_two(unsigned changed, Changes *at)
{
	const unsigned second = changed & (changed - 1);
	if ((second & (second - 1)) != 0)
		return false;
	at->first_at = static_cast<size_t>(__builtin_ctz(changed | 1U << 16));
	at->second_at = static_cast<size_t>(__builtin_ctz(second | 1U << 17));
	return true;
}

// dos2bsd: the runs between CRs, each moved back over the CRs before it.
inline bool drop_crs_in_runs(const unsigned char *p, unsigned crs, Cursor &out)
{
	Changes at;
	if (!one_or_two(crs, &at))
		return false;
	char *const o = out.at;
	memcpy(o, p, lane);
	memcpy(o + at.first_at, p + at.first_at + 1, lane);
	memcpy(o + at.second_at - 1, p + at.second_at + 1, lane);
	out.at = o + lane - 2 + (at.first_at >> 4) + (at.second_at >> 4);
	return true;
}

// bsd2dos: the runs from each LF on, each moved on past a CR of its own.
inline bool lfs_to_crlf_in_runs(const unsigned char *p, unsigned lfs,
				Cursor &out)
{
	Changes at;
	if (!one_or_two(lfs, &at))
		return false;
	char *const o = out.at;
	memcpy(o, p, lane);
	o[at.first_at] = '\r';
	memcpy(o + at.first_at + 1, p + at.first_at, lane);
	o[at.second_at + 1] = '\r';
	memcpy(o + at.second_at + 2, p + at.second_at, lane);
	out.at = o + lane + 2 - (at.first_at >> 4) - (at.second_at >> 4);
	return true;
}

// bsd2dos and dos2bsd: a lane that holds the byte they change goes in
// runs, or one byte at a time where it holds many or ends the bytes; one
// that does not, as it is.  Where `Looked`, the look's `sketch` takes each
// lane but the first as it goes by (held here, where the compiler keeps it
// in registers).
template <unsigned char Changed,
	  void (*Change)(const unsigned char *p, size_t n, Cursor &out),
	  bool (*InRuns)(const unsigned char *p, unsigned changed, Cursor &out),
	  bool Looked>
bool lanes_of(const unsigned char *p, size_t n, Sink &sink, Sketch &sketch)
{
	const unsigned char *const first = p;
	Sketch looked = sketch;
	Cursor out(sink);
	for (; n >= lane; p += lane, n -= lane) {
		if (!out.room())
			return false;
		Bytes v;
		load(v, p);
		const unsigned crs = bits_of(v == CR);
		const unsigned lfs =
		    Looked || Changed == LF ? bits_of(v == LF) : 0;
		if (Looked && p != first)
			sketch_lane(looked, v, crs, lfs);
		const unsigned changed = Changed == CR ? crs : lfs;
		if (n >= runs_reach && InRuns(p, changed, out))
			continue;
		if (changed != 0) {
			Change(p, lane, out);
			continue;
		}
		memcpy(out.at, p, lane);
		out.at += lane;
	}
	sketch = looked;
	if (n != 0 && !out.room())
		return false;
	Change(p, n, out);
	return true;
}

// (Named only in the table, which cppcheck does not see.)
template <unsigned char Changed,
	  void (*Change)(const unsigned char *p, size_t n, Cursor &out),
	  bool (*InRuns)(const unsigned char *p, unsigned changed, Cursor &out)>
// cppcheck-suppress unusedFunction
bool by_lanes(const Row & /*row*/, const unsigned char *p, size_t n, Sink &sink,
	      Carry & /*carry*/)
{
	Sketch none;
	return lanes_of<Changed, Change, InRuns, false>(p, n, sink, none);
}

// The same, looked at in the same pass: the block's first lane one byte at
// a time, the others as the conversion takes them, and its last bytes one
// by one again.
template <unsigned char Changed,
	  void (*Change)(const unsigned char *p, size_t n, Cursor &out),
	  bool (*InRuns)(const unsigned char *p, unsigned changed, Cursor &out)>
// cppcheck-suppress unusedFunction
bool by_lanes_looked(const unsigned char *p, size_t n, Sink &sink, Look &look)
{
	Sketch sketch;
	sketch_begins(look, p, lane, sketch);
	if (!lanes_of<Changed, Change, InRuns, true>(p, n, sink, sketch))
		return false;
	sketch_ends(look, sketch, p, p + n / lane * lane, p + n);
	return true;
}

// bsd2mac and mac2bsd: one byte for another, every lane at once.
// (Named only in the table, which cppcheck does not see.)
template <unsigned char From, unsigned char To>
// cppcheck-suppress unusedFunction
bool swap_byte(const Row & /*row*/, const unsigned char *p, size_t n,
	       Sink &sink, Carry & /*carry*/)
{
	Cursor out(sink);
	for (; n >= lane; p += lane, n -= lane) {
		if (!out.room())
			return false;
		Bytes v;
		load(v, p);
		const Mask mask = v == From;
		Bytes is_from;
		memcpy(&is_from, &mask, sizeof is_from);
		v ^= is_from & static_cast<unsigned char>(From ^ To);
		memcpy(out.at, &v, lane);
		out.at += lane;
	}
	if (n != 0 && !out.room())
		return false;
	for (; n != 0; p++, n--)
		*out.at++ = static_cast<char>(*p == From ? To : *p);
	return true;
}

// The CRs of a run that another byte ends, one line end each, however
// many there are; with room left for the rest of a lane.
bool put_crs(const Row &row, Carry &carry, Cursor &out)
{
	for (; carry.crs != 0; carry.crs--) {
		if (!out.room())
			return false;
		memcpy(out.at, row.end, row.end_length);
		out.at += row.end_length;
	}
	return out.room();
}

// A target, byte by byte, over a lane or the last bytes (`n` of them): the CRs
// of a run wait until the byte after them tells whether they end one line (an
// LF follows) or one line each.
bool target_lane(const Row &row, const unsigned char *p, size_t n, Cursor &out,
		 Carry &carry)
{
	char *o = out.at;
	for (size_t i = 0; i < n; i++) {
		const unsigned char byte = p[i];
		if (byte == CR) {
			carry.crs++;
			continue;
		}
		if (byte != LF && carry.crs != 0) {
			out.at = o;
			if (!put_crs(row, carry, out))
				return false;
			o = out.at;
		}
		carry.crs = 0;
		if (byte == LF) {
			memcpy(o, row.end, row.end_length);
			o += row.end_length;
		} else {
			*o++ = static_cast<char>(byte);
		}
	}
	out.at = o;
	return true;
}

bool to_target(const Row &row, const unsigned char *p, size_t n, Sink &sink,
	       Carry &carry)
{
	Cursor out(sink);
	for (; n >= lane; p += lane, n -= lane) {
		if (!out.room())
			return false;
		Bytes v;
		load(v, p);
		if (carry.crs != 0 || any((v == CR) | (v == LF))) {
			if (!target_lane(row, p, lane, out, carry))
				return false;
			continue;
		}
		memcpy(out.at, p, lane);
		out.at += lane;
	}
	return out.room() && target_lane(row, p, n, out, carry);
}

constexpr Convert lfs_to_crlfs =
    by_lanes<LF, lf_bytes_to_crlf, lfs_to_crlf_in_runs>;
constexpr ConvertLooked lfs_to_crlfs_looked =
    by_lanes_looked<LF, lf_bytes_to_crlf, lfs_to_crlf_in_runs>;
constexpr Convert crs_dropped = by_lanes<CR, drop_bytes_cr, drop_crs_in_runs>;
constexpr ConvertLooked crs_dropped_looked =
    by_lanes_looked<CR, drop_bytes_cr, drop_crs_in_runs>;

// clang-format off
const Row rows[] = {
	// name     convert              looked                end     length
	{"bsd2dos", lfs_to_crlfs,        lfs_to_crlfs_looked,  "",     0},
	{"dos2bsd", crs_dropped,         crs_dropped_looked,   "",     0},
	{"bsd2mac", swap_byte<LF, CR>,   nullptr,              "",     0},
	{"mac2bsd", swap_byte<CR, LF>,   nullptr,              "",     0},
	{"unix",    to_target,           nullptr,              "\n",   1},
	{"dos",     to_target,           nullptr,              "\r\n", 2},
	{"mac",     to_target,           nullptr,              "\r",   1},
};
// clang-format on

const Row *row_of(const Conversion &conversion)
{
	for (const Row &row : rows)
		if (strcmp(row.name, conversion.name) == 0)
			return &row;
	return nullptr;
}

// The CRs a target still carries at the end, one line end each, and all
// that waits in the sink.
bool finish(const Row &row, Carry &carry, Sink &sink)
{
	{
		Cursor out(sink);
		if (!put_crs(row, carry, out))
			return false;
	}
	return flush(sink);
}

} // namespace

bool convert_bytes(const Conversion &conversion, const char *bytes, size_t n,
		   Sink &sink)
{
	const Row &row = *row_of(conversion);
	Carry carry;
	return row.convert(row, reinterpret_cast<const unsigned char *>(bytes),
			   n, sink, carry) &&
	       finish(row, carry, sink);
}

bool convert_blocks(const Conversion &conversion, int fd, char *buffer,
		    size_t size, Look *look, Sink &sink)
{
	const Row &row = *row_of(conversion);
	Carry carry;
	for (;;) {
		const ssize_t got = read_some(fd, buffer, size);
		if (got == -1)
			return false;
		if (got == 0)
			break;
		const auto n = static_cast<size_t>(got);
		const auto *const bytes =
		    reinterpret_cast<const unsigned char *>(buffer);
		if (look != nullptr && row.convert_looked != nullptr &&
		    can_sketch(*look, n)) {
			if (!row.convert_looked(bytes, n, sink, *look))
				return false;
			look->size += n;
			if (look->binary)
				return true;
			continue;
		}
		if (look != nullptr) {
			look_at(*look, buffer, n);
			if (look->binary)
				return true;
		}
		if (!row.convert(row, bytes, n, sink, carry))
			return false;
	}
	return finish(row, carry, sink);
}
