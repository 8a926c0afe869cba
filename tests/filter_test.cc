// SPDX-License-Identifier: BSD-2-Clause
// What each conversion does to the bytes, checked through the real program.

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model.h"
#include "spawn.h"

namespace {

using namespace std::string_literals;

struct ByteCase {
	const char *filter;
	std::string in;
	std::string out;
};

// clang-format off
const ByteCase byte_cases[] = {
	// filter     input                  output
	{"bsd2dos",   "",                    ""},
	{"bsd2dos",   "abc",                 "abc"},
	{"bsd2dos",   "a\nb",                "a\r\nb"},
	{"bsd2dos",   "a\r\n",               "a\r\r\n"},
	{"bsd2dos",   "\n\n",                "\r\n\r\n"},
	{"bsd2dos",   "a\rb",                "a\rb"},
	{"dos2bsd",   "",                    ""},
	{"dos2bsd",   "abc",                 "abc"},
	{"dos2bsd",   "a\r\nb\r",            "a\nb"},
	{"dos2bsd",   "a\rb",                "ab"},
	{"dos2bsd",   "\r\r\n\n",            "\n\n"},
	{"dos2bsd",   "\r",                  ""},
	{"bsd2mac",   "",                    ""},
	{"bsd2mac",   "abc",                 "abc"},
	{"bsd2mac",   "a\nb\n",              "a\rb\r"},
	{"bsd2mac",   "a\r\n",               "a\r\r"},
	{"mac2bsd",   "",                    ""},
	{"mac2bsd",   "abc",                 "abc"},
	{"mac2bsd",   "a\rb\r\n",            "a\nb\n\n"},
	{"mac2bsd",   "a\n\r",               "a\n\n"},
	// NUL is data, not the end of anything
	{"bsd2dos",   "a\0\nb\0"s,           "a\0\r\nb\0"s},
	{"dos2bsd",   "\0\r\0"s,             "\0\0"s},
	{"bsd2mac",   "\0\n\0"s,             "\0\r\0"s},
	{"mac2bsd",   "\0\r\0"s,             "\0\n\0"s},
};
// clang-format on

TEST(Filter, ByteTable)
{
	for (const ByteCase &c : byte_cases) {
		SCOPED_TRACE(std::string(c.filter) + " on\n" + hexdump(c.in));
		Spawn r;
		r.argv0 = c.filter;
		r.input = c.in;
		expect_outcome(run(r), c.out, "", 0);
	}
}

// Every byte value, each followed by the two line-ending bytes, so that a
// byte that upset the filter would show in what comes after it.
TEST(Filter, EveryByteValue)
{
	std::string in;
	for (int value = 0; value < 256; value++) {
		in += static_cast<char>(value);
		in += "x\ny\r";
	}
	for (const char *filter : filters) {
		SCOPED_TRACE(filter);
		Spawn r;
		r.argv0 = filter;
		r.input = in;
		expect_outcome(run(r), model(filter, in), "", 0);
	}
}

TEST(Filter, ConvertingThereAndBackGivesTheInput)
{
	std::string text;
	for (int line = 0; line < 500; line++)
		text += std::string(static_cast<size_t>(line % 97),
				    static_cast<char>('a' + line % 26)) +
			"\n";
	text += "no line end at the end";

	for (const auto &[there, back] : {std::pair{"bsd2dos", "dos2bsd"},
					  std::pair{"bsd2mac", "mac2bsd"}}) {
		SCOPED_TRACE(std::string(there) + " then " + back);
		Spawn first;
		first.argv0 = there;
		first.input = text;
		const Outcome converted = run(first);
		ASSERT_EQ(converted.status, 0);
		Spawn second;
		second.argv0 = back;
		second.input = converted.out;
		expect_outcome(run(second), text, "", 0);
	}
}

// Reading a byte at a time, the program passes on a line typed at a
// terminal as soon as it has it, long before the input ends.
TEST(Filter, TypedLineReachesTheTerminalAtOnce)
{
	Pty pty;
	ASSERT_NO_FATAL_FAILURE(open_raw_pty(&pty));

	Spawn r;
	r.argv0 = "bsd2dos";
	r.stdout_fd = pty.slave;
	Child child = start(r);
	close(pty.slave);

	ASSERT_EQ(write(child.in, "one\n", 4), 4);
	EXPECT_BYTES(read_upto(pty.master, 5, 10000), "one\r\n");

	const Outcome o = finish(child, "");
	close(pty.master);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 0);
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

	Spawn r;
	r.argv0 = "bsd2dos";
	r.args = {path("fifo"), pty.slave_name};
	Child child = start(r);
	const int fifo = open(path("fifo").c_str(), O_WRONLY);
	ASSERT_GE(fifo, 0);
	ASSERT_EQ(write(fifo, "one\n", 4), 4);
	EXPECT_BYTES(read_upto(pty.master, 5, 10000), "one\r\n");

	close(fifo);
	const Outcome o = finish(child, "");
	close(pty.slave);
	close(pty.master);
	expect_outcome(o, "", "", 0);
}

} // namespace
