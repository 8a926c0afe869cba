// SPDX-License-Identifier: BSD-2-Clause
// Failures that ordinary files cannot provoke: a read or a write that fails
// part-way, a close that fails.  strace's fault injection makes one chosen
// system call of the real program fail; which call to choose is read off a
// first traced run of the very same command.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "libc.h"
#include "model.h"
#include "spawn.h"

namespace {

// Why strace cannot be used here, or "" when it can.
std::string strace_unusable()
{
	static const std::string why = [] {
		const std::string strace = find_in_path("strace");
		if (strace.empty())
			return std::string("strace is not installed");
		Spawn probe;
		probe.program = strace;
		probe.argv0 = "strace";
		probe.args = {"-o", "/dev/null", "--", "/bin/true"};
		const Outcome o = run(probe);
		if (o.status != 0)
			return "strace cannot trace here (" + o.err + ")";
		return std::string();
	}();
	return why;
}

#define REQUIRE_STRACE()                                                       \
	do {                                                                   \
		if (const std::string why = strace_unusable(); !why.empty())   \
			GTEST_SKIP() << why;                                   \
	} while (0)

// One system call as a traced run saw it.
struct Call {
	std::string name;
	int fd;
	long result;
	std::string line; // as strace wrote it
};

// The system calls that make a kind of call.  A C library may read and
// write through the vector calls instead (musl's stdio does), asks what a
// descriptor is with one of several calls (glibc: newfstatat, musl: fstat,
// or statx or fstat64 elsewhere), and a 32-bit one truncates with
// ftruncate64.  strace takes each name whether or not the traced program's
// system has that call.
std::vector<std::string> calls_of(const std::string &kind)
{
	if (kind == "read" || kind == "write")
		return {kind, kind + "v"};
	if (kind == "fstat")
		return {"fstat", "fstat64", "newfstatat", "fstatat64", "statx"};
	if (kind == "ftruncate")
		return {"ftruncate", "ftruncate64"};
	return {kind};
}

bool is_kind(const std::string &name, const std::string &kind)
{
	const std::vector<std::string> names = calls_of(kind);
	return std::find(names.begin(), names.end(), name) != names.end();
}

// Runs the command under strace, tracing the given calls, and lists them.
class Traced : public InTempDir {
protected:
	// Strings in the arguments are shown up to `strings` bytes.  Each kind
	// in `calls` traces every call of that kind (see calls_of).
	std::vector<Call> trace(Spawn r, const std::string &calls,
				int strings = 0) const
	{
		const std::string log = path("strace.log");
		std::string names;
		for (size_t at = 0; at <= calls.size();) {
			size_t end = calls.find(',', at);
			if (end == std::string::npos)
				end = calls.size();
			for (const std::string &name :
			     calls_of(calls.substr(at, end - at)))
				names += (names.empty() ? "" : ",") + name;
			at = end + 1;
		}
		wrap(r, {"-o", log, "-s", std::to_string(strings), "-e",
			 "trace=" + names});
		run_here(r);
		std::vector<Call> seen;
		const std::string text = read_file("strace.log");
		for (size_t at = 0; at < text.size();) {
			const size_t end = text.find('\n', at);
			const std::string line = text.substr(at, end - at);
			at = end == std::string::npos ? text.size() : end + 1;
			const size_t paren = line.find('(');
			const size_t equals = line.rfind(" = ");
			if (paren == std::string::npos ||
			    equals == std::string::npos)
				continue;
			// A call whose first argument is no descriptor (a
			// path, AT_FDCWD) is on none: fd -1.
			const char first = line[paren + 1];
			seen.push_back({line.substr(0, paren),
					first >= '0' && first <= '9'
					    ? atoi(line.c_str() + paren + 1)
					    : -1,
					atol(line.c_str() + equals + 3), line});
		}
		return seen;
	}

	// Where the nth call of a kind on `fd` stands (counting from 1, or 0
	// for the last one): `call.name` is the call it was, `when` the number
	// strace's when= wants, its rank among the calls of that very name;
	// `position` its place in the trace.
	struct Found {
		int when = 0;
		size_t position = 0;
		Call call;
	};
	// The call at `position`, with its rank among the calls of its name.
	static Found at(const std::vector<Call> &calls, size_t position)
	{
		int when = 0;
		for (size_t i = 0; i <= position; i++)
			when += calls[i].name == calls[position].name ? 1 : 0;
		return {when, position, calls[position]};
	}
	static Found nth(const std::vector<Call> &calls,
			 const std::string &kind, int fd, int n)
	{
		Found found;
		int on_fd = 0;
		for (size_t i = 0; i < calls.size(); i++) {
			if (!is_kind(calls[i].name, kind) || calls[i].fd != fd)
				continue;
			found = at(calls, i);
			if (++on_fd == n)
				return found;
		}
		if (n != 0)
			ADD_FAILURE() << "no call " << n << " of " << kind
				      << " on fd " << fd;
		return found;
	}

	// The same command run under strace with `options` before it.
	static void wrap(Spawn &r, std::vector<std::string> options)
	{
		// LeakSanitizer cannot work under ptrace; in a sanitizer
		// build the leak check is left to the untraced tests.
		options.insert(options.begin(),
			       {"-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"});
		options.emplace_back("--");
		options.push_back(r.program);
		options.insert(options.end(), r.args.begin(), r.args.end());
		r.args = options;
		r.program = find_in_path("strace");
		r.argv0 = "strace";
	}

	// Makes the call found fail with `error`.
	static std::string inject(const Found &found, const char *error)
	{
		return "inject=" + found.call.name + ":error=" + error +
		       ":when=" + std::to_string(found.when);
	}

	// The program as a link name, as a user would run it.
	static Spawn command(const char *name, std::vector<std::string> args)
	{
		Spawn r;
		r.program = program_dir() + "/" + name;
		r.argv0 = r.program;
		r.args = std::move(args);
		return r;
	}
};

struct FaultCase {
	const char *what;
	std::vector<std::string> args; // empty: stdin and stdout are pipes
	const char *call;
	int fd;
	int nth; // 0: the last such call
	const char *error;
	const char *name; // the stream the diagnostic names
	bool before;      // it fails before the conversion: nothing is written,
			  // and an existing output keeps its content
};

// Every failure is one diagnostic naming the stream it happened on, in
// the system's words for the error, and status 1.
TEST_F(Traced, EachFailingCallIsReportedByName)
{
	REQUIRE_STRACE();
	const std::string input = lines(5 * 4096);
	write_file("in", input);
	// clang-format off
	const FaultCase cases[] = {
		// what                        args          call         fd nth error     named     before
		{"read fails part-way",         {"in", "out"}, "read",      0, 2, "EIO",    "in",     false},
		{"stdin read fails",            {},            "read",      0, 2, "EIO",    "stdin",  false},
		{"write fails part-way",        {"in", "out"}, "write",     1, 1, "ENOSPC", "out",    false},
		{"stdout write fails",          {},            "write",     1, 1, "EIO",    "stdout", false},
		{"input close fails",           {"in", "out"}, "close",     0, 0, "EIO",    "in",     false},
		{"stdin close fails",           {},            "close",     0, 0, "EBADF",  "stdin",  false},
		{"output close fails",          {"in", "out"}, "close",     1, 0, "ENOSPC", "out",    false},
		{"stdout close fails",          {"in"},        "close",     1, 0, "EDQUOT", "stdout", false},
		// an input that opens but fails at its first read, as a
		// directory or a failing device does: the output is emptied
		// only once the input has given a byte or its end
		{"first read fails",            {"in", "out"}, "read",      0, 1, "EIO",    "in",     true},
		// binding and emptying the output
		{"output's dup2 fails",         {"in", "out"}, "dup2",      3, 1, "EMFILE", "out",    true},
		{"output's truncation fails",   {"in", "out"}, "ftruncate", 1, 1, "EIO",    "out",    true},
		// the look at what was opened, before anything is written
		{"input's look fails",          {"in", "out"}, "fstat",     0, 1, "EIO",    "in",     true},
		{"output's look fails",         {"in", "out"}, "fstat",     1, 1, "EIO",    "out",    true},
		{"stdin's look fails",          {},            "fstat",     0, 2, "EIO",    "stdin",  true},
		{"stdout's look fails",         {},            "fstat",     1, 2, "EIO",    "stdout", true},
	};
	// clang-format on
	const std::string old = "old\r\ncontent\n";
	for (const FaultCase &c : cases) {
		SCOPED_TRACE(c.what);
		Spawn r = command("bsd2dos", c.args);
		r.input = input;
		const Found found = nth(trace(r, c.call), c.call, c.fd, c.nth);
		write_file("out", old);
		wrap(r, {"-o", "/dev/null", "-e", inject(found, c.error)});
		const Outcome o = run_here(r);
		EXPECT_EQ(o.err, "bsd2dos: " + std::string(c.name) + ": " +
				     libc_text(c.error) + "\n");
		EXPECT_EQ(o.status, 1);
		if (c.before) {
			EXPECT_BYTES(o.out, "");
			EXPECT_BYTES(read_file("out"), old);
		}
	}
}

// A failed read ends the conversion as the end of input would, and what
// was converted before it still reaches the output file.
TEST_F(Traced, ReadFailureKeepsWhatCameBefore)
{
	REQUIRE_STRACE();
	const std::string input = lines(4 * 4096);
	write_file("in", input);
	Spawn r = command("bsd2dos", {"in", "out"});
	const std::vector<Call> calls = trace(r, "read");
	const Found second = nth(calls, "read", 0, 2);
	const auto first_read =
	    static_cast<size_t>(nth(calls, "read", 0, 1).call.result);
	ASSERT_GT(first_read, 0U);
	ASSERT_LT(first_read, input.size());

	wrap(r, {"-o", "/dev/null", "-e", inject(second, "EIO")});
	expect_outcome(run_here(r), "",
		       "bsd2dos: in: " + libc_text("EIO") + "\n", 1);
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
	Spawn r = command("bsd2dos", {});
	r.stdout_file = path("out");
	r.input = input;
	const std::vector<Call> calls = trace(r, "write");
	const Found first = nth(calls, "write", 1, 1);
	const Found second = nth(calls, "write", 1, 2);
	ASSERT_GT(first.call.result, 0);

	wrap(r, {"-o", "/dev/null", "-e", inject(second, "ENOSPC")});
	const Outcome o = run_here(r);
	expect_outcome(o, "", "bsd2dos: stdout: " + libc_text("ENOSPC") + "\n",
		       1);
	EXPECT_FALSE(o.input_taken);
	EXPECT_BYTES(
	    read_file("out"),
	    converted.substr(0, static_cast<size_t>(first.call.result)));
}

// A failed write ends the conversion before anything more is read, so two
// failures come together only when the input fails after the output, as
// its close does: the input is the one reported, as it always comes first.
TEST_F(Traced, InputFailureIsReportedBeforeOutputFailure)
{
	REQUIRE_STRACE();
	write_file("in", lines(6 * 4096));
	Spawn r = command("mac2bsd", {"in", "out"});
	const std::vector<Call> calls = trace(r, "write,close");
	const Found write = nth(calls, "write", 1, 1);
	const Found close = nth(calls, "close", 0, 0);

	wrap(r, {"-o", "/dev/null", "-e", inject(write, "ENOSPC"), "-e",
		 inject(close, "EIO")});
	expect_outcome(run_here(r), "",
		       "mac2bsd: in: " + libc_text("EIO") + "\n", 1);
}

// The output is swapped for the input between the first look and its open:
// while the program is held at the open of its output, the output is
// replaced by a hard link to the input.  The files actually opened decide,
// so the run is refused, and the input keeps every byte.
TEST_F(Traced, SwapBeforeTheOpenIsRefused)
{
	REQUIRE_STRACE();
	const std::string input = lines(3 * 4096);
	write_file("in", input);
	write_file("out", "old\n");
	ASSERT_EQ(link(path("in").c_str(), path("swap").c_str()), 0);
	Spawn r = command("bsd2dos", {"in", "out"});

	// glibc opens with openat, musl with open: find the one that opens
	// the output, and its rank among the calls of that name.
	Found opening;
	const std::vector<Call> calls = trace(r, "open,openat", 64);
	for (size_t i = 0; i < calls.size(); i++)
		if (calls[i].line.find("\"out\"") != std::string::npos)
			opening = at(calls, i);
	ASSERT_GT(opening.when, 0) << "no open of the output was traced";
	write_file("out", "old\n"); // the traced run converted into it

	const std::string log = path("held.log");
	wrap(r,
	     {"-o", log, "-s", "64", "-e", "trace=" + opening.call.name, "-e",
	      "inject=" + opening.call.name +
		  ":delay_enter=3000000:when=" + std::to_string(opening.when)});
	r.cwd = dir;
	Child child = start(r);
	// strace logs the call as it enters it, before the delay.
	bool held = false;
	for (int tries = 0; tries < 2000 && !held; tries++) {
		held =
		    read_file("held.log").find("\"out\"") != std::string::npos;
		if (!held)
			usleep(5000);
	}
	EXPECT_TRUE(held) << "the open of the output was never reached";
	ASSERT_EQ(rename(path("swap").c_str(), path("out").c_str()), 0);
	const Outcome o = finish(child, "", 60000);
	EXPECT_FALSE(o.timed_out);
	expect_outcome(o, "",
		       "bsd2dos: out: input and output are the same file\n", 1);
	EXPECT_BYTES(read_file("in"), input);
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
	Spawn named = command("bsd2dos", {"in", "out"});
	Spawn redirected = command("bsd2dos", {});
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
