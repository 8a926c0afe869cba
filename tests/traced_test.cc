// SPDX-License-Identifier: BSD-2-Clause
// Failures that ordinary files cannot provoke: a read or a write that fails
// part-way, a close that fails, a look at an open file that fails.  strace's
// fault injection makes one chosen system call of the real program fail;
// which call to choose is read off a first traced run of the very same
// command.

#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "libc.h"
#include "model.h"
#include "outcome.h"
#include "spawn.h"
#include "strace.h"

namespace {

using ::PrintTo;

// When a failed call ends the run.  at_once: it fails before the
// conversion, and the failure ends the run there: nothing is written, an
// existing output keeps its content, and the next thing the program does is
// write the diagnostic.  later: part-way or at the end.
enum Ends { later, at_once };

struct FailingCall {
	const char *name;
	std::vector<std::string> args; // empty: stdin and stdout are pipes
	const char *call;
	int fd;
	int nth; // 0: the last such call
	const char *error;
	const char *named; // the stream the diagnostic names
	Ends ends;
};

// The numbers of the reads, writes and closes are the C library's (how it
// buffers a stream); those of the other calls are the program's own order
// of calls, and each row that counts on it says so.  Should a change of
// that order move such a call, the row's at_once check fails loudly rather
// than the row failing another call unnoticed.
// clang-format off
const FailingCall failing_calls[] = {
	// name                        args          call         fd nth error     named     ends
	{"read_fails_part_way",        {"in", "out"}, "read",      0, 2, "EIO",    "in",     later},
	{"stdin_read_fails_part_way",  {},            "read",      0, 2, "EIO",    "stdin",  later},
	{"write_fails_part_way",       {"in", "out"}, "write",     1, 1, "ENOSPC", "out",    later},
	{"stdout_write_fails",         {},            "write",     1, 1, "EIO",    "stdout", later},
	{"input_close_fails",          {"in", "out"}, "close",     0, 0, "EIO",    "in",     later},
	{"stdin_close_fails",          {},            "close",     0, 0, "EBADF",  "stdin",  later},
	{"output_close_fails",         {"in", "out"}, "close",     1, 0, "ENOSPC", "out",    later},
	{"stdout_close_fails",         {"in"},        "close",     1, 0, "EDQUOT", "stdout", later},
	// an input that opens but fails at its first read, as a directory or
	// a failing device does: the output is emptied only once the input
	// has given a byte or its end
	{"first_read_fails",           {"in", "out"}, "read",      0, 1, "EIO",    "in",     at_once},
	// binding the output: fd 3 is the output just opened, the lowest
	// free descriptor, before it is moved onto stdout
	{"output_dup2_fails",          {"in", "out"}, "dup2",      3, 1, "EMFILE", "out",    at_once},
	// emptying the output once the input has given its first byte
	{"output_truncation_fails",    {"in", "out"}, "ftruncate", 1, 1, "EIO",    "out",    at_once},
	// the look at what was opened, before anything is written.  Named
	// operands are looked at by name first (stat, on no descriptor), so
	// the first fstat of each stream is the look at the open file; an
	// inherited stream is looked at twice, so nth 2 skips the first look.
	{"input_look_fails",           {"in", "out"}, "fstat",     0, 1, "EIO",    "in",     at_once},
	{"output_look_fails",          {"in", "out"}, "fstat",     1, 1, "EIO",    "out",    at_once},
	{"stdin_look_fails",           {},            "fstat",     0, 2, "EIO",    "stdin",  at_once},
	{"stdout_look_fails",          {},            "fstat",     1, 2, "EIO",    "stdout", at_once},
};
// clang-format on

class FailingCalls : public Traced,
		     public testing::WithParamInterface<FailingCall> {};

// The call strace made fail, and the one the program made after it, in the
// log of a run traced with -o.
std::pair<std::string, Call> injected_and_next(const std::string &log)
{
	const std::vector<Call> calls = parse_trace(log);
	for (size_t i = 0; i < calls.size(); i++)
		if (calls[i].line.find("(INJECTED)") != std::string::npos)
			return {calls[i].line,
				i + 1 < calls.size()
				    ? calls[i + 1]
				    : Call{"(none)", -1, 0, "(none)"}};
	return {"(none)", {"(none)", -1, 0, "(none)"}};
}

// Every failure is one diagnostic naming the stream it happened on, in the
// system's words for the error, and status 1.
TEST_P(FailingCalls, AreReportedByName)
{
	REQUIRE_STRACE();
	const FailingCall &c = GetParam();
	const std::string input = lines(5 * 4096);
	write_file("in", input);
	Spawn r = by_link("bsd2dos", c.args);
	r.input = input;
	const Found found = nth_call(trace(r, c.call), c.call, c.fd, c.nth);
	const std::string old = "old\r\ncontent\n";
	write_file("out", old);
	// The writes show what came after the failed call; the failing call
	// is traced too, for strace to count it.
	std::string traced = "trace=write,writev";
	if (!is_kind(c.call, "write"))
		for (const std::string &name : calls_of(c.call))
			traced += "," + name;
	under_strace(r, {"-o", path("injected.log"), "-e", traced, "-e",
			 inject(found, c.error)});
	const Outcome o = run_here(r);
	if (c.ends == at_once) {
		const auto [failed, next] =
		    injected_and_next(read_file("injected.log"));
		if (!is_kind(next.name, "write") || next.fd != 2)
			ADD_CASE_FAILURE(
			    "the run went on after the call made to fail (" +
			    std::string(c.call) + " number " +
			    std::to_string(c.nth) + " on fd " +
			    std::to_string(c.fd) +
			    "): most likely the program no longer checks "
			    "that call's result.  Or, if it still stops "
			    "there, the program's order of calls has "
			    "changed and that number names another call "
			    "now: count this row's call again.\nThe call "
			    "made to fail:\n\t" +
			    failed + "\nThe next call:\n\t" + next.line);
	}
	EXPECT_STDERR_AND_STATUS(o, diagnostic("bsd2dos", c.named, c.error), 1);
	if (c.ends == at_once) {
		EXPECT_BYTES(o.out, "");
		EXPECT_BYTES(read_file("out"), old);
	}
}

INSTANTIATE_TEST_SUITE_P(Traced, FailingCalls, testing::ValuesIn(failing_calls),
			 RowName());

// A failed read ends the conversion as the end of input would, and what
// was converted before it still reaches the output file.
TEST_F(Traced, ReadFailureKeepsWhatCameBefore)
{
	REQUIRE_STRACE();
	const std::string input = lines(4 * 4096);
	write_file("in", input);
	Spawn r = by_link("bsd2dos", {"in", "out"});
	const std::vector<Call> calls = trace(r, "read");
	const Found second = nth_call(calls, "read", 0, 2);
	const auto first_read =
	    static_cast<size_t>(nth_call(calls, "read", 0, 1).call.result);
	ASSERT_GT(first_read, 0U);
	ASSERT_LT(first_read, input.size());

	under_strace(r, {"-o", "/dev/null", "-e", inject(second, "EIO")});
	EXPECT_OUTCOME(run_here(r), "", diagnostic("bsd2dos", "in", "EIO"), 1);
	EXPECT_BYTES(read_file("out"),
		     model("bsd2dos", input.substr(0, first_read)));
}

// A failed write ends the conversion: what reaches the output is the
// converted input up to the last write that went through, with nothing
// after a gap, and the rest of the input is left unread.
TEST_F(Traced, WriteFailureEndsTheConversion)
{
	REQUIRE_STRACE();
	const std::string input = lines(1 << 20);
	const std::string converted = model("bsd2dos", input);
	Spawn r = by_link("bsd2dos", {});
	r.stdout_file = path("out");
	r.input = input;
	const std::vector<Call> calls = trace(r, "write");
	const Found first = nth_call(calls, "write", 1, 1);
	const Found second = nth_call(calls, "write", 1, 2);
	ASSERT_GT(first.call.result, 0);

	under_strace(r, {"-o", "/dev/null", "-e", inject(second, "ENOSPC")});
	const Outcome o = run_here(r);
	EXPECT_OUTCOME(o, "", diagnostic("bsd2dos", "stdout", "ENOSPC"), 1);
	EXPECT_INPUT_LEFT(o);
	EXPECT_BYTES(
	    read_file("out"),
	    converted.substr(0, static_cast<size_t>(first.call.result)));
}

// bsd2dos writes two bytes for a LF.  When the CR is the byte whose write
// sends the full buffer out and that write fails, the run ends there: the
// LF is not written after it, nor anything else.  Where that byte falls is
// the C library's: one that writes the full buffer and then stores the byte
// (glibc) sends it out at the first byte past the first write, one that
// writes the buffer and the byte together (musl) at the last byte of the
// first write.  One row each; each passes on either library, and the one
// that matches it fails should the run go on after the CR.
struct CrAtTheBufferEnd {
	const char *name;
	int from_end; // where the CR stands, from the first write's length
};
const CrAtTheBufferEnd cr_rows[] = {
    {"cr_after_a_full_buffer", 0},
    {"cr_last_of_the_buffer", -1},
};

class FailedCrWrite : public Traced,
		      public testing::WithParamInterface<CrAtTheBufferEnd> {};

TEST_P(FailedCrWrite, EndsTheRun)
{
	REQUIRE_STRACE();
	Spawn probe = by_link("bsd2dos", {});
	probe.input = std::string(65536, 'x');
	const Found first = nth_call(trace(probe, "write"), "write", 1, 1);
	ASSERT_GT(first.call.result, 1);

	const auto before_cr =
	    static_cast<size_t>(first.call.result + GetParam().from_end);
	const std::string input =
	    std::string(before_cr, 'x') + "\n" + lines(1 << 20);
	Spawn r = by_link("bsd2dos", {});
	r.input = input;
	const Found failing = nth_call(trace(r, "write"), "write", 1, 1);
	under_strace(r, {"-o", "/dev/null", "-e", inject(failing, "EIO")});
	const Outcome o = run_here(r);
	EXPECT_OUTCOME(o, "", diagnostic("bsd2dos", "stdout", "EIO"), 1);
	EXPECT_INPUT_LEFT(o);
}

INSTANTIATE_TEST_SUITE_P(Traced, FailedCrWrite, testing::ValuesIn(cr_rows),
			 RowName());

// A failed write ends the conversion before anything more is read, so two
// failures come together only when the input fails after the output, as
// its close does: the input is the one reported, as it always comes first.
TEST_F(Traced, InputFailureIsReportedBeforeOutputFailure)
{
	REQUIRE_STRACE();
	write_file("in", lines(6 * 4096));
	Spawn r = by_link("mac2bsd", {"in", "out"});
	const std::vector<Call> calls = trace(r, "write,close");
	const Found write = nth_call(calls, "write", 1, 1);
	const Found close = nth_call(calls, "close", 0, 0);

	under_strace(r, {"-o", "/dev/null", "-e", inject(write, "ENOSPC"), "-e",
			 inject(close, "EIO")});
	EXPECT_OUTCOME(run_here(r), "", diagnostic("mac2bsd", "in", "EIO"), 1);
}

// A named output file is written in whole buffers, as a redirected one is,
// not line by line: the library gives a stream on a file that is no
// terminal full buffering, whether the file came by name or by the shell.
TEST_F(Traced, NamedOutputIsBufferedAsARedirectedOne)
{
	REQUIRE_STRACE();
	const std::string input = lines(64 * 1024);
	write_file("in", input);
	const auto writes = [this](Spawn r) {
		int count = 0;
		for (const Call &c : trace(r, "write"))
			count += is_kind(c.name, "write") && c.fd == 1 ? 1 : 0;
		return count;
	};
	Spawn named = by_link("bsd2dos", {"in", "out"});
	Spawn redirected = by_link("bsd2dos", {});
	redirected.stdin_file = path("in");
	redirected.stdout_file = path("out2");
	const int by_name = writes(named);
	const int by_shell = writes(redirected);
	EXPECT_BYTES(read_file("out"), model("bsd2dos", input));
	EXPECT_BYTES(read_file("out2"), model("bsd2dos", input));
	EXPECT_EQ(by_name, by_shell);
	// Writes of a kilobyte or so each (the smallest buffer of the
	// libraries at hand), where a line-buffered stream would make one a
	// line, some 30 bytes here.
	EXPECT_LE(static_cast<size_t>(by_name),
		  model("bsd2dos", input).size() / 512);
	EXPECT_GT(by_name, 0);
}

} // namespace
