// SPDX-License-Identifier: BSD-2-Clause
#include "spawn.h"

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

// LNFIX_PROGRAM points the tests at another copy, an installed one say,
// with its links beside it.
std::string program_path()
{
	const char *other = getenv("LNFIX_PROGRAM");
	return other != nullptr && *other != '\0' ? other : LNFIX_PATH;
}

std::string program_dir()
{
	const std::string path = program_path();
	return path.substr(0, path.rfind('/'));
}

std::string find_in_path(const std::string &name)
{
	const char *path = getenv("PATH");
	std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
	for (size_t from = 0; from <= dirs.size();) {
		size_t to = dirs.find(':', from);
		if (to == std::string::npos)
			to = dirs.size();
		const std::string candidate =
		    dirs.substr(from, to - from) + "/" + name;
		if (access(candidate.c_str(), X_OK) == 0)
			return candidate;
		from = to + 1;
	}
	return "";
}

namespace {

[[noreturn]] void child_fail(const char *what)
{
	// Only async-signal-safe calls between fork and exec.
	const char *msg = strerror(errno);
	(void)!write(STDERR_FILENO, what, strlen(what));
	(void)!write(STDERR_FILENO, ": ", 2);
	(void)!write(STDERR_FILENO, msg, strlen(msg));
	(void)!write(STDERR_FILENO, "\n", 1);
	_exit(127);
}

void make_pipe(int fds[2])
{
	if (pipe2(fds, O_CLOEXEC) != 0) {
		perror("pipe2");
		abort();
	}
}

} // namespace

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

size_t output_limit_of(const Spawn &run)
{
	return 2 * run.input.size() + run_output_slack;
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
	if (run.ignore_sigpipe)
		line += "trap '' PIPE && ";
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
	line += ")";
	if (!notes.empty())
		line += "  #" + notes.substr(1);
	return line;
}

Child start(const Spawn &run)
{
	std::vector<std::string> words;
	words.push_back(run.argv0);
	words.insert(words.end(), run.args.begin(), run.args.end());
	std::vector<char *> argv;
	if (!run.empty_argv)
		for (std::string &w : words)
			argv.push_back(w.data());
	argv.push_back(nullptr);

	const bool pipe_in =
	    !run.close_stdin && run.stdin_file.empty() && run.stdin_fd < 0;
	const bool pipe_out =
	    !run.close_stdout && run.stdout_file.empty() && run.stdout_fd < 0;
	int in[2] = {-1, -1};
	int out[2] = {-1, -1};
	int err[2] = {-1, -1};
	if (pipe_in)
		make_pipe(in);
	if (pipe_out) {
		make_pipe(out);
		if (run.stdout_nonblocking)
			fcntl(out[1], F_SETFL, O_NONBLOCK);
	}
	make_pipe(err);

	// A program that stops reading early must not kill the test with
	// SIGPIPE; the child gets the default action back before exec.
	signal(SIGPIPE, SIG_IGN);

	const int pid = fork();
	if (pid < 0) {
		perror("fork");
		abort();
	}
	if (pid == 0) {
		signal(SIGPIPE, run.ignore_sigpipe ? SIG_IGN : SIG_DFL);
		if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0)
			child_fail("chdir");
		if (pipe_in && dup2(in[0], STDIN_FILENO) < 0)
			child_fail("dup2 stdin");
		if (!run.stdin_file.empty()) {
			const int fd = open(run.stdin_file.c_str(), O_RDONLY);
			if (fd < 0 || dup2(fd, STDIN_FILENO) < 0)
				child_fail(run.stdin_file.c_str());
			if (fd != STDIN_FILENO)
				close(fd);
		}
		if (run.stdin_fd >= 0 && dup2(run.stdin_fd, STDIN_FILENO) < 0)
			child_fail("dup2 stdin_fd");
		if (pipe_out && dup2(out[1], STDOUT_FILENO) < 0)
			child_fail("dup2 stdout");
		if (!run.stdout_file.empty()) {
			const int flags =
			    O_WRONLY | O_CREAT |
			    (run.stdout_append ? O_APPEND : O_TRUNC);
			const int fd =
			    open(run.stdout_file.c_str(), flags, 0644);
			if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
				child_fail(run.stdout_file.c_str());
			if (fd != STDOUT_FILENO)
				close(fd);
		}
		if (run.stdout_fd >= 0 &&
		    dup2(run.stdout_fd, STDOUT_FILENO) < 0)
			child_fail("dup2 stdout_fd");
		if (dup2(err[1], STDERR_FILENO) < 0)
			_exit(127);
		// Only the three standard streams pass to the program, whatever
		// the test runner left open: a descriptor it did not ask for
		// would take a number the program's own opens expect free.
		if (close_range(3, ~0U, 0) != 0)
			for (int fd = 3; fd < 1024; fd++)
				close(fd);
		if (run.umask >= 0)
			::umask(static_cast<mode_t>(run.umask));
		if (run.open_files >= 0) {
			const auto limit = static_cast<rlim_t>(run.open_files);
			const rlimit files = {limit, limit};
			if (setrlimit(RLIMIT_NOFILE, &files) != 0)
				child_fail("setrlimit");
		}
		// A program that runs away fills no disk: a file it writes
		// stops at the limit (SIGXFSZ), without a core dump.
		const auto most = static_cast<rlim_t>(output_limit_of(run));
		const rlimit file_size = {most, most};
		const rlimit no_core = {0, 0};
		if (setrlimit(RLIMIT_FSIZE, &file_size) != 0 ||
		    setrlimit(RLIMIT_CORE, &no_core) != 0)
			child_fail("setrlimit");
		if (run.close_stdin)
			close(STDIN_FILENO);
		if (run.close_stdout)
			close(STDOUT_FILENO);
		if (run.close_stderr)
			close(STDERR_FILENO);
		execv(run.program.c_str(), argv.data());
		child_fail(run.program.c_str());
	}

	Child child;
	child.pid = pid;
	child.output_limit = output_limit_of(run);
	child.command = command_line(run);
	if (pipe_in) {
		close(in[0]);
		child.in = in[1];
		fcntl(child.in, F_SETFL, O_NONBLOCK);
	}
	if (pipe_out) {
		close(out[1]);
		child.out = out[0];
	}
	close(err[1]);
	child.err = err[0];
	return child;
}

namespace {

long now_ms()
{
	timespec ts{};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// Feeds the input and drains both output pipes at once, so that neither
// side can block the other, then reaps the child.  A child still running
// at the deadline, or that wrote more than its limit, is killed at once,
// and the outcome says so.
Outcome finish(Child &child, const std::string &input, int timeout_ms)
{
	Outcome outcome;
	outcome.command = child.command;
	if (input.size() > printf_at_most)
		outcome.fed = input;
	outcome.deadline_ms = timeout_ms;
	outcome.output_limit = child.output_limit;
	size_t written = 0;
	const long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
	if (child.in >= 0 && input.empty()) {
		close(child.in);
		child.in = -1;
	}
	while (child.in >= 0 || child.out >= 0 || child.err >= 0) {
		pollfd fds[3] = {{child.in, POLLOUT, 0},
				 {child.out, POLLIN, 0},
				 {child.err, POLLIN, 0}};
		const long left = deadline < 0 ? -1 : deadline - now_ms();
		if (deadline >= 0 && left <= 0 && !outcome.timed_out) {
			kill(child.pid, SIGKILL);
			outcome.timed_out = true;
		}
		const int ready = poll(fds, 3,
				       left < 0 || outcome.timed_out
					   ? -1
					   : static_cast<int>(left));
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			perror("poll");
			abort();
		}
		if (fds[0].revents != 0) {
			const ssize_t n =
			    write(child.in, input.data() + written,
				  input.size() - written);
			if (n > 0)
				written += static_cast<size_t>(n);
			if ((n < 0 && errno != EAGAIN) ||
			    written == input.size()) {
				close(child.in); // done, or the reader has gone
				child.in = -1;
			}
		}
		for (int i = 1; i < 3; i++) {
			if (fds[i].revents == 0)
				continue;
			int &fd = i == 1 ? child.out : child.err;
			std::string &sink = i == 1 ? outcome.out : outcome.err;
			char buf[65536];
			const ssize_t n = read(fd, buf, sizeof buf);
			if (n > 0 && !outcome.ran_away) {
				sink.append(buf, static_cast<size_t>(n));
				if (outcome.out.size() + outcome.err.size() >
				    child.output_limit) {
					kill(child.pid, SIGKILL);
					outcome.ran_away = true;
				}
			} else if (n == 0 || (n < 0 && errno != EINTR)) {
				close(fd);
				fd = -1;
			}
		}
	}
	outcome.input_taken = written == input.size();
	int status = 0;
	pid_t reaped = 0;
	while (deadline >= 0 && !outcome.timed_out &&
	       (reaped = waitpid(child.pid, &status, WNOHANG)) == 0) {
		if (now_ms() >= deadline) {
			kill(child.pid, SIGKILL);
			outcome.timed_out = true;
		}
		usleep(1000);
	}
	while (reaped <= 0 && (reaped = waitpid(child.pid, &status, 0)) < 0 &&
	       errno == EINTR)
		;
	outcome.status =
	    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
		outcome.ran_away = true; // a file reached the limit
	return outcome;
}

Outcome run(const Spawn &r)
{
	Child child = start(r);
	return finish(child, r.input);
}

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
	char named[4096] = {};
	const ssize_t n =
	    readlink((proc + link).c_str(), named, sizeof named - 1);
	// The state follows the name in parentheses, which may hold blanks.
	const std::string stat = file_contents(proc + "stat");
	const size_t paren = stat.rfind(')');
	return n > 0 && std::string(named) == target &&
	       paren != std::string::npos &&
	       stat.compare(paren, 4, ") S ") == 0;
}

bool wait_until(const std::function<bool()> &ready, int timeout_ms)
{
	const long deadline = now_ms() + timeout_ms;
	while (!ready()) {
		if (now_ms() >= deadline)
			return false;
		usleep(5000);
	}
	return true;
}

void InTempDir::SetUp()
{
	char pattern[] = "/tmp/lnfix-test.XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
	dir = pattern;
}

void InTempDir::TearDown()
{
	if (dir.empty())
		return;
	const char *keep = getenv("LNFIX_KEEP");
	if (HasFailure() || (keep != nullptr && *keep != '\0')) {
		printf("kept the test's directory: %s\n", dir.c_str());
		return;
	}
	// Test files may hold any name; the directory is ours alone.
	std::error_code ignored;
	std::filesystem::remove_all(dir, ignored);
}

std::string InTempDir::path(const std::string &name) const
{
	return dir + "/" + name;
}

void InTempDir::write_file(const std::string &name,
			   const std::string &bytes) const
{
	std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
	file << bytes;
	ASSERT_TRUE(file.good()) << name;
}

std::string file_contents(const std::string &file)
{
	std::ifstream in(file, std::ios::binary);
	return {std::istreambuf_iterator<char>(in),
		std::istreambuf_iterator<char>()};
}

std::string InTempDir::read_file(const std::string &name) const
{
	return file_contents(path(name));
}

bool InTempDir::exists(const std::string &name) const
{
	struct stat sb {};
	return lstat(path(name).c_str(), &sb) == 0;
}

Outcome InTempDir::run_here(Spawn r) const
{
	if (r.cwd.empty())
		r.cwd = dir;
	return run(r);
}

int unused_major()
{
	const std::string listed = file_contents("/proc/devices");
	if (listed.empty())
		return -1;
	for (int major = 240; major <= 254; major++) {
		std::string entry = std::to_string(major);
		entry += ' ';
		if (listed.find('\n' + entry) == std::string::npos &&
		    !listed.starts_with(entry))
			return major;
	}
	return -1;
}
