// SPDX-License-Identifier: BSD-2-Clause
// Which conversion runs: the invocation name, the option letters, and the
// usage text on every road that leads to it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libc.h"
#include "spawn.h"
#include "usage.h"

namespace {

// One input that every conversion turns into something different.
const std::string sample = "a\nb\r\nc\rd";
const std::string as_bsd2dos = "a\r\nb\r\r\nc\rd";
const std::string as_dos2bsd = "a\nb\ncd";
const std::string as_bsd2mac = "a\rb\r\rc\rd";
const std::string as_mac2bsd = "a\nb\n\nc\nd";

struct SelectCase {
	const char *argv0;
	std::vector<std::string> args;
	std::string out;
};

// clang-format off
const SelectCase select_cases[] = {
	// argv0                        args               output
	{"bsd2dos",                     {},                as_bsd2dos},
	{"dos2bsd",                     {},                as_dos2bsd},
	{"bsd2mac",                     {},                as_bsd2mac},
	{"mac2bsd",                     {},                as_mac2bsd},
	{"lnfix",                       {"-D"},            as_bsd2dos},
	{"lnfix",                       {"-d"},            as_dos2bsd},
	{"lnfix",                       {"-M"},            as_bsd2mac},
	{"lnfix",                       {"-m"},            as_mac2bsd},
	{"/usr/local/bin/dos2bsd",      {},                as_dos2bsd},
	{"./bsd2mac",                   {},                as_bsd2mac},
	{"/opt/x/lnfix",                {"-m"},            as_mac2bsd},
	// a letter wins over the invocation name, the last letter over all
	{"bsd2dos",                     {"-m"},            as_mac2bsd},
	{"lnfix",                       {"-D", "-M"},      as_bsd2mac},
	{"lnfix",                       {"-DM"},           as_bsd2mac},
	{"lnfix",                       {"-Md"},           as_dos2bsd},
	{"mac2bsd",                     {"-D", "-d"},      as_dos2bsd},
	{"dos2bsd",                     {"-dm", "-MD"},    as_bsd2dos},
	// "--" ends the options and is no operand
	{"bsd2dos",                     {"--"},            as_bsd2dos},
	{"lnfix",                       {"-m", "--"},      as_mac2bsd},
};
// clang-format on

TEST(Select, NameAndLettersPickTheConversion)
{
	for (const SelectCase &c : select_cases) {
		std::string line = c.argv0;
		for (const std::string &a : c.args)
			line += " " + a;
		SCOPED_TRACE(line);
		Spawn r;
		r.argv0 = c.argv0;
		r.args = c.args;
		r.input = sample;
		expect_outcome(run(r), c.out, "", 0);
	}
}

// The links in the build tree reach the program, which then knows its name.
TEST(Select, LinksBesideTheProgram)
{
	const struct {
		const char *link;
		std::string out;
	} links[] = {
	    {"bsd2dos", as_bsd2dos},
	    {"dos2bsd", as_dos2bsd},
	    {"bsd2mac", as_bsd2mac},
	    {"mac2bsd", as_mac2bsd},
	};
	for (const auto &l : links) {
		SCOPED_TRACE(l.link);
		Spawn r;
		r.program = program_dir() + "/" + l.link;
		r.argv0 = r.program;
		r.input = sample;
		expect_outcome(run(r), l.out, "", 0);
	}
}

struct UsageCase {
	const char *argv0;
	std::vector<std::string> args;
	const char *parser_name; // the name the option parser's message gives,
				 // or nullptr when the parser says nothing
	char letter = 'x';       // the letter its message names
};

// clang-format off
const UsageCase usage_cases[] = {
	// argv0                    args                    parser's message names
	{"lnfix",                   {},                     nullptr},
	{"/bin/lnfix",              {},                     nullptr},
	{"lnfix",                   {"--"},                 nullptr},
	{"BSD2DOS",                 {},                     nullptr},
	{"bsd2dos.sh",              {},                     nullptr},
	{"xbsd2dos",                {},                     nullptr},
	{"bsd2dos/",                {},                     nullptr},
	{"",                        {},                     nullptr},
	{"lnfix",                   {"-x"},                 "lnfix"},
	{"bsd2dos",                 {"-x"},                 "bsd2dos"},
	{"bsd2dos",                 {"-Dx"},                "bsd2dos"},
	{"bsd2dos",                 {"-D", "-x", "in"},     "bsd2dos"},
	// the parser names the program as every other message does
	{"/usr/local/bin/bsd2dos",  {"-x"},                 "bsd2dos"},
	{"./lnfix",                 {"-Dx"},                "lnfix"},
	// '+' is no option letter, whatever the option string holds to steer
	// the parser
	{"lnfix",                   {"-+"},                 "lnfix",    '+'},
	{"bsd2dos",                 {"-D+"},                "bsd2dos",  '+'},
};
// clang-format on

TEST(Usage, EveryCauseWritesTheTextAndFails)
{
	ASSERT_EQ(usage_text.size(), 360U);
	for (const UsageCase &c : usage_cases) {
		std::string line = c.argv0;
		for (const std::string &a : c.args)
			line += " " + a;
		SCOPED_TRACE("argv: '" + line + "'");
		Spawn r;
		r.argv0 = c.argv0;
		r.args = c.args;
		r.input = sample;
		// The wording is the C library's; the name in it, the
		// program's.
		std::string parser;
		if (c.parser_name != nullptr) {
			parser = libc_parser_message(c.parser_name, c.args);
			EXPECT_TRUE(parser.starts_with(
			    std::string(c.parser_name) + ": "))
			    << parser;
			EXPECT_NE(parser.find(c.letter), std::string::npos)
			    << parser;
		}
		expect_outcome(run(r), "", parser + usage_text, 1);
	}
}

TEST(Usage, EmptyArgumentVector)
{
	Spawn r;
	r.empty_argv = true;
	r.input = sample;
	const Outcome o = run(r);
	// The program has no name to put in front of anything here; all that
	// it writes is the usage text.
	expect_outcome(o, "", usage_text, 1);
}

} // namespace
