// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace over UTF-16 and UTF-32 text, told by its byte order mark:
// converted in its own code units, the mark kept, as the same text decoded,
// converted and encoded again; named by -l with its encoding; and never
// taken for 8-bit text, nor is text that ends within a code unit or holds a
// surrogate alone converted at all.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "inplace.h"
#include "outcome.h"
#include "spawn.h"

namespace {

using ::PrintTo;

struct Encoding {
	const char *name; // as -l names it
	size_t unit;
	bool little;
};

const Encoding encodings[] = {{"utf-16le", 2, true},
			      {"utf-16be", 2, false},
			      {"utf-32le", 4, true},
			      {"utf-32be", 4, false}};

// The code units of `text` in the encoding, after its mark unless it is
// `unmarked`: UTF-16's surrogate pairs made here, independently of the
// program.
std::string encoded(const Encoding &e, const std::u32string &text,
		    bool unmarked = false)
{
	std::vector<uint32_t> units;
	if (!unmarked)
		units.push_back(0xfeff);
	for (const char32_t c : text) {
		if (e.unit == 2 && c > 0xffff) {
			units.push_back(0xd800 + ((c - 0x10000) >> 10));
			units.push_back(0xdc00 + ((c - 0x10000) & 0x3ff));
		} else {
			units.push_back(c);
		}
	}
	std::string out;
	for (const uint32_t u : units)
		for (size_t i = 0; i < e.unit; i++)
			out += static_cast<char>(
			    u >> (8 * (e.little ? i : e.unit - 1 - i)));
	return out;
}

// What -t makes of the text: each run of CRs before an LF, each CR alone
// and each LF one line end, the target's.
std::u32string to_target(const std::u32string &in, const std::u32string &end)
{
	std::u32string out;
	for (size_t i = 0; i < in.size(); i++) {
		size_t j = i;
		while (j < in.size() && in[j] == U'\r')
			j++;
		if (j > i && j < in.size() && in[j] == U'\n')
			i = j;
		if (in[i] == U'\r' || in[i] == U'\n')
			out += end;
		else
			out += in[i];
	}
	return out;
}

struct WideText {
	const char *name;
	std::u32string text;
	const char *convention; // -l's word, before the encoding
	bool unmarked;          // taken for UTF-16 or UTF-32 without a mark
};

// A CR LF whose LF is the first code unit past the first 64 KiB read.
std::u32string split_at_a_read()
{
	std::u32string t(65536 / 4 - 2, U'x');
	return t + U"\r\ny\r\n";
}

// clang-format off
const WideText wide_texts[] = {
    // name              text                                        convention            unmarked
    {"dos",              U"ab\r\ncd\r\n",                            "dos",                true},
    {"unix",             U"ab\ncd\n",                                "unix",               true},
    {"mac",              U"ab\rcd\r",                                "mac",                true},
    {"mixed",            U"a\r\nb\nc\rd",                            "mixed dos+mac+unix", true},
    {"crcrlf",           U"a\r\r\nb\r\n",                           "dos",                true},
    {"latin1",           U"caf\u00e9\r\n\u00e0 la\r\n",               "dos",                true},
    {"no_ascii",         U"\u4e0a\u6d77",                            "none",               false},
    {"no_ascii_cr",      U"\u4e0d\r\u4e0d",                          "mac",                false},
    {"pairs",            U"\U0001f600\r\n\U0001f601\n\U0001f602",     "mixed dos+unix",     false},
    {"split_at_a_read",  split_at_a_read(),                          "dos",                true},
};
// clang-format on

class WideTexts : public InPlace,
		  public testing::WithParamInterface<WideText> {};

// Each target, in each encoding, with a mark and (where its NULs show it)
// without: the file's bytes those of its text so converted and encoded
// again, mark kept or left out; -l names its convention and encoding; a
// second run changes nothing.
TEST_P(WideTexts, ConvertInTheirOwnCodeUnits)
{
	const WideText &row = GetParam();
	const struct {
		const char *target;
		std::u32string end;
		const char *convention;
	} targets[] = {{"unix", U"\n", "unix"},
		       {"dos", U"\r\n", "dos"},
		       {"mac", U"\r", "mac"}};
	for (const Encoding &e : encodings)
		for (const bool unmarked : {false, true}) {
			if (unmarked && !row.unmarked)
				continue;
			SCOPED_TRACE(std::string(e.name) +
				     (unmarked ? ", no mark" : ""));
			const std::string bytes =
			    encoded(e, row.text, unmarked);
			put("w.txt", bytes);
			EXPECT_OUTCOME(convert({"-l", "w.txt"}),
				       std::string(row.convention) + " " +
					   e.name + "\tw.txt\n",
				       "", 0);
			for (const auto &t : targets) {
				SCOPED_TRACE(t.target);
				put("w.txt", bytes);
				const std::string want = encoded(
				    e, to_target(row.text, t.end), unmarked);
				EXPECT_OUTCOME(
				    convert({"-t", t.target, "w.txt"}), "", "",
				    0);
				EXPECT_BYTES(read_file("w.txt"), want);
				EXPECT_OUTCOME(
				    convert({"-nt", t.target, "w.txt"}), "", "",
				    0);
				if (row.text.find_first_of(U"\r\n") !=
				    std::u32string::npos)
					EXPECT_OUTCOME(
					    convert({"-l", "w.txt"}),
					    std::string(t.convention) + " " +
						e.name + "\tw.txt\n",
					    "", 0);
			}
		}
}

INSTANTIATE_TEST_SUITE_P(InPlace, WideTexts, testing::ValuesIn(wide_texts),
			 RowName());

// The letters convert such text as they convert 8-bit text, and refuse it
// as they refuse that, the line counted in code units, the encoding named.
TEST_F(InPlace, TheLettersConvertWideTextToo)
{
	for (const Encoding &e : encodings) {
		SCOPED_TRACE(e.name);
		put("dos.txt", encoded(e, U"a\r\nb\r\n"));
		put("unix.txt", encoded(e, U"a\nb\n"));
		EXPECT_OUTCOME(convert({"-d", "dos.txt"}), "", "", 0);
		EXPECT_BYTES(read_file("dos.txt"), encoded(e, U"a\nb\n"));
		EXPECT_OUTCOME(convert({"-M", "unix.txt"}), "", "", 0);
		EXPECT_BYTES(read_file("unix.txt"), encoded(e, U"a\rb\r"));
		EXPECT_OUTCOME(convert({"-m", "unix.txt"}), "", "", 0);
		EXPECT_BYTES(read_file("unix.txt"), encoded(e, U"a\nb\n"));
		EXPECT_OUTCOME(convert({"-D", "unix.txt"}), "", "", 0);
		EXPECT_BYTES(read_file("unix.txt"), encoded(e, U"a\r\nb\r\n"));
		// Forced, larger than a read, and so read through a stream
		// with no look: CR LF made CR CR LF.
		const std::u32string large =
		    std::u32string(40000, U'x') + U"\r\n";
		put("large.txt", encoded(e, large));
		EXPECT_OUTCOME(convert({"-fD", "large.txt"}), "", "", 0);
		EXPECT_BYTES(
		    read_file("large.txt"),
		    encoded(e, std::u32string(40000, U'x') + U"\r\r\n"));
		put("dos.txt", encoded(e, U"\u4e0a\nb\r\n"));
		EXPECT_OUTCOME(convert({"-m", "dos.txt"}), "",
			       std::string("lnfix-inplace: dos.txt: DOS text "
					   "in ") +
				   e.name +
				   " (line 2 ends in CR LF): convert it with "
				   "-d, or force -m with -f\n",
			       1);
	}
}

// Text that ends within a code unit, or holds a surrogate that is none of
// a pair, or a C1 control, is no text: -l calls it binary, and it is
// skipped, left as it was.
TEST_F(InPlace, BrokenWideTextIsBinary)
{
	const Encoding &le16 = encodings[0];
	const Encoding &be32 = encodings[3];
	const std::string high(std::string("\0\xd8", 2));
	const std::string low(std::string("\0\xdc", 2));
	const std::string files[] = {
	    // an odd length
	    encoded(le16, U"ab\r\n") + "x",
	    // a high surrogate before an ASCII unit, a low one alone, a high
	    // one that ends the file
	    encoded(le16, U"a") + high + encoded(le16, U"a\r\n").substr(2),
	    encoded(le16, U"a") + low + encoded(le16, U"\r\n").substr(2),
	    encoded(le16, U"ab\r\n") + high,
	    // a C1 control; U+FFFF; a UTF-32 unit past U+10FFFF
	    encoded(le16, U"a\u0085\r\n"),
	    encoded(le16, U"a\uffff\r\n"),
	    encoded(be32, U"ab\r\n") + std::string("\0\x11\0\0", 4),
	};
	for (const std::string &bytes : files) {
		SCOPED_TRACE(testing::PrintToString(bytes));
		put("w.txt", bytes);
		EXPECT_OUTCOME(convert({"-l", "w.txt"}), "binary\tw.txt\n", "",
			       0);
		EXPECT_OUTCOME(convert({"-t", "unix", "w.txt"}), "", "", 0);
		EXPECT_BYTES(read_file("w.txt"), bytes);
	}
	// Without a mark, a control no text holds keeps the file from being
	// taken for UTF-16: it is binary at its first NUL, as 8-bit text is.
	// So does a NUL that no character below U+0100 puts there (U+4E00's,
	// 00 4E in UTF-16LE).
	put("w.txt", encoded(le16, U"ab\u0001c\r\n", true));
	EXPECT_OUTCOME(convert({"-vt", "unix", "w.txt"}),
		       "skipped, binary: byte 0x00 at offset 1\tw.txt\n", "",
		       0);
	put("w.txt", encoded(le16, U"\u4e00bcd\r\n", true));
	EXPECT_OUTCOME(convert({"-vt", "unix", "w.txt"}),
		       "skipped, binary: byte 0x00 at offset 0\tw.txt\n", "",
		       0);
}

// Code units on either side of each bound of what text is, one at a time
// between two letters (or, for `unmarked`, as the whole file, with no
// mark): each is text, or binary where its first byte stands; past the
// last whole unit, a byte alone, or a high surrogate that ends the file,
// is binary where it stands.
struct WideUnit {
	const char *name;
	size_t encoding; // of `encodings`
	std::vector<uint32_t> units;
	const char *told; // by -vn -t unix, before the tab
	bool unmarked;
};

// The units as they are, with no pairs made of them, after the mark
// unless `unmarked`.
std::string raw(const Encoding &e, const std::vector<uint32_t> &units,
		bool unmarked)
{
	std::string out = unmarked ? "" : encoded(e, U"");
	for (const uint32_t u : units)
		for (size_t i = 0; i < e.unit; i++)
			out += static_cast<char>(
			    u >> (8 * (e.little ? i : e.unit - 1 - i)));
	return out;
}

const char *const unix_text = "no change";

// clang-format off
const WideUnit wide_units[] = {
    // name               encoding  units                       told
    {"below_space",       0, {'a', 0x1f, 'b', '\n'},            "skipped, binary: byte 0x1f at offset 4", false},
    {"space",             0, {'a', 0x20, 'b', '\n'},            unix_text, false},
    {"tilde",             1, {'a', 0x7e, 'b', '\n'},            unix_text, false},
    {"delete",            1, {'a', 0x7f, 'b', '\n'},            "skipped, binary: byte 0x00 at offset 4", false},
    {"first_c1",          0, {'a', 0x80, 'b', '\n'},            "skipped, binary: byte 0x80 at offset 4", false},
    {"last_c1",           2, {'a', 0x9f, 'b', '\n'},            "skipped, binary: byte 0x9f at offset 8", false},
    {"no_break_space",    0, {'a', 0xa0, 'b', '\n'},            unix_text, false},
    {"below_surrogates",  0, {'a', 0xd7ff, 'b', '\n'},          unix_text, false},
    {"first_pair",        0, {'a', 0xd800, 0xdc00, 'b', '\n'},  unix_text, false},
    {"last_pair",         1, {'a', 0xdbff, 0xdfff, 'b', '\n'},  unix_text, false},
    {"high_alone",        0, {'a', 0xd800, 'b', '\n'},          "skipped, binary: byte 0x62 at offset 6", false},
    {"high_after_high",   1, {'a', 0xdbff, 0xdbff, 0xdc00, '\n'}, "skipped, binary: byte 0xdb at offset 6", false},
    {"first_low_alone",   0, {'a', 0xdc00, 'b', '\n'},          "skipped, binary: byte 0x00 at offset 4", false},
    {"last_low_alone",    1, {'a', 0xdfff, 'b', '\n'},          "skipped, binary: byte 0xdf at offset 4", false},
    {"above_surrogates",  0, {'a', 0xe000, 'b', '\n'},          unix_text, false},
    {"replacement",       1, {'a', 0xfffd, 'b', '\n'},          unix_text, false},
    {"fffe",              0, {'a', 0xfffe, 'b', '\n'},          "skipped, binary: byte 0xfe at offset 4", false},
    {"ffff",              1, {'a', 0xffff, 'b', '\n'},          "skipped, binary: byte 0xff at offset 4", false},
    {"high_at_the_end",   0, {'a', '\n', 0xdbff},               "skipped, binary: byte 0xff at offset 6", false},
    {"surrogate_in_32",   3, {'a', 0xd800, 'b', '\n'},          "skipped, binary: byte 0x00 at offset 8", false},
    {"low_in_32",         2, {'a', 0xdfff, 'b', '\n'},          "skipped, binary: byte 0xff at offset 8", false},
    {"first_past_bmp",    2, {'a', 0x10000, 'b', '\n'},         unix_text, false},
    {"last_code_point",   3, {'a', 0x10ffff, 'b', '\n'},        unix_text, false},
    {"past_the_last",     2, {'a', 0x110000, 'b', '\n'},        "skipped, binary: byte 0x00 at offset 8", false},
    // unmarked: told apart by their NULs
    {"two_units",         0, {'a', '\n'},                       unix_text, true},
    {"one_unit",          0, {'\n'},                            "skipped, binary: byte 0x00 at offset 1", true},
    {"half_ascii",        0, {0xe9, '\n'},                      unix_text, true},
    {"under_half_ascii",  0, {0xe9, 0xe8, '\n'},                "skipped, binary: byte 0x00 at offset 1", true},
    {"nul_of_ff",         1, {0xff, 'a', '\n'},                 unix_text, true},
    {"nul_of_100",        0, {0x100, 'a', '\n'},                "skipped, binary: byte 0x00 at offset 0", true},
    {"last_high_pair",    0, {0xdbff, 0xdc01, 'a', 'b', '\n'},  unix_text, true},
    {"unmarked_c0",       3, {'a', 0x01, '\n'},                 "skipped, binary: byte 0x00 at offset 0", true},
    {"cjk_then_ascii",    1, {0x4e2d, 'a', 'b', '\n'},          unix_text, true},
};
// clang-format on

class WideUnits : public InPlace,
		  public testing::WithParamInterface<WideUnit> {};

TEST_P(WideUnits, AreTextOrBinaryWhereTheyStand)
{
	const WideUnit &row = GetParam();
	const Encoding &e = encodings[row.encoding];
	const std::string bytes = raw(e, row.units, row.unmarked);
	put("w.txt", bytes);
	EXPECT_OUTCOME(convert({"-vn", "-t", "unix", "w.txt"}),
		       std::string(row.told) + "\tw.txt\n", "", 0);
	const bool text = row.told == unix_text;
	EXPECT_OUTCOME(convert({"-l", "w.txt"}),
		       text ? std::string("unix ") + e.name + "\tw.txt\n"
			    : "binary\tw.txt\n",
		       "", 0);
	// As text, its LFs are made CR LFs, each unit else as it was.
	EXPECT_OUTCOME(convert({"-t", "dos", "w.txt"}), "", "", 0);
	std::vector<uint32_t> dos;
	for (const uint32_t u : row.units) {
		if (u == '\n')
			dos.push_back('\r');
		dos.push_back(u);
	}
	EXPECT_BYTES(read_file("w.txt"),
		     text ? raw(e, dos, row.unmarked) : bytes);
}

INSTANTIATE_TEST_SUITE_P(InPlace, WideUnits, testing::ValuesIn(wide_units),
			 RowName());

// A file of its byte order mark alone is empty text in its encoding.
TEST_F(InPlace, AMarkAloneIsEmptyWideText)
{
	for (const Encoding &e : encodings) {
		SCOPED_TRACE(e.name);
		put("w.txt", encoded(e, U""));
		EXPECT_OUTCOME(convert({"-l", "w.txt"}),
			       std::string("none ") + e.name + "\tw.txt\n", "",
			       0);
		EXPECT_OUTCOME(convert({"-vt", "dos", "w.txt"}),
			       "no change\tw.txt\n", "", 0);
	}
}

// Real binaries of the machine, whose NULs stand anywhere, are binary, not
// UTF-16 or UTF-32: the program itself (ELF), and what gzip and python3
// make where they are installed.
TEST_F(InPlace, RealBinariesAreNoWideText)
{
	std::vector<std::string> args{"-l", program_path()};
	std::string want = "binary\t" + program_path() + "\n";
	put("text.txt", std::string(4000, 'a') + "\n");
	const std::pair<const char *, std::string> makers[] = {
	    {"gzip", "gzip -9 -c text.txt >text.gz"},
	    {"python3", "python3 -c \"import py_compile; "
			"py_compile.compile('m.py', cfile='m.pyc')\""}};
	put("m.py", "print('a')\n");
	for (const auto &[tool, command] : makers) {
		if (find_in_path(tool).empty())
			continue;
		ASSERT_EQ(system(("cd '" + dir + "' && " + command).c_str()),
			  0);
		const std::string made =
		    tool == std::string("gzip") ? "text.gz" : "m.pyc";
		args.push_back(made);
		want += "binary\t" + made + "\n";
	}
	EXPECT_OUTCOME(convert(args), want, "", 0);
}

} // namespace
