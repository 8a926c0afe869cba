// SPDX-License-Identifier: BSD-2-Clause
// Running the built program as a child process, under the name a test
// chooses, and catching everything it writes.

#ifndef LNFIX_TESTS_SPAWN_H
#define LNFIX_TESTS_SPAWN_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

// The program under test, the built one unless LNFIX_PROGRAM names another;
// the four link names stand in the same directory.
std::string program_path();
std::string program_dir();

// The command `name` as PATH finds it, or "" where there is none.
std::string find_in_path(const std::string &name);

// How long any run may take before it is killed and reported as hung: far
// past what any run of the suite needs, even on a loaded machine.
constexpr int run_deadline_ms = 20000;

// What a run may write, to its pipes and to any file, before it is killed
// and reported as running away: this much past twice its input, more than
// any conversion of that input makes.
constexpr size_t run_output_slack = 16 << 20;

// One run, built with designated initializers, the fields it sets in their
// order here: Spawn{.argv0 = "bsd2dos", .args = {"in", "out"}}.  By default
// stdin is a pipe fed with `input`, stdout and stderr are pipes read to the
// end, and the program file is the built lnfix.
struct Spawn {
	std::string argv0{}; // the name the program is invoked under
	std::vector<std::string> args{};      // the arguments after it
	std::string input{};                  // what is written to stdin
	std::string program = program_path(); // the file executed
	std::string cwd{};          // where it runs; empty: the test's own
	std::string stdin_file{};   // open stdin from this file instead
	int stdin_fd = -1;          // or make this descriptor stdin
	std::string stdout_file{};  // open stdout on this file instead
	bool stdout_append = false; // ... for appending (>>), not truncating
	int stdout_fd = -1;         // or make this descriptor stdout
	bool stdout_nonblocking = false; // a pipe stdout that never waits
	bool close_stdin = false;        // start with stdin closed
	bool close_stdout = false;       // start with stdout closed
	bool close_stderr = false;       // start with stderr closed
	bool empty_argv = false;         // start with no argument vector at all
	bool ignore_sigpipe = false;     // start with SIGPIPE ignored
	bool ignore_sighup = false;      // ... and SIGHUP, as nohup starts it
	int umask = -1;      // start with this file creation mask; -1: ours
	int open_files = -1; // at most this many descriptors (ulimit -n)
	long long file_size = -1; // at most this many bytes a file (ulimit -f)
	int stderr_fd = -1;       // make this descriptor stderr
	std::vector<std::string> env{}; // NAME=value, added to ours
};

// The run as a shell command line that can be pasted into bash to run it
// again, with its directory, its redirections and what it starts with, for
// a failure to show.  An input of this many bytes or fewer is given by
// printf; a longer one stands as fed_stdin(size), which a failure replaces
// by a file that holds it.
constexpr size_t printf_at_most = 200;
std::string command_line(const Spawn &run);
std::string fed_stdin(size_t size);

struct Outcome {
	std::string out;
	std::string err;
	int status = -1; // the exit status, or 128 plus the killing signal
	bool input_taken = false; // the program read all of the input pipe
	bool timed_out = false;   // it was killed at the deadline
	int deadline_ms = 0;      // ... which was this
	bool ran_away = false;    // it was killed for writing too much
	size_t output_limit = 0;  // ... which was more than this
	std::string command;      // what was run (command_line)
	std::string fed;          // the input, where printf cannot give it
};

// A started child: its pid and the parent's ends of its pipes (-1 where the
// stream is not a pipe).
struct Child {
	int pid = -1;
	int in = -1;
	int out = -1;
	int err = -1;
	size_t output_limit = 0;
	std::string command;
};

Child start(const Spawn &run);
Outcome finish(Child &child, const std::string &input,
	       int timeout_ms = run_deadline_ms);
Outcome run(const Spawn &run);

#endif
