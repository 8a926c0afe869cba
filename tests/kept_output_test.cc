// SPDX-License-Identifier: BSD-2-Clause
// What a run leaves in an existing output file: every byte of it, when the
// run ends before the input has given anything; all of the new content and
// nothing of the old, once it goes ahead.

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "model.h"
#include "outcome.h"
#include "process.h"
#include "spawn.h"
#include "usage.h"

namespace {

using ::PrintTo;

const std::string kept = "every\r\nbyte\nof this\rmust stay\n";

class KeptOutput : public InTempDir {
protected:
	void SetUp() override
	{
		InTempDir::SetUp();
		write_file("in", "one\ntwo\n");
		write_file("keep", kept);
		ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
		ASSERT_EQ(link(path("keep").c_str(), path("hard").c_str()), 0);
	}
};

struct FailedRun {
	const char *name;
	std::vector<std::string> argv; // the command line, its name first
	std::string err;
};

// clang-format off
const FailedRun failed_runs[] = {
	// name                   command line                              stderr
	{"input_missing",         {"bsd2dos", "missing", "keep"},           diagnostic("bsd2dos", "missing", "ENOENT")},
	{"input_in_no_dir",       {"bsd2dos", "nodir/in", "keep"},          diagnostic("bsd2dos", "nodir/in", "ENOENT")},
	{"input_a_directory",     {"bsd2dos", "dir", "keep"},               diagnostic("bsd2dos", "dir", "EISDIR")},
	{"no_conversion",         {"lnfix", "in", "keep"},                  usage_text},
	{"unknown_name",          {"BSD2DOS", "in", "keep"},                usage_text},
	{"no_conversion_missing", {"lnfix", "missing", "keep"},             diagnostic("lnfix", "missing", "ENOENT")},
	{"three_operands",        {"bsd2dos", "in", "keep", "more"},        usage_text},
	{"keep_onto_itself",      {"bsd2dos", "keep", "keep"},              refusal("bsd2dos", "keep")},
	{"hard_link_onto_it",     {"bsd2dos", "hard", "keep"},              refusal("bsd2dos", "keep")},
	{"other_spelling",        {"dos2bsd", "./keep", "dir/../keep"},     refusal("dos2bsd", "dir/../keep")},
};
// clang-format on

class FailedRuns : public KeptOutput,
		   public testing::WithParamInterface<FailedRun> {};

// Every run that ends before the input has given anything leaves the output
// file byte for byte as it was.
TEST_P(FailedRuns, LeaveTheOutputAsItWas)
{
	const FailedRun &c = GetParam();
	EXPECT_OUTCOME(run_here({.argv0 = c.argv[0],
				 .args = {c.argv.begin() + 1, c.argv.end()}}),
		       "", c.err, 1);
	EXPECT_BYTES(read_file("keep"), kept);
}

INSTANTIATE_TEST_SUITE_P(KeptOutput, FailedRuns, testing::ValuesIn(failed_runs),
			 RowName());

// A run killed while it waits for its first byte, as when the user gives
// up on a pipe nobody writes to yet, has not emptied the output.
TEST_F(KeptOutput, RunKilledBeforeItsFirstByteKeepsTheOutput)
{
	int feed[2];
	ASSERT_EQ(pipe(feed), 0);
	Spawn r{.argv0 = "bsd2dos",
		.args = {"/dev/stdin", "keep"},
		.cwd = dir,
		.stdin_fd = feed[0]};
	Child child = start(r);
	close(feed[0]);
	// Wait until it is asleep with both operands bound: once the output
	// stands on fd 1, the one call left that can wait is the read of the
	// input, so it has opened the output and waits for its first byte.
	const bool waiting = wait_until(
	    [&] { return asleep_with(child.pid, "fd/1", path("keep")); },
	    run_deadline_ms);
	EXPECT_TRUE(waiting) << "the program never came to wait for input";
	kill(child.pid, SIGINT);
	const Outcome o = finish(child, "");
	close(feed[1]);
	EXPECT_OUTCOME(o, "", "", 128 + SIGINT);
	EXPECT_BYTES(read_file("keep"), kept);
}

class ReplacedOutput : public KeptOutput,
		       public testing::WithParamInterface<const char *> {};

// A run that goes ahead replaces all of the old content: a result shorter
// than what stood in the file leaves no tail of it behind.
TEST_P(ReplacedOutput, LeavesNoTailOfTheOldContent)
{
	const char *filter = GetParam();
	write_file("keep", std::string(10000, 'x'));
	EXPECT_OUTCOME(run_here({.argv0 = filter, .args = {"in", "keep"}}), "",
		       "", 0);
	EXPECT_BYTES(read_file("keep"), model(filter, "one\ntwo\n"));
}

INSTANTIATE_TEST_SUITE_P(KeptOutput, ReplacedOutput, testing::ValuesIn(filters),
			 RowName());

// The output that did not exist is created, and one that has no content to
// drop is written as it is.  An empty input leaves an empty file.
TEST_F(KeptOutput, NewDeviceAndEmptyResultOutputs)
{
	EXPECT_OUTCOME(run_here({.argv0 = "bsd2dos", .args = {"in", "new"}}),
		       "", "", 0);
	EXPECT_BYTES(read_file("new"), "one\r\ntwo\r\n");
	EXPECT_OUTCOME(
	    run_here({.argv0 = "bsd2dos", .args = {"in", "/dev/null"}}), "", "",
	    0);
	EXPECT_OUTCOME(
	    run_here({.argv0 = "bsd2dos", .args = {"/dev/null", "keep"}}), "",
	    "", 0);
	EXPECT_BYTES(read_file("keep"), "");
}

} // namespace
