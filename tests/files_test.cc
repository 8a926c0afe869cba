// SPDX-License-Identifier: BSD-2-Clause
// Operands: binding them to the streams, and every failure on the way in
// and out, each reported once with the file's name and status 1.

#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libc.h"
#include "model.h"
#include "spawn.h"
#include "usage.h"

namespace {

class Files : public InTempDir {
protected:
	void SetUp() override
	{
		InTempDir::SetUp();
		write_file("in", "one\ntwo\n");
	}
	Outcome bsd2dos(std::vector<std::string> args, std::string input = "")
	{
		Spawn r;
		r.argv0 = "bsd2dos";
		r.args = std::move(args);
		r.input = std::move(input);
		return run_here(r);
	}
};

TEST_F(Files, InputAndOutputOperands)
{
	expect_outcome(bsd2dos({"in"}, "stdin\n"), "one\r\ntwo\r\n", "", 0);

	write_file("out",
		   std::string(10000, 'x')); // truncated, not overwritten
	expect_outcome(bsd2dos({"in", "out"}, "stdin\n"), "", "", 0);
	EXPECT_BYTES(read_file("out"), "one\r\ntwo\r\n");
}

TEST_F(Files, OperandsThatLookLikeOptions)
{
	// A letter after the first operand is the output's name.
	expect_outcome(bsd2dos({"in", "-m"}), "", "", 0);
	EXPECT_BYTES(read_file("-m"), "one\r\ntwo\r\n");

	// "--" ends the options, so "-x" names the input.
	write_file("-x", "dash x\n");
	expect_outcome(bsd2dos({"--", "-x"}), "dash x\r\n", "", 0);

	// A lone "-" names a file called "-", not the standard input.
	write_file("-", "dash\n");
	expect_outcome(bsd2dos({"-"}, "stdin\n"), "dash\r\n", "", 0);
	expect_outcome(bsd2dos({"in", "-"}, "stdin\n"), "", "", 0);
	EXPECT_BYTES(read_file("-"), "one\r\ntwo\r\n");
}

TEST_F(Files, ThreeOperandsTouchNoFile)
{
	write_file("a", "keep a\n");
	expect_outcome(bsd2dos({"in", "a", "c"}), "", usage_text, 1);
	EXPECT_BYTES(read_file("a"), "keep a\n");
	EXPECT_FALSE(exists("c"));
}

// The conversion name is matched after the operands are bound: a bad
// operand is reported rather than the usage text, and a good output file
// has been created by the time the name turns out to match nothing.
TEST_F(Files, OperandsAreBoundBeforeTheNameIsMatched)
{
	Spawn r;
	r.argv0 = "lnfix";
	r.args = {"missing"};
	expect_outcome(run_here(r), "",
		       "lnfix: missing: " + libc_text("ENOENT") + "\n", 1);

	r.args = {"in", "out"};
	expect_outcome(run_here(r), "", usage_text, 1);
	EXPECT_BYTES(read_file("out"), "");
}

struct FailCase {
	std::vector<std::string> args;
	const char *name;  // the file the diagnostic names
	const char *error; // and the error it gives the library's text for
};

TEST_F(Files, OpenReadWriteAndCloseFailures)
{
	ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
	write_file("big", std::string(1 << 20, '\n'));
	// clang-format off
	const FailCase cases[] = {
		// operands                     named             error
		{{"missing"},                   "missing",        "ENOENT"},
		{{"in", "nodir/out"},           "nodir/out",      "ENOENT"},
		{{"missing", "nodir/out"},      "nodir/out",      "ENOENT"},
		{{"in", "dir"},                 "dir",            "EISDIR"},
		{{"dir"},                       "dir",            "EISDIR"},
		{{"dir", "out"},                "dir",            "EISDIR"},
		// the input's failure is reported before the output's
		{{"dir", "/dev/full"},          "dir",            "EISDIR"},
		// a short output fails only when it is written out on close, a
		// long one while the filter runs
		{{"in", "/dev/full"},           "/dev/full",      "ENOSPC"},
		{{"big", "/dev/full"},          "/dev/full",      "ENOSPC"},
	};
	// clang-format on
	for (const FailCase &c : cases) {
		std::string line;
		for (const std::string &a : c.args)
			line += " " + a;
		SCOPED_TRACE("bsd2dos" + line);
		expect_outcome(bsd2dos(c.args, "stdin\n"), "",
			       "bsd2dos: " + std::string(c.name) + ": " +
				   libc_text(c.error) + "\n",
			       1);
	}
}

// A new output file is made as the shell's > makes one: mode 0666, less
// what the file creation mask takes away.
TEST_F(Files, CreatedOutputTakesTheMask)
{
	const struct {
		int mask;
		mode_t mode;
	} cases[] = {{0000, 0666}, {0022, 0644}, {0077, 0600}};
	for (const auto &c : cases) {
		SCOPED_TRACE("umask " + std::to_string(c.mask));
		Spawn r;
		r.argv0 = "bsd2dos";
		r.args = {"in", "new"};
		r.umask = c.mask;
		expect_outcome(run_here(r), "", "", 0);
		struct stat sb {};
		ASSERT_EQ(stat(path("new").c_str(), &sb), 0);
		EXPECT_EQ(sb.st_mode & 07777, c.mode);
		EXPECT_BYTES(read_file("new"), "one\r\ntwo\r\n");
		ASSERT_EQ(unlink(path("new").c_str()), 0);
	}
}

// Binding an operand leaves no descriptor open beside the three standard
// ones: with room for only one more, both operands still open in turn.
TEST_F(Files, OperandsLeaveNoDescriptorOpen)
{
	Spawn r;
	r.argv0 = "bsd2dos";
	r.args = {"in", "out"};
	r.open_files = 4;
	expect_outcome(run_here(r), "", "", 0);
	EXPECT_BYTES(read_file("out"), "one\r\ntwo\r\n");
}

// The output is bound first: it exists even when the input then fails.
TEST_F(Files, OutputIsCreatedBeforeTheInputIsOpened)
{
	expect_outcome(bsd2dos({"missing", "out"}), "",
		       "bsd2dos: missing: " + libc_text("ENOENT") + "\n", 1);
	EXPECT_TRUE(exists("out"));
}

struct InheritedCase {
	const char *what;
	Spawn run;
	const char *stream; // as the diagnostic names it
	const char *error;
};

// Streams that were never re-bound are called stdin and stdout.
TEST_F(Files, InheritedStreams)
{
	Spawn full_out;
	full_out.stdout_file = "/dev/full";
	full_out.input = "x\n";
	Spawn closed_out;
	closed_out.close_stdout = true;
	closed_out.input = "x\n";
	Spawn closed_out_no_input;
	closed_out_no_input.close_stdout = true;
	Spawn closed_in;
	closed_in.close_stdin = true;
	Spawn dir_in;
	dir_in.stdin_file = dir;

	const InheritedCase cases[] = {
	    {"stdout on /dev/full", full_out, "stdout", "ENOSPC"},
	    {"stdout closed", closed_out, "stdout", "EBADF"},
	    {"stdout closed, nothing written", closed_out_no_input, "stdout",
	     "EBADF"},
	    {"stdin closed", closed_in, "stdin", "EBADF"},
	    {"stdin a directory", dir_in, "stdin", "EISDIR"},
	};
	for (InheritedCase c : cases) {
		SCOPED_TRACE(c.what);
		c.run.argv0 = "bsd2dos";
		expect_outcome(run_here(c.run), "",
			       "bsd2dos: " + std::string(c.stream) + ": " +
				   libc_text(c.error) + "\n",
			       1);
	}
}

// A non-blocking pipe that is full refuses writes for a while.  The first
// refused write ends the conversion and is reported; what reaches the
// reader is the converted input from its start up to there, with no hole
// where a refused buffer was dropped, and the rest of the input is left
// unread.
TEST_F(Files, RefusedWriteEndsTheConversion)
{
	Spawn r;
	r.argv0 = "bsd2dos";
	r.stdout_nonblocking = true;
	Child child = start(r);
	// Feed the input before reading any output, so that the pipe fills
	// and a write of the program is refused.
	const std::string input = lines(1 << 20);
	size_t written = 0;
	while (written < input.size()) {
		pollfd pfd = {child.in, POLLOUT, 0};
		ASSERT_EQ(poll(&pfd, 1, 10000), 1);
		const ssize_t n = write(child.in, input.data() + written,
					input.size() - written);
		if (n < 0)
			break; // the program has stopped reading
		written += static_cast<size_t>(n);
	}
	const Outcome o = finish(child, "");
	EXPECT_LT(written, input.size());
	const std::string converted = model("bsd2dos", input);
	EXPECT_LT(o.out.size(), converted.size());
	EXPECT_BYTES(o.out, converted.substr(0, o.out.size()));
	EXPECT_EQ(o.err, "bsd2dos: stdout: " + libc_text("EAGAIN") + "\n");
	EXPECT_EQ(o.status, 1);
}

// A closed standard stream is no obstacle when the operand re-binds it.
TEST_F(Files, OperandsReplaceClosedStreams)
{
	Spawn r;
	r.argv0 = "bsd2dos";
	r.args = {"in", "out"};
	r.close_stdin = true;
	r.close_stdout = true;
	expect_outcome(run_here(r), "", "", 0);
	EXPECT_BYTES(read_file("out"), "one\r\ntwo\r\n");
}

// Converting a file onto itself would destroy it: refused, the file left
// as it was, however the two streams come to name it.
TEST_F(Files, SameFileIsRefused)
{
	const std::string content = "keep\nme\n";
	write_file("f", content);
	ASSERT_EQ(link(path("f").c_str(), path("hard").c_str()), 0);
	ASSERT_EQ(symlink("f", path("soft").c_str()), 0);

	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::string stdin_file, stdout_file;
		const char *name; // the output, as the diagnostic names it
	};
	const Case cases[] = {
	    {"f f", {"f", "f"}, "", "", "f"},
	    {"./f f", {"./f", "f"}, "", "", "f"},
	    {"f dir/../f", {"f", "dir/../f"}, "", "", "dir/../f"},
	    {"hard link", {"f", "hard"}, "", "", "hard"},
	    {"symlink", {"soft", "f"}, "", "", "f"},
	    {"f >> f", {"f"}, "", "f", "stdout"},
	    {"< f >> f", {}, "f", "f", "stdout"},
	    {"< f f", {"f", "f"}, "f", "", "f"},
	};
	ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Spawn r;
		r.argv0 = "bsd2dos";
		r.args = c.args;
		if (!c.stdin_file.empty())
			r.stdin_file = path(c.stdin_file);
		if (!c.stdout_file.empty()) {
			r.stdout_file = path(c.stdout_file);
			r.stdout_append = true;
		}
		expect_outcome(run_here(r), "",
			       "bsd2dos: " + std::string(c.name) +
				   ": input and output are the same file\n",
			       1);
		EXPECT_BYTES(read_file("f"), content);
	}
}

// Devices are no files to lose: the same one on both sides is fine.
TEST_F(Files, SameDeviceIsAllowed)
{
	Spawn r;
	r.argv0 = "lnfix";
	r.args = {"-D", "/dev/null", "/dev/null"};
	expect_outcome(run_here(r), "", "", 0);

	r.args = {"-D"};
	r.stdin_file = "/dev/null";
	r.stdout_file = "/dev/null";
	expect_outcome(run_here(r), "", "", 0);
}

} // namespace
