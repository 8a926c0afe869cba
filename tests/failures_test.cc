// SPDX-License-Identifier: BSD-2-Clause
// Every failure that files, devices and pipes can provoke, on the way in
// and out: each is one diagnostic naming the file (or the stream no operand
// replaced), in the system's words for the error, and status 1.  A failed
// write ends the conversion, so that an output that will never take another
// byte stops even an endless input.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "model.h"
#include "outcome.h"
#include "process.h"
#include "spawn.h"

namespace {

using ::PrintTo;

// What a row's run starts with, in words: each standard stream open as
// the row gives it, or closed.
enum Stdin { stdin_open, stdin_closed };
enum Stdout { stdout_open, stdout_closed };
// Where a row's output goes, and what SIGPIPE does to it.
enum Output { to_a_pipe, to_a_fifo };
enum Sigpipe { sigpipe_default, sigpipe_ignored };

class Failures : public InTempDir {
protected:
	void SetUp() override
	{
		InTempDir::SetUp();
		write_file("in", "one\ntwo\n");
		ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
	}
};

struct NamedFailure {
	const char *name;
	std::vector<std::string> args;
	const char *named; // the file the diagnostic names
	const char *error; // and the error it gives the library's text for
};

// clang-format off
const NamedFailure named_failures[] = {
	// name                     operands                 named          error
	{"missing_input",           {"missing"},             "missing",     "ENOENT"},
	{"output_in_no_dir",        {"in", "nodir/out"},     "nodir/out",   "ENOENT"},
	{"both_missing",            {"missing", "nodir/out"},"nodir/out",   "ENOENT"},
	{"directory_output",        {"in", "dir"},           "dir",         "EISDIR"},
	{"directory_input",         {"dir"},                 "dir",         "EISDIR"},
	{"directory_input_to_file", {"dir", "out"},          "dir",         "EISDIR"},
	// the input's failure is reported before the output's
	{"directory_input_to_full", {"dir", "/dev/full"},    "dir",         "EISDIR"},
	// a short output fails only when it is written out on close, a long
	// one while the filter runs
	{"full_on_close",           {"in", "/dev/full"},     "/dev/full",   "ENOSPC"},
	{"full_while_converting",   {"big", "/dev/full"},    "/dev/full",   "ENOSPC"},
};
// clang-format on

class NamedFailures : public Failures,
		      public testing::WithParamInterface<NamedFailure> {};

TEST_P(NamedFailures, AreReportedByName)
{
	const NamedFailure &c = GetParam();
	if (c.args[0] == "big")
		write_file("big", std::string(1 << 20, '\n'));
	Spawn r{.argv0 = "bsd2dos", .args = c.args, .input = "stdin\n"};
	EXPECT_OUTCOME(run_here(r), "", diagnostic("bsd2dos", c.named, c.error),
		       1);
}

INSTANTIATE_TEST_SUITE_P(Failures, NamedFailures,
			 testing::ValuesIn(named_failures), RowName());

// Streams that were never re-bound are called stdin and stdout.
struct InheritedFailure {
	const char *name;
	std::vector<std::string> args;
	const char *stdin_file;  // stdin opened on this, "" a pipe, "." the
				 // test's directory
	const char *stdout_file; // stdout opened on this, "" a pipe
	Stdin in;
	Stdout out;
	std::string input;
	const char *named; // as the diagnostic names the stream
	const char *error;
};

// clang-format off
const InheritedFailure inherited_failures[] = {
	// name                             args     < file > file     stdin         stdout         input  named     error
	{"stdout_on_dev_full",              {},      "",  "/dev/full", stdin_open,   stdout_open,   "x\n", "stdout", "ENOSPC"},
	{"stdout_closed",                   {},      "",  "",          stdin_open,   stdout_closed, "x\n", "stdout", "EBADF"},
	{"stdout_closed_nothing_written",   {},      "",  "",          stdin_open,   stdout_closed, "",    "stdout", "EBADF"},
	{"stdin_closed",                    {},      "",  "",          stdin_closed, stdout_open,   "",    "stdin",  "EBADF"},
	{"stdin_a_directory",               {},      ".", "",          stdin_open,   stdout_open,   "",    "stdin",  "EISDIR"},
	// the input's failure comes first, also when stdout was never open:
	// its look at a closed stdout is no failure of its own
	{"stdin_a_directory_stdout_closed", {},      ".", "",          stdin_open,   stdout_closed, "",    "stdin",  "EISDIR"},
	{"named_directory_stdout_closed",   {"dir"}, "",  "",          stdin_open,   stdout_closed, "",    "dir",    "EISDIR"},
};
// clang-format on

class InheritedFailures : public Failures,
			  public testing::WithParamInterface<InheritedFailure> {
};

TEST_P(InheritedFailures, NameTheStream)
{
	const InheritedFailure &c = GetParam();
	Spawn r{.argv0 = "bsd2dos",
		.args = c.args,
		.input = c.input,
		.stdin_file =
		    std::string(c.stdin_file) == "." ? dir : c.stdin_file,
		.stdout_file = c.stdout_file,
		.close_stdin = c.in == stdin_closed,
		.close_stdout = c.out == stdout_closed};
	EXPECT_OUTCOME(run_here(r), "", diagnostic("bsd2dos", c.named, c.error),
		       1);
}

INSTANTIATE_TEST_SUITE_P(Failures, InheritedFailures,
			 testing::ValuesIn(inherited_failures), RowName());

// A non-blocking pipe that is full refuses writes for a while.  The first
// refused write ends the conversion and is reported; what reaches the
// reader is the converted input from its start up to there, with no hole
// where a refused buffer was dropped, and the rest of the input is left
// unread.
TEST_F(Failures, RefusedWriteEndsTheConversion)
{
	Spawn r{.argv0 = "bsd2dos", .stdout_nonblocking = true};
	Child child = start(r);
	// Feed the input before reading any output, so that the pipe fills
	// and a write of the program is refused.
	const std::string input = lines(1 << 20);
	size_t written = 0;
	while (written < input.size()) {
		pollfd pfd = {child.in, POLLOUT, 0};
		ASSERT_EQ(poll(&pfd, 1, run_deadline_ms), 1);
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
	EXPECT_STDERR_AND_STATUS(o, diagnostic("bsd2dos", "stdout", "EAGAIN"),
				 1);
}

// An output that will never take another byte ends the run at its first
// failed write, even when the input never ends; the failure is reported as
// every failed write is.
struct DeadOutput {
	const char *name;
	const char *argv0;
	std::vector<std::string> args;
	const char *stdin_file;
	const char *stdout_file;
	Stdout out;
	const char *named;
	const char *error;
};

// clang-format off
const DeadOutput dead_outputs[] = {
	// name                   argv0      args                        < file       > file       stdout         named        error
	{"zero_to_full",          "dos2bsd", {},                         "/dev/zero", "/dev/full", stdout_open,   "stdout",    "ENOSPC"},
	{"named_zero_to_full",    "dos2bsd", {"/dev/zero", "/dev/full"}, "",          "",          stdout_open,   "/dev/full", "ENOSPC"},
	{"zero_to_closed_stdout", "bsd2dos", {"/dev/zero"},              "",          "",          stdout_closed, "stdout",    "EBADF"},
};
// clang-format on

class DeadOutputs : public Failures,
		    public testing::WithParamInterface<DeadOutput> {};

TEST_P(DeadOutputs, EndTheRun)
{
	const DeadOutput &c = GetParam();
	Spawn r{.argv0 = c.argv0,
		.args = c.args,
		.stdin_file = c.stdin_file,
		.stdout_file = c.stdout_file,
		.close_stdout = c.out == stdout_closed};
	const Outcome o = run_here(r);
	EXPECT_OUTCOME(o, "", diagnostic(c.argv0, c.named, c.error), 1);
}

INSTANTIATE_TEST_SUITE_P(Failures, DeadOutputs, testing::ValuesIn(dead_outputs),
			 RowName());

// An input that stays open, as tail -f keeps it, and has given more than a
// buffer: the run does not wait for the rest.
TEST_F(Failures, DeadOutputEndsARunWhoseInputStaysOpen)
{
	int feed[2];
	ASSERT_EQ(pipe(feed), 0);
	const std::string some = lines(65536);
	Spawn r{.argv0 = "dos2bsd",
		.stdin_fd = feed[0],
		.stdout_file = "/dev/full"};
	Child child = start(r);
	close(feed[0]);
	// As much as the pipe holds: many buffers' worth, and no end.
	EXPECT_EQ(write(feed[1], some.data(), some.size()),
		  static_cast<ssize_t>(some.size()));
	const Outcome o = finish(child, "");
	close(feed[1]);
	EXPECT_OUTCOME(o, "", diagnostic("dos2bsd", "stdout", "ENOSPC"), 1);
}

// A FIFO named as the output is opened for writing alone, as the shell's >
// opens it: the run waits there for a reader, however late it comes, and
// delivers everything to it.
TEST_F(Failures, FifoAsOutputWaitsForItsReader)
{
	ASSERT_EQ(mkfifo(path("p").c_str(), 0644), 0);
	Spawn r{.argv0 = "bsd2dos", .args = {"in", "p"}, .cwd = dir};
	Child child = start(r);
	// Wait until the program itself is asleep, in its open of the FIFO,
	// however long the machine takes to get it there.
	EXPECT_TRUE(wait_until(
	    [&] { return asleep_with(child.pid, "exe", program_path()); },
	    run_deadline_ms))
	    << "the program never came to wait for a reader";
	int status = 0;
	EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0)
	    << "the run ended before a reader came";
	const int reader = open(path("p").c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(reader, 0) << strerror(errno);
	const std::string want = model("bsd2dos", "one\ntwo\n");
	EXPECT_BYTES(read_upto(reader, want.size() + 1, run_deadline_ms), want);
	close(reader);
	const Outcome o = finish(child, "");
	EXPECT_OUTCOME(o, "", "", 0);
}

// A reader that goes away ends the conversion even of an endless input:
// with SIGPIPE ignored, as a parent may leave it, reported as any failed
// write is; with SIGPIPE at its default the signal ends the run, without a
// word.  The program is never a reader of its own output, so this holds
// for a FIFO it opened as for a pipe it was given.
struct GoneReader {
	const char *name;
	const char *filter;
	Output output; // to a FIFO named "p", or to a pipe on stdout
	Sigpipe sigpipe;
};

// clang-format off
const GoneReader gone_readers[] = {
	// name                     filter     output     SIGPIPE
	{"bsd2dos_sigpipe_ignored", "bsd2dos", to_a_pipe, sigpipe_ignored},
	{"bsd2dos_sigpipe_default", "bsd2dos", to_a_pipe, sigpipe_default},
	{"dos2bsd_sigpipe_ignored", "dos2bsd", to_a_pipe, sigpipe_ignored},
	{"dos2bsd_sigpipe_default", "dos2bsd", to_a_pipe, sigpipe_default},
	{"bsd2mac_sigpipe_ignored", "bsd2mac", to_a_pipe, sigpipe_ignored},
	{"bsd2mac_sigpipe_default", "bsd2mac", to_a_pipe, sigpipe_default},
	{"mac2bsd_sigpipe_ignored", "mac2bsd", to_a_pipe, sigpipe_ignored},
	{"mac2bsd_sigpipe_default", "mac2bsd", to_a_pipe, sigpipe_default},
	{"fifo_sigpipe_ignored",    "bsd2dos", to_a_fifo, sigpipe_ignored},
	{"fifo_sigpipe_default",    "bsd2dos", to_a_fifo, sigpipe_default},
};
// clang-format on

class GoneReaders : public Failures,
		    public testing::WithParamInterface<GoneReader> {};

TEST_P(GoneReaders, EndTheRun)
{
	const GoneReader &c = GetParam();
	Spawn r{.argv0 = c.filter,
		.args = {"/dev/zero"},
		.ignore_sigpipe = c.sigpipe == sigpipe_ignored};
	Outcome o;
	if (c.output == to_a_fifo) {
		ASSERT_EQ(mkfifo(path("p").c_str(), 0644), 0);
		r.args.emplace_back("p");
		r.cwd = dir;
		Child writer = start(r);
		const int early =
		    open(path("p").c_str(), O_RDONLY | O_NONBLOCK);
		ASSERT_GE(early, 0) << strerror(errno);
		EXPECT_FALSE(read_upto(early, 1, run_deadline_ms).empty());
		close(early);
		o = finish(writer, "");
	} else {
		Child child = start(r);
		close(child.out);
		child.out = -1;
		o = finish(child, "");
	}
	if (c.sigpipe == sigpipe_ignored)
		EXPECT_OUTCOME(
		    o, "",
		    diagnostic(c.filter, c.output == to_a_fifo ? "p" : "stdout",
			       "EPIPE"),
		    1);
	else
		EXPECT_OUTCOME(o, "", "", 128 + SIGPIPE);
}

INSTANTIATE_TEST_SUITE_P(Failures, GoneReaders, testing::ValuesIn(gone_readers),
			 RowName());

// The input a pipe, holding bytes not yet converted when the reader goes:
// the diagnostic still names the failed write's error, whatever closing the
// input does with those bytes.  A program that loses that errno fails this
// only against musl, where closing the input changes errno; against glibc
// the errno happens to survive, so the musl workflow is what catches it.
TEST_F(Failures, GoneReaderWithInputLeftInThePipe)
{
	Spawn r{.argv0 = "bsd2dos", .ignore_sigpipe = true};
	Child child = start(r);
	close(child.out);
	child.out = -1;
	const Outcome o = finish(child, std::string(1 << 20, '\n'));
	EXPECT_OUTCOME(o, "", diagnostic("bsd2dos", "stdout", "EPIPE"), 1);
}

} // namespace
