// SPDX-License-Identifier: BSD-2-Clause
// Running the program under strace: a traced run lists the system calls it
// made, and a second run of the same command makes one chosen call of them
// fail.  Which call to choose is read off the first run, never assumed, since
// the C library decides how many reads and writes a stream makes and under
// which names (musl's stdio writes with writev, glibc asks what a descriptor
// is with newfstatat).

#ifndef LNFIX_TESTS_STRACE_H
#define LNFIX_TESTS_STRACE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "spawn.h"

// Why strace cannot be used here, or "" when it can.
std::string strace_unusable();

#define REQUIRE_STRACE()                                                       \
	do {                                                                   \
		if (const std::string why = strace_unusable(); !why.empty())   \
			GTEST_SKIP() << why;                                   \
	} while (0)

// One system call as a traced run saw it.
struct Call {
	std::string name;
	int fd;      // its first argument, or -1 when that is no descriptor
	long result; // what it returned
	std::string line; // as strace wrote it
};

// The system calls that make a kind of call ("read", "write", "fstat",
// "ftruncate", "rename", "fcntl" (fcntl64 on 32 bits), or any single call by
// its name).
std::vector<std::string> calls_of(const std::string &kind);
bool is_kind(const std::string &name, const std::string &kind);

// The calls a log of strace lists, in their order.
std::vector<Call> parse_trace(const std::string &log);

// One line of a log strace wrote following every thread (-f): the thread,
// and the rest as strace writes a call.
struct ThreadLine {
	int pid;
	std::string call;
};

// The lines of such a log.  A call that strace split in two, as another
// thread's came between its start and its end, is one line: where it
// ended, when its result is known (a descriptor it opened is open there);
// but a close where it began, as the kernel frees the descriptor first,
// for another thread's open to take before the close returns.
std::vector<ThreadLine> thread_lines(const std::string &log);

// The calls of such a log, every thread's, in their order, as parse_trace
// gives them.
std::vector<Call> parse_threads_trace(const std::string &log);

// A call of a trace and its rank among the calls of its very name, as
// strace's when= counts them.
struct Found {
	int when = 0;
	Call call;
};
// The call at `position`.
Found call_at(const std::vector<Call> &calls, size_t position);
// The nth call of a kind on `fd` (counting from 1, or 0 for the last one);
// a failure at the caller's line when there is none.
Found nth_call(const std::vector<Call> &calls, const std::string &kind, int fd,
	       int n, const char *file = __builtin_FILE(),
	       int line = __builtin_LINE());

// strace's option that makes the call found fail with `error` ("EIO").
std::string inject(const Found &found, const char *error);

// The same command, run under strace with `options` before it.
void under_strace(Spawn &r, std::vector<std::string> options);

// The program under one of its link names, by the link's path, as a user
// would run it.
Spawn by_link(const char *name, std::vector<std::string> args);

// A test in a directory of its own that traces the program.
class Traced : public InTempDir {
protected:
	// Runs the command traced and lists its calls of the kinds named in
	// `kinds` (comma-separated, each as calls_of takes it).  Strings in
	// the arguments are shown up to `strings` bytes.
	std::vector<Call> trace(Spawn r, const std::string &kinds,
				int strings = 0) const;
};

#endif
