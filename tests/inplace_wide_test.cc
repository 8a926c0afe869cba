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
