// SPDX-License-Identifier: BSD-2-Clause
// A run as a shell command line, for a failure to show.
#include "spawn.h"

#include <algorithm>
#include <cstdio>

namespace {

// A word as the shell reads it back: quoted where it holds anything but
// letters, digits and a few marks, and in bash's $'...' where it holds a
// byte that is no printable ASCII, which no terminal shows as it is.
std::string shell_word(const std::string &word)
{
	if (!word.empty() &&
	    word.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
				   "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
				   "_-+./=:@,%") == std::string::npos)
		return word;
	const bool printable =
	    std::all_of(word.begin(), word.end(),
			[](const char c) { return c >= 0x20 && c < 0x7f; });
	std::string quoted = printable ? "'" : "$'";
	for (const char c : word) {
		const auto byte = static_cast<unsigned char>(c);
		if (c == '\'')
			quoted += printable ? "'\\''" : "\\'";
		else if (printable ||
			 (byte >= 0x20 && byte < 0x7f && c != '\\'))
			quoted += c;
		else if (c == '\\')
			quoted += "\\\\";
		else {
			char hex[8];
			snprintf(hex, sizeof hex, "\\x%02x", byte);
			quoted += hex;
		}
	}
	quoted += "'";
	return quoted;
}

} // namespace

namespace {

// The bytes as printf's format gives them back, quoted for the shell.
std::string printf_word(const std::string &bytes)
{
	std::string format = "'";
	for (const char c : bytes) {
		const auto byte = static_cast<unsigned char>(c);
		if (c == '\n') {
			format += "\\n";
		} else if (c == '\r') {
			format += "\\r";
		} else if (c == '\t') {
			format += "\\t";
		} else if (c == '\\') {
			format += "\\\\";
		} else if (c == '%') {
			format += "%%";
		} else if (c == '\'') {
			format += "'\\''";
		} else if (byte >= 0x20 && byte < 0x7f &&
			   !(c == '-' && format.size() == 1)) {
			format += c; // a leading '-' would read as an option
		} else {
			char octal[8];
			snprintf(octal, sizeof octal, "\\%03o", byte);
			format += octal;
		}
	}
	return format + "'";
}

} // namespace

std::string fed_stdin(size_t size)
{
	return "<(the " + std::to_string(size) + " bytes the test fed)";
}

std::string command_line(const Spawn &run)
{
	// The settings and the program run in a subshell, which leaves the
	// shell it is pasted into as it was; what no shell line can give is
	// said in a comment after it.
	std::string line;
	std::string notes;
	const bool pipe_in =
	    !run.close_stdin && run.stdin_file.empty() && run.stdin_fd < 0;
	if (pipe_in && run.input.empty())
		line += ": | ";
	else if (pipe_in && run.input.size() <= printf_at_most)
		line += "printf " + printf_word(run.input) + " | ";
	line += "(";
	if (!run.cwd.empty())
		line += "cd " + shell_word(run.cwd) + " && ";
	if (run.umask >= 0) {
		char mask[32];
		snprintf(mask, sizeof mask, "umask %03o && ",
			 static_cast<unsigned>(run.umask));
		line += mask;
	}
	if (run.open_files >= 0)
		line += "ulimit -n " + std::to_string(run.open_files) + " && ";
	if (run.file_size >= 0)
		line += "ulimit -f " +
			std::to_string((run.file_size + 1023) / 1024) + " && ";
	if (run.ignore_sigpipe)
		line += "trap '' PIPE && ";
	if (run.ignore_sighup)
		line += "trap '' HUP && ";
	for (const std::string &e : run.env) {
		line += shell_word(e);
		line += ' ';
	}
	line += "exec ";
	if (run.empty_argv)
		notes += "; run with no argument vector at all";
	else if (run.program.substr(run.program.rfind('/') + 1) != run.argv0)
		line += "-a " + shell_word(run.argv0) + " ";
	line += shell_word(run.program);
	// (Each word is appended on its own: GCC 12 warns, wrongly, of an
	// overlapping copy in " " + word.)
	for (const std::string &arg : run.args) {
		line += ' ';
		line += shell_word(arg);
	}
	if (run.close_stdin) {
		line += " <&-";
	} else if (!run.stdin_file.empty()) {
		line += " <" + shell_word(run.stdin_file);
	} else if (run.stdin_fd >= 0) {
		notes += "; stdin: the test's descriptor " +
			 std::to_string(run.stdin_fd);
	} else if (run.input.size() > printf_at_most) {
		line += ' ';
		line += fed_stdin(run.input.size());
	}
	if (run.close_stdout) {
		line += " >&-";
	} else if (!run.stdout_file.empty()) {
		line += (run.stdout_append ? " >>" : " >") +
			shell_word(run.stdout_file);
	} else if (run.stdout_fd >= 0) {
		notes += "; stdout: the test's descriptor " +
			 std::to_string(run.stdout_fd);
	} else if (run.stdout_nonblocking) {
		notes += "; stdout: a pipe that never waits (O_NONBLOCK)";
	}
	if (run.close_stderr)
		line += " 2>&-";
	else if (run.stderr_fd >= 0)
		notes += "; stderr: the test's descriptor " +
			 std::to_string(run.stderr_fd);
	line += ")";
	if (!notes.empty())
		line += "  #" + notes.substr(1);
	return line;
}
