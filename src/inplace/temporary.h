// SPDX-License-Identifier: BSD-2-Clause
// The temporary files that a run writes, each beside the file it replaces,
// and the signals that must not leave them behind.
//
// A hang-up, an interrupt, a quit or a termination removes each temporary
// file there is, and then ends the process by that same signal, so that a
// shell loop around the program stops too.  A temporary file is made,
// renamed and removed with those signals blocked, so a signal finds it
// either there and known, or gone.

#ifndef LNFIX_INPLACE_TEMPORARY_H
#define LNFIX_INPLACE_TEMPORARY_H

#include <stddef.h>
#include <stdio.h>

#include <signal.h>

// Catches the four signals, except those the process was started with
// ignored (a job started with nohup, say), which stay ignored: the handler
// calls `remove_all`, which must remove each temporary file there is with
// async-signal-safe calls alone (Temporary::remove_for_signal), and then
// ends the process by that signal.
void catch_signals(void (*remove_all)());

// A write past the file size limit (SIGXFSZ) or to a reader gone (SIGPIPE:
// standard error on a pipe nobody reads) fails as a write instead of
// ending the process with its temporary file left behind: that file fails,
// its temporary file is removed, and the run goes on.
void ignore_write_signals();

// Holds the four signals off while it lives, and SIGIO, and so the letting
// go of any lease (see lease.h): a step that must not be cut short by the
// removal of the temporary file goes in one, and a writer that comes
// meanwhile waits in its open, and is seen by Lease::broken_now.  (SIGIO
// is held where there are no leases too, whose breaks it would tell: it
// tells of nothing else here.)
class SignalsHeld {
public:
	SignalsHeld();
	~SignalsHeld();
	SignalsHeld(const SignalsHeld &) = delete;
	SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
	sigset_t before_;
};

// The length of a temporary file's name, its NUL included.
constexpr size_t temporary_name_size = sizeof ".lnfix-XXXXXXXX";

// Gives the file that `name` holds in the directory open on `dirfd` a
// second name, drawn as a temporary file's is, into `aside` (of
// temporary_name_size bytes): a hard link, made by name and to be checked
// by the caller.  False, with errno set, when that fails.  With the signals
// held off already, and the name removed or renamed before they are let
// through: a kill in between leaves it.
bool link_aside(int dirfd, const char *name, char *aside);

// A new, empty temporary file in a directory, that nobody else may read or
// write, and the one owner of its descriptor, of the stream written
// through it and of its name: whatever becomes of the conversion, the
// descriptor is closed once, and the file is either renamed into place or
// removed when its owner lets it go.
class Temporary {
public:
	Temporary() = default;
	Temporary(const Temporary &) = delete;
	Temporary &operator=(const Temporary &) = delete;

	// Makes the file in the directory open on `dirfd`; `where` is how
	// the directory is named (a path ending in '/', or "") for a
	// diagnostic.  False, with errno set, when it cannot.
	bool make(int dirfd, const char *where, size_t where_length);
	// Closes what is still open and removes the file unless it was
	// renamed; a file that cannot be removed is named in a diagnostic.
	// The file's owner does so as it lets the file go (see file.h), and
	// may then make another.
	void discard();
	// Removes the file if it is there, from a signal handler: with
	// async-signal-safe calls alone, and nothing else changed.
	void remove_for_signal() const;

	int fd() const
	{
		return fd_;
	}
	// The file's name in its directory: always the same length, whatever
	// the name of the file it replaces.
	const char *name() const
	{
		return name_;
	}
	// A stream that writes the file through `buffer` of `size` bytes, or
	// nullptr, with errno set; closed with the file.
	FILE *stream(char *buffer, size_t size);
	// Closes the stream, if there is one, and the descriptor: false, with
	// errno set, when that fails (a write the system had put off failed).
	bool close();
	// Renames the file to `name` in its directory, over what stood there:
	// false, with errno set, when the rename fails, and the file is then
	// still there, to be removed.
	bool rename_to(const char *name);
	// Swaps the file with the one `name` holds, both names staying
	// (Linux's renameat2 RENAME_EXCHANGE): the file's own name then holds
	// the one that stood at `name`, to be removed in its place, or to be
	// swapped back.  False, with errno set, when that fails, or where the
	// system or file system cannot (EINVAL, ENOSYS).
	bool exchange_with(const char *name) const;
	// Leaves whatever its name holds there, and forgets it; with the
	// signals held off already.
	void keep();
	// Removes what its name holds, and names it in a diagnostic where
	// that fails; with the signals held off already.
	void remove_held();

private:
	int dirfd_ = -1;
	int fd_ = -1;
	FILE *stream_ = nullptr;
	// Whether the name holds the file, for the signal handler; written
	// only while the signals are blocked.
	volatile sig_atomic_t named_ = 0;
	char name_[temporary_name_size] = "";
	const char *where_ = "";
	size_t where_length_ = 0;
};

#endif
