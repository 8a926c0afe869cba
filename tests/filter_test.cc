// SPDX-License-Identifier: BSD-2-Clause
// What each conversion does to the bytes, checked through the real program.

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "model.h"
#include "outcome.h"
#include "process.h"
#include "spawn.h"

namespace {

using ::PrintTo;

using namespace std::string_literals;

struct ByteRow {
	const char *name;
	const char *filter;
	std::string in;
	std::string out;
};

// clang-format off
const ByteRow byte_rows[] = {
	// name                          filter     input          output
	{"bsd2dos_empty",                "bsd2dos", "",            ""},
	{"bsd2dos_no_line_end",          "bsd2dos", "abc",         "abc"},
	{"bsd2dos_lf",                   "bsd2dos", "a\nb",        "a\r\nb"},
	{"bsd2dos_crlf_gets_another_cr", "bsd2dos", "a\r\n",       "a\r\r\n"},
	{"bsd2dos_empty_lines",          "bsd2dos", "\n\n",        "\r\n\r\n"},
	{"bsd2dos_lone_cr",              "bsd2dos", "a\rb",        "a\rb"},
	{"dos2bsd_empty",                "dos2bsd", "",            ""},
	{"dos2bsd_no_line_end",          "dos2bsd", "abc",         "abc"},
	{"dos2bsd_crlf_and_last_cr",     "dos2bsd", "a\r\nb\r",    "a\nb"},
	{"dos2bsd_lone_cr",              "dos2bsd", "a\rb",        "ab"},
	{"dos2bsd_every_cr",             "dos2bsd", "\r\r\n\n",    "\n\n"},
	{"dos2bsd_only_cr",              "dos2bsd", "\r",          ""},
	{"bsd2mac_empty",                "bsd2mac", "",            ""},
	{"bsd2mac_no_line_end",          "bsd2mac", "abc",         "abc"},
	{"bsd2mac_lf",                   "bsd2mac", "a\nb\n",      "a\rb\r"},
	{"bsd2mac_crlf_becomes_crcr",    "bsd2mac", "a\r\n",       "a\r\r"},
	{"mac2bsd_empty",                "mac2bsd", "",            ""},
	{"mac2bsd_no_line_end",          "mac2bsd", "abc",         "abc"},
	{"mac2bsd_cr_and_crlf",          "mac2bsd", "a\rb\r\n",    "a\nb\n\n"},
	{"mac2bsd_lfcr_becomes_lflf",    "mac2bsd", "a\n\r",       "a\n\n"},
	// NUL is data, not the end of anything
	{"bsd2dos_nul",                  "bsd2dos", "a\0\nb\0"s,   "a\0\r\nb\0"s},
	{"dos2bsd_nul",                  "dos2bsd", "\0\r\0"s,     "\0\0"s},
	{"bsd2mac_nul",                  "bsd2mac", "\0\n\0"s,     "\0\r\0"s},
	{"mac2bsd_nul",                  "mac2bsd", "\0\r\0"s,     "\0\n\0"s},
};
// clang-format on

class ByteTable : public testing::TestWithParam<ByteRow> {};

TEST_P(ByteTable, Converts)
{
	const ByteRow &c = GetParam();
	EXPECT_OUTCOME(run({.argv0 = c.filter, .input = c.in}), c.out, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Filter, ByteTable, testing::ValuesIn(byte_rows),
			 RowName());

// Every byte value, each followed by the two line-ending bytes, so that a
// byte that upset the filter would show in what comes after it.
class EveryByteValue : public testing::TestWithParam<const char *> {};

TEST_P(EveryByteValue, PassesAndIsFollowedByConvertedLineEnds)
{
	const char *filter = GetParam();
	std::string in;
	for (int value = 0; value < 256; value++) {
		in += static_cast<char>(value);
		in += "x\ny\r";
	}
	Spawn r{.argv0 = filter, .input = in};
	EXPECT_OUTCOME(run(r), model(filter, in), "", 0);
}

INSTANTIATE_TEST_SUITE_P(Filter, EveryByteValue, testing::ValuesIn(filters),
			 RowName());

struct RoundTrip {
	const char *name;
	const char *there;
	const char *back;
};

const RoundTrip round_trips[] = {
    {"bsd2dos_then_dos2bsd", "bsd2dos", "dos2bsd"},
    {"bsd2mac_then_mac2bsd", "bsd2mac", "mac2bsd"},
};

class ThereAndBack : public testing::TestWithParam<RoundTrip> {};

TEST_P(ThereAndBack, GivesTheInput)
{
	const RoundTrip &c = GetParam();
	const std::string text = lines(16000) + "no line end at the end";

	Spawn first{.argv0 = c.there, .input = text};
	const Outcome converted = run(first);
	ASSERT_EQ(converted.status, 0) << current_case();
	ASSERT_NE(converted.out, text)
	    << current_case() << ": " << c.there << " changed nothing";
	Spawn second{.argv0 = c.back, .input = converted.out};
	EXPECT_OUTCOME(run(second), text, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Filter, ThereAndBack, testing::ValuesIn(round_trips),
			 RowName());

// Reading a byte at a time, the program passes on a line typed at a
// terminal as soon as it has it, long before the input ends.
TEST(Filter, TypedLineReachesTheTerminalAtOnce)
{
	Pty pty;
	ASSERT_NO_FATAL_FAILURE(open_raw_pty(&pty));

	Spawn r{.argv0 = "bsd2dos", .stdout_fd = pty.slave};
	Child child = start(r);
	close(pty.slave);

	ASSERT_EQ(write(child.in, "one\n", 4), 4);
	EXPECT_BYTES(read_upto(pty.master, 5, run_deadline_ms), "one\r\n");

	const Outcome o = finish(child, "");
	close(pty.master);
	EXPECT_STDERR_AND_STATUS(o, "", 0);
}

// A terminal named as the output operand keeps the line buffering the
// library gives a terminal: a line read from a FIFO reaches it before the
// input ends.
class NamedTerminal : public InTempDir {};

TEST_F(NamedTerminal, LineReachesItAtOnce)
{
	Pty pty;
	ASSERT_NO_FATAL_FAILURE(open_raw_pty(&pty));
	ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);

	Spawn r{.argv0 = "bsd2dos", .args = {path("fifo"), pty.slave_name}};
	Child child = start(r);
	const int fifo = open(path("fifo").c_str(), O_WRONLY);
	ASSERT_GE(fifo, 0);
	ASSERT_EQ(write(fifo, "one\n", 4), 4);
	EXPECT_BYTES(read_upto(pty.master, 5, run_deadline_ms), "one\r\n");

	close(fifo);
	const Outcome o = finish(child, "");
	close(pty.slave);
	close(pty.master);
	EXPECT_OUTCOME(o, "", "", 0);
}

} // namespace
