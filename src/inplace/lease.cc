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
#else
constexpr int set_lease = 1024;
#endif

// The handler's view of the lease: on which descriptor it is held, and
// whether a writer has broken it.
volatile sig_atomic_t leased_fd = -1;
volatile sig_atomic_t lease_broken = 0;

void let_go(int /*signal*/)
{
	const int error = errno;
	if (leased_fd >= 0) {
		(void)fcntl(leased_fd, set_lease, F_UNLCK);
		lease_broken = 1;
	}
	errno = error;
}

} // namespace

void catch_lease_breaks()
{
	struct sigaction catcher = {};
	catcher.sa_handler = let_go;
	// A read or write that the signal comes in is not cut short.
	catcher.sa_flags = SA_RESTART;
	(void)sigaction(SIGIO, &catcher, nullptr);
}

void Lease::take(int fd)
{
	lease_broken = 0;
	leased_fd = fd;
	if (fcntl(fd, set_lease, F_RDLCK) == 0) {
		fd_ = fd;
		return;
	}
	// EAGAIN: the file is open for writing; EACCES: it is another
	// user's; EINVAL: the file system has no leases.
	writing_ = errno == EAGAIN;
	leased_fd = -1;
}

Lease::~Lease()
{
	leased_fd = -1;
}

bool Lease::broken() const
{
	return held() && lease_broken != 0;
}

bool Lease::broken_now() const
{
	return !held() || lease_broken != 0 ||
	       fcntl(fd_, set_lease, F_RDLCK) != 0 || lease_broken != 0;
}

#else

void catch_lease_breaks()
{
}

void Lease::take(int /*fd*/)
{
}

Lease::~Lease() = default;

bool Lease::broken() const
{
	return false;
}

bool Lease::broken_now() const
{
	return true;
}

#endif
