// SPDX-License-Identifier: BSD-2-Clause
// The directory whose files are being converted: opened once for a run of
// files named in the same words (as `find -exec ... {} +` and a shell's
// `*.txt` name them), each of which is then looked for in that same
// directory, and synced once, after the last of its renames: on a disk
// with the next batch's files once the run moves on to another directory,
// and at once where the run ends.

#ifndef LNFIX_INPLACE_DIRECTORY_H
#define LNFIX_INPLACE_DIRECTORY_H

#include <limits.h>
#include <stddef.h>

struct Directory {
	const char *path = nullptr; // the path of a file in it ...
	size_t length = 0;          // ... whose first `length` bytes name it
	int fd = -1;                // open on it, or -1
	bool renamed = false;       // a rename in it waits for its sync
	bool sync_failed = false;   // a sync of a directory failed
	bool syncs_free = false;    // it keeps its files in memory (tmpfs)
	char untrusted[PATH_MAX] =
	    {}; // a link or directory another user can change
};

// Opens the directory that holds the file `path` names, unless it is the
// one open already, and points `base` at the file's name in it; the one
// before is synced and closed.  The directory is reached one component at
// a time, and a symbolic link on the way followed only where nobody but
// root and the user could have put it there or changed it; a ".." only out
// of a directory that nobody but they could have moved.  The descriptor; -1
// with errno set; -2 where the path leads through a link that another user
// can change, whose name `untrusted` then holds; or -3 where a ".." climbs
// out of a directory that another user can move, whose name (or "..")
// `untrusted` then holds.  A directory that could not be opened is tried
// again for the next file.
int enter_directory(Directory &dir, const char *path, const char **base);

// Takes the directory open on `fd`, reached from another by descriptor in
// a walk of a tree, for the directory whose files' names begin with the
// first `length` bytes of `path`.
void take_walked(Directory &dir, int fd, const char *path, size_t length);

// Syncs the renames in the directory taken so, and lets it go without
// closing it, for a walk that goes on below it; false as leave_directory.
bool set_aside(Directory &dir);

// Whether the directory open is the one that holds the file `path` names.
bool is_open_for(const Directory &dir, const char *path);

// Whether an open with O_NOFOLLOW failed on a symbolic link.
bool is_a_link_error(int error);

// Syncs and closes the directory open, if any, and the one left before it
// unsynced.  False when a sync of any directory of the run failed, as a
// diagnostic that names it has said.
bool leave_directory(Directory &dir);

// Leaves the directory open, if any, for another of the run, as
// enter_directory leaves one: its renames are synced with the next batch's
// files, or as the run ends.  False as leave_directory.
bool leave_for_the_next(Directory &dir);

// A directory that the run left for another holds renames that wait for
// their sync, which costs as much as a batch's (a commit of the file
// system's journal): it is synced with the next batch's files, at once.
// Its descriptor, or -1 where there is none.
int left_unsynced();

// The directory left unsynced was synced, and the sync said `error` (an
// errno value, or 0): a failure is named, and noted in `dir`, the run's
// directory now; the descriptor is closed.
void left_synced(Directory &dir, int error);

// Syncs the directory left unsynced, if any, now, as left_synced.
void sync_left_directory(Directory &dir);

// Syncs the directory left unsynced, if any, from a signal handler: with
// an async-signal-safe call alone, and nothing else changed.
void sync_left_for_signal();

#endif
