// SPDX-License-Identifier: BSD-2-Clause
// The command a failure shows, pasted into bash, runs the program just as
// the test ran it: the same output, diagnostics and exit status.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "outcome.h"
#include "spawn.h"

namespace {

using ::PrintTo;

using namespace std::string_literals;

struct Pasted {
	const char *name;
	const char *argv0;
	std::vector<std::string> args;
	std::string input;
};

// clang-format off
const Pasted pasted[] = {
	// name                        argv0      args                     input
	{"line_ends_and_quotes",       "bsd2dos", {},                      "a\nb\r\n'c' \"d\"\t\\e %s %%\n"},
	{"every_kind_of_byte",         "mac2bsd", {},                      "\0\x01\x7f\x80\xff\r-"s},
	{"leading_dash",               "dos2bsd", {},                      "-n\r\n"},
	{"nothing",                    "bsd2mac", {},                      ""},
	{"under_another_name",         "BSD2DOS", {},                      "x\n"},
	{"missing_file_with_odd_name", "bsd2dos", {"no\xff file's\n"},     ""},
	{"option_and_operand",         "lnfix",   {"-M", "--", "-"},       "x\n"},
	// longer than printf is given: read from a file the failure keeps
	{"long_input",                 "bsd2dos", {},                      std::string(300, '\n')},
};
// clang-format on

class PastedCommand : public InTempDir,
		      public testing::WithParamInterface<Pasted> {};

TEST_P(PastedCommand, RunsAsTheTestRanIt)
{
	const Pasted &c = GetParam();
	const Spawn r{.argv0 = c.argv0, .args = c.args, .input = c.input};
	const Outcome direct = run_here(r);
	// The line a failure of this run shows, its long input kept here.
	const std::string line = pasteable(direct, dir);
	const std::string bash = find_in_path("bash");
	if (bash.empty())
		GTEST_SKIP() << "bash is not installed";
	const Outcome pasted_run =
	    run_here({.argv0 = "bash", .args = {"-c", line}, .program = bash});
	EXPECT_OUTCOME(pasted_run, direct.out, direct.err, direct.status);
}

INSTANTIATE_TEST_SUITE_P(Failure, PastedCommand, testing::ValuesIn(pasted),
			 RowName());

} // namespace
