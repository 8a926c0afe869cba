// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>

#if defined(__linux__)
namespace {

// The commands as Linux numbers them, for a C library whose <fcntl.h>
// shows them only to some programs.
#if defined(F_SETLEASE)
constexpr int set_lease = F_SETLEASE;
constexpr int get_lease = F_GETLEASE;
#else
constexpr int set_lease = 1024;
constexpr int get_lease = 1025;
#endif

// What the handler calls to look at each lease; and how many times the
// kernel told of a writer, so that a lease taken as it told is looked at
// too.
void (*look_at_every_lease)() = nullptr;
volatile sig_atomic_t breaks_told = 0;

// SIGIO says that a writer waits, not for which lease: each is looked at.
void let_go(int /*signal*/)
{
	const int error = errno;
	breaks_told = breaks_told + 1;
	look_at_every_lease();
	errno = error;
}

} // namespace

void catch_lease_breaks(void (*look_at_all)())
{
	look_at_every_lease = look_at_all;
	struct sigaction catcher = {};
	catcher.sa_handler = let_go;
	// A read or write that the signal comes in is not cut short.
	catcher.sa_flags = SA_RESTART;
	(void)sigaction(SIGIO, &catcher, nullptr);
}

// A lease taken and let go at once, with SIGIO ignored meanwhile, which a
// writer that came in between would send (a SIGIO not caught ends the
// program).
bool open_for_writing_elsewhere(int fd)
{
	struct sigaction ignore = {};
	struct sigaction before = {};
	ignore.sa_handler = SIG_IGN;
	(void)sigaction(SIGIO, &ignore, &before);
	bool writing = false;
	if (fcntl(fd, set_lease, F_RDLCK) == 0)
		(void)fcntl(fd, set_lease, F_UNLCK);
	else
		writing = errno == EAGAIN;
	(void)sigaction(SIGIO, &before, nullptr);
	return writing;
}

// A lease that the kernel is breaking says so (the type it would become).
void Lease::let_go_if_broken()
{
	const int fd = fd_plus_one_ - 1;
	if (fd != -1 && fcntl(fd, get_lease) != F_RDLCK) {
		(void)fcntl(fd, set_lease, F_UNLCK);
		broken_ = 1;
	}
}

void Lease::take(int fd)
{
	writing_ = false;
	const sig_atomic_t told = breaks_told;
	if (fcntl(fd, set_lease, F_RDLCK) != 0) {
		// EAGAIN: the file is open for writing; EACCES: it is
		// another user's; EINVAL: the file system has no leases.
		writing_ = errno == EAGAIN;
		return;
	}
	fd_plus_one_ = fd + 1;
	if (breaks_told != told)
		let_go_if_broken();
}

void Lease::release()
{
	fd_plus_one_ = 0;
	broken_ = 0;
}

bool Lease::broken() const
{
	return held() && broken_ != 0;
}

// A writer blocked in its open or truncate shows as a lease being broken:
// the kernel gives the type the lease is to become, not F_RDLCK.
bool Lease::broken_now() const
{
	return !held() || broken_ != 0 ||
	       fcntl(fd_plus_one_ - 1, get_lease) != F_RDLCK || broken_ != 0;
}

#else

void catch_lease_breaks(void (* /*look_at_all*/)())
{
}

bool open_for_writing_elsewhere(int /*fd*/)
{
	return false;
}

void Lease::let_go_if_broken()
{
}

void Lease::take(int /*fd*/)
{
}

void Lease::release()
{
	fd_plus_one_ = 0;
	broken_ = 0;
}

bool Lease::broken() const
{
	return held() && broken_ != 0;
}

bool Lease::broken_now() const
{
	return true;
}

#endif
