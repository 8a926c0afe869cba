// SPDX-License-Identifier: BSD-2-Clause
// A pseudo-terminal for a run, and what a test reads of a process while it
// runs: from a descriptor, and its state in /proc.

#ifndef LNFIX_TESTS_PROCESS_H
#define LNFIX_TESTS_PROCESS_H

#include <functional>
#include <string>

// Milliseconds on the monotonic clock.
long now_ms();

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

#endif
