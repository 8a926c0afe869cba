// SPDX-License-Identifier: BSD-2-Clause
// Which conversion runs: the invocation name, the option letters, and the
// usage text on every road that leads to it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libc.h"
#include "outcome.h"
#include "spawn.h"
#include "usage.h"

namespace {

using ::PrintTo;

// One input that every conversion turns into something different.
const std::string sample = "a\nb\r\nc\rd";
const std::string as_bsd2dos = "a\r\nb\r\r\nc\rd";
const std::string as_dos2bsd = "a\nb\ncd";
const std::string as_bsd2mac = "a\rb\r\rc\rd";
const std::string as_mac2bsd = "a\nb\n\nc\nd";

struct SelectRow {
	const char *name;
	const char *argv0;
	std::vector<std::string> args;
	std::string out;
};

// clang-format off
const SelectRow select_rows[] = {
	// name                    argv0                      args             output
	{"as_bsd2dos",             "bsd2dos",                 {},              as_bsd2dos},
	{"as_dos2bsd",             "dos2bsd",                 {},              as_dos2bsd},
	{"as_bsd2mac",             "bsd2mac",                 {},              as_bsd2mac},
	{"as_mac2bsd",             "mac2bsd",                 {},              as_mac2bsd},
	{"option_D",               "lnfix",                   {"-D"},          as_bsd2dos},
	{"option_d",               "lnfix",                   {"-d"},          as_dos2bsd},
	{"option_M",               "lnfix",                   {"-M"},          as_bsd2mac},
	{"option_m",               "lnfix",                   {"-m"},          as_mac2bsd},
	{"absolute_path",          "/usr/local/bin/dos2bsd",  {},              as_dos2bsd},
	{"relative_path",          "./bsd2mac",               {},              as_bsd2mac},
	{"path_and_option",        "/opt/x/lnfix",            {"-m"},          as_mac2bsd},
	// a letter wins over the invocation name, the last letter over all
	{"letter_over_name",       "bsd2dos",                 {"-m"},          as_mac2bsd},
	{"last_of_two_letters",    "lnfix",                   {"-D", "-M"},    as_bsd2mac},
	{"last_of_a_group",        "lnfix",                   {"-DM"},         as_bsd2mac},
	{"last_of_group_Md",       "lnfix",                   {"-Md"},         as_dos2bsd},
	{"last_letter_over_name",  "mac2bsd",                 {"-D", "-d"},    as_dos2bsd},
	{"last_of_two_groups",     "dos2bsd",                 {"-dm", "-MD"},  as_bsd2dos},
	// "--" ends the options and is no operand
	{"double_dash_alone",      "bsd2dos",                 {"--"},          as_bsd2dos},
	{"double_dash_after_m",    "lnfix",                   {"-m", "--"},    as_mac2bsd},
};
// clang-format on

class NameAndLetters : public testing::TestWithParam<SelectRow> {};

TEST_P(NameAndLetters, PickTheConversion)
{
	const SelectRow &c = GetParam();
	EXPECT_OUTCOME(run({.argv0 = c.argv0, .args = c.args, .input = sample}),
		       c.out, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Select, NameAndLetters, testing::ValuesIn(select_rows),
			 RowName());

// The links in the build tree reach the program, which then knows its name.
struct LinkRow {
	const char *name; // the link's
	std::string out;
};

const LinkRow link_rows[] = {
    {"bsd2dos", as_bsd2dos},
    {"dos2bsd", as_dos2bsd},
    {"bsd2mac", as_bsd2mac},
    {"mac2bsd", as_mac2bsd},
};

class Link : public testing::TestWithParam<LinkRow> {};

TEST_P(Link, BesideTheProgramRunsItsConversion)
{
	const LinkRow &c = GetParam();
	const std::string link = program_dir() + "/" + c.name;
	EXPECT_OUTCOME(run({.argv0 = link, .input = sample, .program = link}),
		       c.out, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Select, Link, testing::ValuesIn(link_rows), RowName());

struct UsageRow {
	const char *name;
	const char *argv0;
	std::vector<std::string> args;
	const char *parser_name; // the name the option parser's message gives,
				 // or nullptr when the parser says nothing
	char letter = 'x';       // the letter its message names
};

// clang-format off
const UsageRow usage_rows[] = {
	// name                  argv0                     args                  parser's message names
	{"lnfix_alone",          "lnfix",                  {},                   nullptr},
	{"lnfix_by_path",        "/bin/lnfix",             {},                   nullptr},
	{"lnfix_double_dash",    "lnfix",                  {"--"},               nullptr},
	{"upper_case_name",      "BSD2DOS",                {},                   nullptr},
	{"name_with_suffix",     "bsd2dos.sh",             {},                   nullptr},
	{"name_with_prefix",     "xbsd2dos",               {},                   nullptr},
	{"name_ending_in_slash", "bsd2dos/",               {},                   nullptr},
	{"empty_name",           "",                       {},                   nullptr},
	{"lnfix_unknown_letter", "lnfix",                  {"-x"},               "lnfix"},
	{"unknown_letter",       "bsd2dos",                {"-x"},               "bsd2dos"},
	{"unknown_in_a_group",   "bsd2dos",                {"-Dx"},              "bsd2dos"},
	{"unknown_before_operand","bsd2dos",               {"-D", "-x", "in"},   "bsd2dos"},
	// the parser names the program as every other message does
	{"unknown_by_path",      "/usr/local/bin/bsd2dos", {"-x"},               "bsd2dos"},
	{"unknown_group_by_path","./lnfix",                {"-Dx"},              "lnfix"},
	// '+' is no option letter, whatever the option string holds to steer
	// the parser
	{"plus_letter",          "lnfix",                  {"-+"},               "lnfix",    '+'},
	{"plus_in_a_group",      "bsd2dos",                {"-D+"},              "bsd2dos",  '+'},
};
// clang-format on

class Usage : public testing::TestWithParam<UsageRow> {};

TEST_P(Usage, WritesTheTextAndFails)
{
	const UsageRow &c = GetParam();
	Spawn r{.argv0 = c.argv0, .args = c.args, .input = sample};
	// The wording is the C library's; the name in it, the program's.
	std::string parser;
	if (c.parser_name != nullptr) {
		parser = libc_parser_message(c.parser_name, c.args);
		EXPECT_TRUE(
		    parser.starts_with(std::string(c.parser_name) + ": "))
		    << current_case() << ": " << parser;
		EXPECT_NE(parser.find(c.letter), std::string::npos)
		    << current_case() << ": " << parser;
	}
	EXPECT_OUTCOME(run(r), "", parser + usage_text, 1);
}

INSTANTIATE_TEST_SUITE_P(EveryCause, Usage, testing::ValuesIn(usage_rows),
			 RowName());

TEST(Usage, EmptyArgumentVector)
{
	Spawn r{.input = sample, .empty_argv = true};
	const Outcome o = run(r);
	// The program has no name to put in front of anything here; all that
	// it writes is the usage text.
	EXPECT_OUTCOME(o, "", usage_text, 1);
}

} // namespace
