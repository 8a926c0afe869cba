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

#include "process.h"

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

size_t output_limit_of(const Spawn &run)
{
	return 2 * run.input.size() + run_output_slack;
}

} // namespace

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
	std::vector<std::string> env_words;
	for (char **e = environ; *e != nullptr; e++)
		env_words.emplace_back(*e);
	env_words.insert(env_words.end(), run.env.begin(), run.env.end());
	std::vector<char *> envp;
	for (std::string &w : env_words)
		envp.push_back(w.data());
	envp.push_back(nullptr);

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
		signal(SIGHUP, run.ignore_sighup ? SIG_IGN : SIG_DFL);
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
		if (dup2(run.stderr_fd >= 0 ? run.stderr_fd : err[1],
			 STDERR_FILENO) < 0)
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
		auto most = static_cast<rlim_t>(output_limit_of(run));
		if (run.file_size >= 0 &&
		    static_cast<rlim_t>(run.file_size) < most)
			most = static_cast<rlim_t>(run.file_size);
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
		execve(run.program.c_str(), argv.data(), envp.data());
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
