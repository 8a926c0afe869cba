// SPDX-License-Identifier: BSD-2-Clause
// Running the built program as a child process, under the name a test
// chooses, and catching everything it writes.

#ifndef LNFIX_TESTS_SPAWN_H
#define LNFIX_TESTS_SPAWN_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The program under test, the built one unless LNFIX_PROGRAM names another;
// the four link names stand in the same directory.
std::string program_path();
std::string program_dir();

// The command `name` as PATH finds it, or "" where there is none.
std::string find_in_path(const std::string &name);

// All that the file holds, or "" when it cannot be read.
std::string file_contents(const std::string &file);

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
	int umask = -1;      // start with this file creation mask; -1: ours
	int open_files = -1; // at most this many descriptors (ulimit -n)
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

// A pseudo-terminal in raw mode: what is written to the slave arrives at
// the master as it is.  Fails the test (and leaves -1) if none can be had.
struct Pty {
	int master = -1;
	int slave = -1;
	std::string slave_name;
};
void open_raw_pty(Pty *pty);

// Reads from fd until `want` bytes came, it ends, or nothing more comes
// within timeout_ms.
std::string read_upto(int fd, size_t want, int timeout_ms);

// Whether the process is asleep (state S, waiting in a system call) with
// the link /proc/PID/`link` ("exe", "fd/1") naming `target`.
bool asleep_with(int pid, const std::string &link, const std::string &target);

// Calls `ready` every few milliseconds until it says yes, for at most
// timeout_ms; says whether it did.
bool wait_until(const std::function<bool()> &ready, int timeout_ms);

// A device major number that no driver holds: one of those Linux keeps for
// local and experimental use (240 to 254) that /proc/devices lists neither
// for block nor for character devices, or -1.  A node for it opens to
// ENXIO, so that not a byte can be read or written through it.
int unused_major();

// A fresh directory for each test, removed afterwards unless the test
// failed or LNFIX_KEEP is set, when its path is printed; runs start in it.
class InTempDir : public testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	std::string path(const std::string &name) const;
	void write_file(const std::string &name,
			const std::string &bytes) const;
	std::string read_file(const std::string &name) const;
	bool exists(const std::string &name) const;
	Outcome run_here(Spawn r) const;

	std::string dir;
};

#endif
