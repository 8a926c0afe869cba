// SPDX-License-Identifier: BSD-2-Clause
#include "writer.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "process.h"

namespace {

// What the forked writer does; it calls only what is safe after a fork.
[[noreturn]] void write_as_told(const char *file, Write how,
				const std::string &bytes, uid_t user, int ready,
				int go)
{
	// The group goes first: once setuid has given up root, setgid would be refused. The one number
	// serves as both ids.
	if (user != geteuid() && (setgid(user) != 0 || setuid(user) != 0))
		_exit(2);
	const int flags = how == Write::append ? O_WRONLY | O_APPEND
			  : how == Write::map  ? O_RDWR
					       : O_WRONLY;
	const int fd = open(file, flags | O_CLOEXEC);
	if (fd < 0)
		_exit(3);
	bool done = true;
	switch (how) {
	case Write::append:
		done = write(fd, bytes.data(), bytes.size()) ==
		       static_cast<ssize_t>(bytes.size());
		break;
	case Write::rewrite:
		done = pwrite(fd, bytes.data(), bytes.size(), 0) ==
		       static_cast<ssize_t>(bytes.size());
		break;
	case Write::map: {
		void *const at =
		    mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE,
			 MAP_SHARED, fd, 0);
		done = at != MAP_FAILED;
		// The mapping does not lengthen the file, so the file must already hold the bytes; no
		// bytes at all make mmap fail, and the exit status 4.
		if (done)
			memcpy(at, bytes.data(), bytes.size());
		break;
	}
	case Write::hold_open:
		break;
	}
	// Closed before the ready byte is sent, so a parent that has seen the byte knows this
	// descriptor is gone.
	if (how != Write::hold_open && how != Write::map)
		(void)close(fd);
	if (!done)
		_exit(4);
	(void)write(ready, "w", 1);
	char byte;
	// Nothing is ever sent on this pipe: read returns 0 once the parent's end is closed, which is
	// the signal to exit.
	while (read(go, &byte, 1) > 0) {
	}
	_exit(0);
}

} // namespace

Writer::Writer(const std::string &file, Write how, const std::string &bytes,
	       uid_t user)
{
	int ready[2];
	int go[2];
	if (pipe2(ready, O_CLOEXEC) != 0)
		return;
	if (pipe2(go, O_CLOEXEC) != 0) {
		(void)close(ready[0]);
		(void)close(ready[1]);
		return;
	}
	pid_ = fork();
	if (pid_ == 0) {
		(void)close(ready[0]);
		(void)close(go[1]);
		// The child's copy of go[1] has to be closed by now, or its own read of go[0] would never
		// see the end.
		write_as_told(file.c_str(), how, bytes, user, ready[1], go[0]);
	}
	(void)close(ready[1]);
	(void)close(go[0]);
	ready_ = ready[0];
	go_ = go[1];
}

Writer::~Writer()
{
	if (pid_ > 0) {
		(void)kill(pid_, SIGKILL);
		(void)end();
	}
	if (ready_ >= 0)
		(void)close(ready_);
}

bool Writer::wrote(int timeout_ms)
{
	// The byte can be read only once, so wrote_ remembers it for later calls, the one in end()
	// among them.
	if (!wrote_ && ready_ >= 0) {
		struct pollfd p = {ready_, POLLIN, 0};
		char byte;
		wrote_ =
		    poll(&p, 1, timeout_ms) == 1 && read(ready_, &byte, 1) == 1;
	}
	return wrote_;
}

bool Writer::end()
{
	if (go_ >= 0)
		(void)close(go_);
	// Closing go_ comes before waitpid, as the writer exits only after that. With no child to wait
	// for, status stays -1, which WIFEXITED takes as no exit, so a second end() gives false.
	go_ = -1;
	int status = -1;
	if (pid_ > 0) {
		while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
		}
		pid_ = -1;
	}
	return wrote(0) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

bool lease_breaking(ino_t ino)
{
	const std::string locks = file_contents("/proc/locks");
	// The colon and the space bound the number: inode 12 gives ":12 ", which matches neither 112
	// nor 123.
	std::string inode = ":";
	inode += std::to_string(ino);
	inode += ' ';
	for (size_t at = 0; at < locks.size();) {
		size_t end = locks.find('\n', at);
		if (end == std::string::npos)
			end = locks.size();
		const std::string line = locks.substr(at, end - at);
		if (line.find("LEASE") != std::string::npos &&
		    line.find("BREAKING") != std::string::npos &&
		    line.find(inode) != std::string::npos)
			return true;
		at = end + 1;
	}
	return false;
}

} // namespace

bool held_by_lease(const std::string &file, int timeout_ms)
{
	struct stat sb = {};
	return stat(file.c_str(), &sb) == 0 &&
	       wait_until([&] { return lease_breaking(sb.st_ino); },
			  timeout_ms);
}

std::string leases_unusable(const std::string &dir)
{
	const std::string probe = dir + "/.lease-probe";
	const int made =
	    open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
	if (made < 0)
		return "cannot make " + probe + ": " + strerror(errno);
	(void)close(made);
	// A read lease needs a descriptor open for reading only, and no writer on the file, hence the
	// close and second open.
	const int fd = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
	std::string why;
	if (fd < 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
		why = std::string("no leases here: ") + strerror(errno);
	if (fd >= 0)
		(void)close(fd);
	(void)unlink(probe.c_str());
	return why;
}
