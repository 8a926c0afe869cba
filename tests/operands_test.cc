// SPDX-License-Identifier: BSD-2-Clause
// Operands: which file each names, in which order they are bound, what a
// created output looks like, and what they leave open.

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "outcome.h"
#include "spawn.h"
#include "usage.h"

namespace {

using ::PrintTo;

class Operands : public InTempDir {
protected:
	void SetUp() override
	{
		InTempDir::SetUp();
		write_file("in", "one\ntwo\n");
	}
	Outcome bsd2dos(std::vector<std::string> args, std::string input = "")
	{
		Spawn r{.argv0 = "bsd2dos",
			.args = std::move(args),
			.input = std::move(input)};
		return run_here(r);
	}
};

TEST_F(Operands, InputAndOutputOperands)
{
	EXPECT_OUTCOME(bsd2dos({"in"}, "stdin\n"), "one\r\ntwo\r\n", "", 0);

	write_file("out",
		   std::string(10000, 'x')); // truncated, not overwritten
	EXPECT_OUTCOME(bsd2dos({"in", "out"}, "stdin\n"), "", "", 0);
	EXPECT_BYTES(read_file("out"), "one\r\ntwo\r\n");
}

TEST_F(Operands, OperandsThatLookLikeOptions)
{
	// A letter after the first operand is the output's name.
	EXPECT_OUTCOME(bsd2dos({"in", "-m"}), "", "", 0);
	EXPECT_BYTES(read_file("-m"), "one\r\ntwo\r\n");

	// "--" ends the options, so "-x" names the input.
	write_file("-x", "dash x\n");
	EXPECT_OUTCOME(bsd2dos({"--", "-x"}), "dash x\r\n", "", 0);

	// A lone "-" names a file called "-", not the standard input.
	write_file("-", "dash\n");
	EXPECT_OUTCOME(bsd2dos({"-"}, "stdin\n"), "dash\r\n", "", 0);
	EXPECT_OUTCOME(bsd2dos({"in", "-"}, "stdin\n"), "", "", 0);
	EXPECT_BYTES(read_file("-"), "one\r\ntwo\r\n");
}

TEST_F(Operands, ThreeOperandsTouchNoFile)
{
	write_file("a", "keep a\n");
	EXPECT_OUTCOME(bsd2dos({"in", "a", "c"}), "", usage_text, 1);
	EXPECT_BYTES(read_file("a"), "keep a\n");
	EXPECT_FALSE(exists("c"));
}

// The conversion name is matched after the operands are bound: a bad
// operand is reported rather than the usage text, and a good output file
// has been created by the time the name turns out to match nothing.
TEST_F(Operands, OperandsAreBoundBeforeTheNameIsMatched)
{
	Spawn r{.argv0 = "lnfix", .args = {"missing"}};
	EXPECT_OUTCOME(run_here(r), "",
		       diagnostic("lnfix", "missing", "ENOENT"), 1);

	r.args = {"in", "out"};
	EXPECT_OUTCOME(run_here(r), "", usage_text, 1);
	EXPECT_BYTES(read_file("out"), "");
}

// The output is bound first: it exists even when the input then fails.
TEST_F(Operands, OutputIsCreatedBeforeTheInputIsOpened)
{
	EXPECT_OUTCOME(bsd2dos({"missing", "out"}), "",
		       diagnostic("bsd2dos", "missing", "ENOENT"), 1);
	if (!exists("out"))
		ADD_CASE_FAILURE("no file out: the input was opened first, "
				 "and its failure ended the run before the "
				 "output was created");
}

// Binding an operand leaves no descriptor open beside the three standard
// ones: with room for only one more, both operands still open in turn.
TEST_F(Operands, OperandsLeaveNoDescriptorOpen)
{
	Spawn r{.argv0 = "bsd2dos", .args = {"in", "out"}, .open_files = 4};
	EXPECT_OUTCOME(run_here(r), "", "", 0);
	EXPECT_BYTES(read_file("out"), "one\r\ntwo\r\n");
}

// A closed standard stream is no obstacle when the operand re-binds it.
TEST_F(Operands, OperandsReplaceClosedStreams)
{
	Spawn r{.argv0 = "bsd2dos",
		.args = {"in", "out"},
		.close_stdin = true,
		.close_stdout = true};
	EXPECT_OUTCOME(run_here(r), "", "", 0);
	EXPECT_BYTES(read_file("out"), "one\r\ntwo\r\n");
}

// A new output file is made as the shell's > makes one: mode 0666, less
// what the file creation mask takes away.
struct MaskRow {
	const char *name;
	int mask;
	mode_t mode;
};

const MaskRow mask_rows[] = {
    {"umask_000", 0000, 0666},
    {"umask_022", 0022, 0644},
    {"umask_077", 0077, 0600},
};

class CreatedOutput : public Operands,
		      public testing::WithParamInterface<MaskRow> {};

TEST_P(CreatedOutput, TakesTheMask)
{
	const MaskRow &c = GetParam();
	Spawn r{.argv0 = "bsd2dos", .args = {"in", "new"}, .umask = c.mask};
	EXPECT_OUTCOME(run_here(r), "", "", 0);
	struct stat sb {};
	ASSERT_EQ(stat(path("new").c_str(), &sb), 0);
	EXPECT_EQ(Mode{sb.st_mode & 07777}, Mode{c.mode}) << current_case();
	EXPECT_BYTES(read_file("new"), "one\r\ntwo\r\n");
}

INSTANTIATE_TEST_SUITE_P(Operands, CreatedOutput, testing::ValuesIn(mask_rows),
			 RowName());

} // namespace
