// SPDX-License-Identifier: BSD-2-Clause
// Finding the calls of a traced run of lnfix-inplace that a test holds or
// fails: those that make its temporary file, act on that file, on the file
// converted or on their directory, or name either file; and what strace
// says of the run it holds.

#ifndef LNFIX_TESTS_INPLACE_CALLS_H
#define LNFIX_TESTS_INPLACE_CALLS_H

#include <string>
#include <vector>

#include "strace.h"

// Which call of a traced run: the temporary file's creation, a call on the
// temporary file, on the converted file, on their directory, or one that
// names the temporary file or the converted file.
enum Target {
	creates_temporary,
	on_temporary,
	on_file,
	on_directory,
	names_temporary,
	names_file
};

struct Where {
	Target target;
	const char *kind; // as calls_of takes it
	int nth;          // counting from 1 among the calls that match
};

// The descriptors and names a traced run used.
struct Seen {
	std::vector<Call> calls;
	int directory = -1;
	int temporary = -1;
	int file = -1;
	std::string temporary_name;
};

// The descriptors and names the calls of a run show.
Seen seen_in(const std::vector<Call> &calls);

// Whether the call is one that `w` names.
bool matches(const Seen &seen, const Call &c, const Where &w);

// The call `w` names in the run; a failure at the caller's line when there
// is none.
Found find(const Seen &seen, const Where &w,
	   const char *file = __builtin_FILE(), int line = __builtin_LINE());

// strace's option that sends `sig` ("SIGINT") as the call found returns.
std::string signal_at(const Found &found, const char *sig);

// The name strace gives a signal that the program catches.
const char *signal_name(int sig);

// The process strace started: its only child.
int tracee_of(int strace_pid);

// Whether strace's log says the program is held in the stop its injected
// SIGSTOP made: a tracee also stops at each of its calls, for strace.
bool held(const std::string &log);

// How many times strace's log says the program was held in such a stop.
size_t stops(const std::string &log);

// Whether a system call of this name takes a file's name.
bool takes_a_name(const std::string &name);

#endif
