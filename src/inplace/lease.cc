// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>

#include "inplace/temporary.h"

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

// The handler's view of the leases held, one slot each: the descriptor
// (plus one, so that an empty slot is 0), and whether a writer broke it.
// How many times the kernel told of a writer, so that a lease taken as it
// told is looked at too.
struct Slot {
	volatile sig_atomic_t fd_plus_one;
	volatile sig_atomic_t broken;
};
Slot slots[max_temporaries];
bool slot_taken[max_temporaries];
volatile sig_atomic_t breaks_told = 0;

// A lease that the kernel is breaking says so (the type it would become);
// it is let go, and marked.
void look_at(Slot &slot)
{
	const int fd = slot.fd_plus_one - 1;
	if (fd >= 0 && fcntl(fd, get_lease) != F_RDLCK) {
		(void)fcntl(fd, set_lease, F_UNLCK);
		slot.broken = 1;
	}
}

// SIGIO says that a writer waits, not for which lease: each is looked at.
void let_go(int /*signal*/)
{
	const int error = errno;
	breaks_told = breaks_told + 1;
	for (Slot &slot : slots)
		look_at(slot);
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
	writing_ = false;
	size_t slot = 0;
	while (slot < max_temporaries && slot_taken[slot])
		slot++;
	if (slot == max_temporaries)
		return;
	const sig_atomic_t told = breaks_told;
	if (fcntl(fd, set_lease, F_RDLCK) != 0) {
		// EAGAIN: the file is open for writing; EACCES: it is
		// another user's; EINVAL: the file system has no leases.
		writing_ = errno == EAGAIN;
		return;
	}
	slot_taken[slot] = true;
	slot_ = slot;
	fd_ = fd;
	slots[slot].broken = 0;
	slots[slot].fd_plus_one = fd + 1;
	if (breaks_told != told)
		look_at(slots[slot]);
}

void Lease::release()
{
	if (!held())
		return;
	slots[slot_].fd_plus_one = 0;
	slot_taken[slot_] = false;
	fd_ = -1;
}

Lease::~Lease()
{
	release();
}

bool Lease::broken() const
{
	return held() && slots[slot_].broken != 0;
}

bool Lease::broken_now() const
{
	return !held() || slots[slot_].broken != 0 ||
	       fcntl(fd_, set_lease, F_RDLCK) != 0 || slots[slot_].broken != 0;
}

#else

void catch_lease_breaks()
{
}

void Lease::take(int /*fd*/)
{
}

void Lease::release()
{
	fd_ = -1;
	slot_ = 0;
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
