// SPDX-License-Identifier: BSD-2-Clause
#include "strace.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "outcome.h"

std::string strace_unusable()
{
	static const std::string why = [] {
		const std::string strace = find_in_path("strace");
		if (strace.empty())
			return std::string("strace is not installed");
		Spawn probe{.argv0 = "strace",
			    .args = {"-o", "/dev/null", "--", "/bin/true"},
			    .program = strace};
		const Outcome o = run(probe);
		if (o.status != 0)
			return "strace cannot trace here (" + o.err + ")";
		return std::string();
	}();
	return why;
}

// A C library may read and write through the vector calls instead (musl's
// stdio does), asks what a descriptor is with one of several calls (glibc:
// newfstatat, musl: fstat, or statx or fstat64 elsewhere), and a 32-bit one
// truncates with ftruncate64 and asks for a lease with fcntl64; a rename
// is made by one of three calls.
// strace takes each name whether or not the traced program's system has
// that call.
std::vector<std::string> calls_of(const std::string &kind)
{
	if (kind == "read" || kind == "write")
		return {kind, kind + "v"};
	if (kind == "fstat")
		return {"fstat", "fstat64", "newfstatat", "fstatat64", "statx"};
	if (kind == "ftruncate")
		return {"ftruncate", "ftruncate64"};
	if (kind == "rename")
		return {"rename", "renameat", "renameat2"};
	if (kind == "fcntl")
		return {"fcntl", "fcntl64"};
	return {kind};
}

bool is_kind(const std::string &name, const std::string &kind)
{
	const std::vector<std::string> names = calls_of(kind);
	return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<Call> parse_trace(const std::string &log)
{
	std::vector<Call> seen;
	for (size_t at = 0; at < log.size();) {
		const size_t end = log.find('\n', at);
		const std::string line = log.substr(at, end - at);
		at = end == std::string::npos ? log.size() : end + 1;
		const size_t paren = line.find('(');
		const size_t equals = line.rfind(" = ");
		if (paren == std::string::npos || equals == std::string::npos)
			continue;
		// A call whose first argument is no descriptor (a path,
		// AT_FDCWD) is on none: fd -1.
		const char first = line[paren + 1];
		seen.push_back({line.substr(0, paren),
				first >= '0' && first <= '9'
				    ? atoi(line.c_str() + paren + 1)
				    : -1,
				atol(line.c_str() + equals + 3), line});
	}
	return seen;
}

std::vector<ThreadLine> thread_lines(const std::string &log)
{
	const std::string unfinished = " <unfinished ...>";
	std::vector<ThreadLine> lines;
	// By thread: the call under way, and, for a close, where it stands
	// in `lines`.
	struct Split {
		std::string call;
		bool placed;
		size_t at;
	};
	std::map<int, Split> started;
	for (size_t at = 0; at < log.size();) {
		const size_t end = log.find('\n', at);
		const std::string line = log.substr(at, end - at);
		at = end == std::string::npos ? log.size() : end + 1;
		const size_t space = line.find(' ');
		if (space == std::string::npos)
			continue;
		const int pid = atoi(line.c_str());
		std::string call =
		    line.substr(line.find_first_not_of(' ', space));
		const size_t resumed = call.find(" resumed>");
		if (call.starts_with("<... ") && started.contains(pid) &&
		    resumed != std::string::npos) {
			const Split split = started[pid];
			started.erase(pid);
			call = split.call +
			       call.substr(resumed + sizeof " resumed>" - 1);
			if (split.placed) {
				lines[split.at].call = call;
				continue;
			}
		} else if (call.ends_with(unfinished)) {
			call.resize(call.size() - unfinished.size());
			const bool closes = call.starts_with("close(");
			started[pid] = {call, closes, lines.size()};
			if (closes)
				lines.push_back({pid, call});
			continue;
		}
		lines.push_back({pid, call});
	}
	return lines;
}

std::vector<Call> parse_threads_trace(const std::string &log)
{
	std::string calls;
	for (const ThreadLine &l : thread_lines(log))
		calls += l.call + "\n";
	return parse_trace(calls);
}

Found call_at(const std::vector<Call> &calls, size_t position)
{
	int when = 0;
	for (size_t i = 0; i <= position; i++)
		when += calls[i].name == calls[position].name ? 1 : 0;
	return {when, calls[position]};
}

Found nth_call(const std::vector<Call> &calls, const std::string &kind, int fd,
	       int n, const char *file, int line)
{
	Found found;
	int on_fd = 0;
	for (size_t i = 0; i < calls.size(); i++) {
		if (!is_kind(calls[i].name, kind) || calls[i].fd != fd)
			continue;
		found = call_at(calls, i);
		if (++on_fd == n)
			return found;
	}
	if (n != 0)
		fail_at(file, line,
			current_case() + ": no call " + std::to_string(n) +
			    " of " + kind + " on fd " + std::to_string(fd) +
			    " in the traced run");
	return found;
}

std::string inject(const Found &found, const char *error)
{
	return "inject=" + found.call.name + ":error=" + error +
	       ":when=" + std::to_string(found.when);
}

void under_strace(Spawn &r, std::vector<std::string> options)
{
	// LeakSanitizer cannot work under ptrace; in a sanitizer build the
	// leak check is left to the untraced tests.
	options.insert(options.begin(),
		       {"-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"});
	options.emplace_back("--");
	options.push_back(r.program);
	options.insert(options.end(), r.args.begin(), r.args.end());
	r.args = options;
	r.program = find_in_path("strace");
	r.argv0 = "strace";
}

Spawn by_link(const char *name, std::vector<std::string> args)
{
	Spawn r{.program = program_dir() + "/" + name};
	r.argv0 = r.program;
	r.args = std::move(args);
	return r;
}

std::vector<Call> Traced::trace(Spawn r, const std::string &kinds,
				int strings) const
{
	const std::string log = path("strace.log");
	std::string names;
	for (size_t at = 0; at <= kinds.size();) {
		size_t end = kinds.find(',', at);
		if (end == std::string::npos)
			end = kinds.size();
		for (const std::string &name :
		     calls_of(kinds.substr(at, end - at)))
			names += (names.empty() ? "" : ",") + name;
		at = end + 1;
	}
	under_strace(r, {"-o", log, "-s", std::to_string(strings), "-e",
			 "trace=" + names});
	run_here(r);
	return parse_trace(read_file("strace.log"));
}
