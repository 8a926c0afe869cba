// SPDX-License-Identifier: BSD-2-Clause
#include "inplace_calls.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "fixture.h"
#include "outcome.h"
#include "spawn.h"

Seen seen_in(const std::vector<Call> &calls)
{
	Seen seen;
	seen.calls = calls;
	for (const Call &c : calls) {
		if (c.name != "openat" && c.name != "open")
			continue;
		if (c.line.find("\".\"") != std::string::npos ||
		    c.line.find("O_DIRECTORY") != std::string::npos) {
			seen.directory = static_cast<int>(c.result);
		} else if (const size_t at = c.line.find("\".lnfix-");
			   at != std::string::npos) {
			seen.temporary = static_cast<int>(c.result);
			seen.temporary_name = c.line.substr(
			    at + 1, c.line.find('"', at + 1) - at - 1);
		} else if (c.line.find("O_NOFOLLOW") != std::string::npos) {
			seen.file = static_cast<int>(c.result);
		}
	}
	return seen;
}

bool matches(const Seen &seen, const Call &c, const Where &w)
{
	if (!is_kind(c.name, w.kind))
		return false;
	switch (w.target) {
	case creates_temporary:
		return c.line.find("\".lnfix-") != std::string::npos &&
		       c.line.find("O_CREAT") != std::string::npos;
	case on_temporary:
		return c.fd == seen.temporary;
	case on_file:
		return c.fd == seen.file;
	case on_directory:
		return c.fd == seen.directory;
	case names_temporary:
		return c.line.find("\".lnfix-") != std::string::npos;
	case names_file:
		return c.line.find("\"notes.txt\"") != std::string::npos;
	}
	return false;
}

// The call `w` names in the run; a failure at the caller's line when there
// is none.
Found find(const Seen &seen, const Where &w, const char *file, int line)
{
	int n = 0;
	for (size_t i = 0; i < seen.calls.size(); i++)
		if (matches(seen, seen.calls[i], w) && ++n == w.nth)
			return call_at(seen.calls, i);
	// A clean run that failed has said so already.
	if (!testing::Test::HasFailure())
		fail_at(file, line,
			current_case() + ": no call " + std::to_string(w.nth) +
			    " of " + w.kind +
			    " of that kind in the traced run");
	return {};
}

std::string signal_at(const Found &found, const char *sig)
{
	return "inject=" + found.call.name + ":signal=" + sig +
	       ":when=" + std::to_string(found.when);
}

// The name strace gives a signal that the program catches.
const char *signal_name(int sig)
{
	switch (sig) {
	case SIGHUP:
		return "SIGHUP";
	case SIGINT:
		return "SIGINT";
	case SIGQUIT:
		return "SIGQUIT";
	default:
		return "SIGTERM";
	}
}

// The process strace started: its only child.
int tracee_of(int strace_pid)
{
	const std::string p = "/proc/" + std::to_string(strace_pid) + "/task/" +
			      std::to_string(strace_pid) + "/children";
	return atoi(file_contents(p).c_str());
}

// Whether strace's log says the program is held in the stop its injected
// SIGSTOP made: a tracee also stops at each of its calls, for strace.
bool held(const std::string &log)
{
	return file_contents(log).find("--- stopped by SIGSTOP ---") !=
	       std::string::npos;
}

size_t stops(const std::string &log)
{
	const std::string text = file_contents(log);
	size_t n = 0;
	for (size_t at = 0; (at = text.find("--- stopped by SIGSTOP ---",
					    at)) != std::string::npos;
	     at++)
		n++;
	return n;
}

// Whether a system call of this name takes a file's name.
bool takes_a_name(const std::string &name)
{
	static const std::vector<std::string> named = {
	    "open",        "openat",       "openat2",    "creat",
	    "stat",        "lstat",        "newfstatat", "fstatat64",
	    "statx",       "access",       "faccessat",  "faccessat2",
	    "chmod",       "fchmodat",     "chown",      "lchown",
	    "fchownat",    "rename",       "renameat",   "renameat2",
	    "unlink",      "unlinkat",     "link",       "linkat",
	    "symlink",     "symlinkat",    "mkdir",      "mkdirat",
	    "mknod",       "mknodat",      "truncate",   "utimensat",
	    "utimes",      "utime",        "setxattr",   "lsetxattr",
	    "getxattr",    "lgetxattr",    "listxattr",  "llistxattr",
	    "removexattr", "lremovexattr", "readlink",   "readlinkat"};
	return std::find(named.begin(), named.end(), name) != named.end();
}
