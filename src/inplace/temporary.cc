// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/temporary.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "inplace/diagnostics.h"

#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace {

constexpr int caught_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// What the handler calls to remove the temporary files there are.
void (*remove_every_temporary)() = nullptr;

sigset_t caught_set()
{
	sigset_t set;
	(void)sigemptyset(&set);
	for (const int sig : caught_signals)
		(void)sigaddset(&set, sig);
	return set;
}

// Blocks the four signals; gives the mask to put back.
sigset_t block_signals()
{
	const sigset_t set = caught_set();
	sigset_t before;
	(void)sigprocmask(SIG_BLOCK, &set, &before);
	return before;
}

void restore_signals(const sigset_t &before)
{
	(void)sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Runs with all four signals blocked, so that a second one waits until the
// temporary files are gone; then the process ends by the first one, as it
// would have without a handler (or by a second of the same kind, which is
// the same).
void remove_and_die(int sig)
{
	remove_every_temporary();
	struct sigaction dfl = {};
	dfl.sa_handler = SIG_DFL;
	(void)sigaction(sig, &dfl, nullptr);
	sigset_t set;
	(void)sigemptyset(&set);
	(void)sigaddset(&set, sig);
	(void)sigprocmask(SIG_UNBLOCK, &set, nullptr);
	(void)raise(sig);
}

// Letters that make a name hard to guess, though the exclusive create is
// what makes the file the program's own: a name already taken is passed
// over.  A xorshift generator, seeded once from the time and the process,
// gives new letters for each attempt.
void fill_name(char *name)
{
	static uint64_t state;
	if (state == 0) {
		struct timespec now = {};
		(void)clock_gettime(CLOCK_REALTIME, &now);
		state = static_cast<uint64_t>(now.tv_nsec) ^
			(static_cast<uint64_t>(now.tv_sec) << 30U) ^
			(static_cast<uint64_t>(getpid()) << 20U) ^
			0x9e3779b97f4a7c15ULL;
	}
	static const char letters[] =
	    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	(void)memcpy(name, ".lnfix-", sizeof ".lnfix-" - 1);
	char *const end = name + temporary_name_size - 1;
	*end = '\0';
	for (char *p = name + sizeof ".lnfix-" - 1; p != end; p++) {
		state ^= state << 13U;
		state ^= state >> 7U;
		state ^= state << 17U;
		*p = letters[state % (sizeof letters - 1)];
	}
}

} // namespace

void catch_signals(void (*remove_all)())
{
	remove_every_temporary = remove_all;
	struct sigaction catcher = {};
	catcher.sa_handler = remove_and_die;
	catcher.sa_mask = caught_set();
	for (const int sig : caught_signals) {
		struct sigaction before = {};
		if (sigaction(sig, nullptr, &before) == 0 &&
		    before.sa_handler != SIG_IGN)
			(void)sigaction(sig, &catcher, nullptr);
	}
}

void ignore_write_signals()
{
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	(void)sigaction(SIGPIPE, &ignore, nullptr);
	(void)sigaction(SIGXFSZ, &ignore, nullptr);
}

bool link_aside(int dirfd, const char *name, char *aside)
{
	for (int attempt = 0; attempt < 100; attempt++) {
		fill_name(aside);
		if (linkat(dirfd, name, dirfd, aside, 0) == 0)
			return true;
		if (errno != EEXIST)
			return false;
	}
	return false;
}

SignalsHeld::SignalsHeld()
{
	sigset_t set = caught_set();
	(void)sigaddset(&set, SIGIO);
	(void)sigprocmask(SIG_BLOCK, &set, &before_);
}

SignalsHeld::~SignalsHeld()
{
	restore_signals(before_);
}

bool Temporary::make(int dirfd, const char *where, size_t where_length)
{
	dirfd_ = dirfd;
	where_ = where;
	where_length_ = where_length;
	for (int attempt = 0; attempt < 100; attempt++) {
		const sigset_t before = block_signals();
		fill_name(name_);
		// O_EXCL makes a new file or fails, even where the name is a
		// symbolic link; O_NOFOLLOW says so once more.
		fd_ = openat(dirfd, name_,
			     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
			     0600);
		if (fd_ != -1)
			named_ = 1;
		const int error = errno;
		restore_signals(before);
		errno = error;
		if (fd_ != -1 || errno != EEXIST)
			break;
	}
	return fd_ != -1;
}

void Temporary::discard()
{
	const int error = errno;
	if (fd_ != -1)
		(void)close();
	if (named_ != 0) {
		const sigset_t before = block_signals();
		remove_held();
		restore_signals(before);
	}
	name_[0] = '\0';
	errno = error;
}

void Temporary::remove_held()
{
	const bool removed = unlinkat(dirfd_, name_, 0) == 0;
	named_ = 0;
	if (!removed)
		failed_in(where_, where_length_, name_);
}

void Temporary::remove_for_signal() const
{
	if (named_ != 0)
		(void)unlinkat(dirfd_, name_, 0);
}

FILE *Temporary::stream(char *buffer, size_t size)
{
	stream_ = fdopen(fd_, "w");
	if (stream_ != nullptr)
		(void)setvbuf(stream_, buffer, _IOFBF, size);
	return stream_;
}

bool Temporary::close()
{
	const int closed = stream_ != nullptr ? fclose(stream_) : ::close(fd_);
	stream_ = nullptr;
	fd_ = -1;
	return closed == 0;
}

// A signal between the rename and the next line finds the temporary name
// gone, and its removal fails harmlessly.
bool Temporary::rename_to(const char *name)
{
	if (renameat(dirfd_, name_, dirfd_, name) != 0)
		return false;
	named_ = 0;
	return true;
}

#if defined(__linux__) && defined(SYS_renameat2)
// The call itself, which not every C library wraps; the flag as Linux
// numbers it.
bool Temporary::exchange_with(const char *name) const
{
	constexpr unsigned rename_exchange = 1U << 1U;
	return syscall(SYS_renameat2, dirfd_, name_, dirfd_, name,
		       rename_exchange) == 0;
}
#else
bool Temporary::exchange_with(const char * /*name*/) const
{
	errno = ENOSYS;
	return false;
}
#endif

void Temporary::keep()
{
	named_ = 0;
}
