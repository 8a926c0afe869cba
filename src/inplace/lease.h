// SPDX-License-Identifier: BSD-2-Clause
// A read lease on the file being converted, where the system has leases
// (Linux: fcntl F_SETLEASE), so that no byte another process writes to the
// file is lost by the rename.
//
// A lease can be had only while no process has the file open for writing,
// a shared writable mapping of it included; once it is held, a process that
// opens the file to write it, or truncates it, waits in that call until the
// lease is let go, and the kernel tells the program so with SIGIO.  The
// program lets go at once, in the handler, so that the writer goes on and
// writes into the file, which the conversion then refuses; a program that
// is stopped (^Z) cannot, and the kernel then lets go for it after
// /proc/sys/fs/lease-break-time seconds (45 by default).
//
// Where no lease is to be had (another system, a file system without
// leases, a file of another user's where the user is not root), there is
// none, and the program relies on the file's size and times alone.

#ifndef LNFIX_INPLACE_LEASE_H
#define LNFIX_INPLACE_LEASE_H

#include <stddef.h>

#include <signal.h>

// Catches SIGIO, which tells of a writer: the handler calls `look_at_all`,
// which must look at each lease there is (Lease::let_go_if_broken).
void catch_lease_breaks(void (*look_at_all)());

// Whether another process has the file open on `fd` open for writing, as
// a lease that cannot be had tells; asked with no lease kept, for -n.
bool open_for_writing_elsewhere(int fd);

// A lease, one of those of a batch of files: taken on a descriptor of the
// file open for reading, and held until that descriptor is closed, which
// lets it go.  It is released, or goes, before the descriptor is closed.
class Lease {
public:
	Lease() = default;
	Lease(const Lease &) = delete;
	Lease &operator=(const Lease &) = delete;

	// Takes the lease on `fd`; then held() says whether it was had,
	// and writing() whether another process had the file open for
	// writing, and so none could be.
	void take(int fd);
	// Forgets it, and that it was broken, before its descriptor is
	// closed; the file's owner releases it (see file.h).
	void release();
	bool held() const
	{
		return fd_plus_one_ != 0;
	}
	bool writing() const
	{
		return writing_;
	}
	// Whether a process has opened the file for writing since the lease
	// was taken, or is opening it now (held in that open by the lease).
	bool broken() const;
	// The same, asked of the kernel, which knows of an open that is
	// under way before it tells the program: true also where no lease
	// is held.
	bool broken_now() const;
	// From the signal handler: a lease that the kernel is breaking is let
	// go, and marked broken.
	void let_go_if_broken();

private:
	// The descriptor plus one (0: none), and whether a writer broke the
	// lease, as the signal handler sees them.
	volatile sig_atomic_t fd_plus_one_ = 0;
	volatile sig_atomic_t broken_ = 0;
	bool writing_ = false;
};

#endif
