// SPDX-License-Identifier: BSD-2-Clause
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"

// Gives tests a raw terminal pair and bounded ways to watch a running process. asleep_with takes a
// single look at /proc, which a caller can repeat through wait_until; its deadline rests on this
// monotonic clock, so setting the system time does not move it.
long now_ms()
{
	timespec ts{};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A failed ASSERT returns from this function alone, so the caller must check for it before using
// the pair.
void open_raw_pty(Pty *pty)
{
	pty->master = posix_openpt(O_RDWR | O_NOCTTY);
	ASSERT_GE(pty->master, 0) << strerror(errno);
	ASSERT_EQ(grantpt(pty->master), 0);
	ASSERT_EQ(unlockpt(pty->master), 0);
	pty->slave_name = ptsname(pty->master);
	pty->slave = open(pty->slave_name.c_str(), O_RDWR | O_NOCTTY);
	ASSERT_GE(pty->slave, 0) << strerror(errno);
	termios raw{};
	ASSERT_EQ(tcgetattr(pty->slave, &raw), 0);
	cfmakeraw(&raw);
	ASSERT_EQ(tcsetattr(pty->slave, TCSANOW, &raw), 0);
}

std::string read_upto(int fd, size_t want, int timeout_ms)
{
	std::string seen;
	pollfd pfd = {fd, POLLIN, 0};
	// The timeout starts afresh with each chunk, and the last read may bring more than `want`.
	while (seen.size() < want && poll(&pfd, 1, timeout_ms) == 1) {
		char buf[4096];
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			break;
		seen.append(buf, static_cast<size_t>(n));
	}
	return seen;
}

bool asleep_with(int pid, const std::string &link, const std::string &target)
{
	const std::string proc = "/proc/" + std::to_string(pid) + "/";
	// readlink adds no terminator; the zeroed spare byte supplies it.
	char named[4096] = {};
	const ssize_t n =
	    readlink((proc + link).c_str(), named, sizeof named - 1);
	// The state follows the name in parentheses, which may hold blanks.
	const std::string stat = file_contents(proc + "stat");
	// The name may itself hold a ')': in "7 (a) b) S 1" only the last one precedes the state.
	const size_t paren = stat.rfind(')');
	return n > 0 && std::string(named) == target &&
	       paren != std::string::npos &&
	       stat.compare(paren, 4, ") S ") == 0;
}

bool wait_until(const std::function<bool()> &ready, int timeout_ms)
{
	const long deadline = now_ms() + timeout_ms;
	while (!ready()) {
		// Checked after `ready`, which thus runs once even with a timeout of 0.
		if (now_ms() >= deadline)
			return false;
		usleep(5000);
	}
	return true;
}
