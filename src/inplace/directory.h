// SPDX-License-Identifier: BSD-2-Clause
// The directory whose files are being converted: opened once for a run of
// files named in the same words (as `find -exec ... {} +` and a shell's
// `*.txt` name them), each of which is then looked for in that same
// directory, and synced once, after the last of its renames: on a disk
// with the next batch's files once the run moves on to another directory,
// and at once where the run ends.  On a disk it is kept open, as the run
// moves on, for the files of it that wait in the batch.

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
// Their descriptors, put in `fds`, which has room for them all; how many.
size_t left_unsynced(int *fds);

// The directories left unsynced were synced, and the syncs said `errors`
// (errno values, or 0; one for each, in the same order): a failure is
// named, and noted in `dir`, the run's directory now; the descriptors are
// closed.
void left_synced(Directory &dir, const int *errors);

// Syncs the directories left unsynced, if any, now, as left_synced.
void sync_left_directory(Directory &dir);

// Syncs the directories left unsynced, if any, from a signal handler: with
// an async-signal-safe call alone, and nothing else changed.
void sync_left_for_signal();

// How many directories the run may leave, on a disk, while files of
// theirs wait in the batch: so that a batch may hold the files of many.
constexpr size_t directories_parked_at_most = 32;

// Keeps the directory open, on a disk, for the files of it that wait in
// the batch, as the run goes on to another: the run's directory is then
// none.  `names`, where it is not nullptr, is the memory that holds those
// files' names, freed with the directory.  Where it is kept, for
// put_in_place (parked_directory); -1 where it cannot be (no room, or no
// memory for its name), and it is left as it was.
int park_directory(Directory &dir, void *names);
Directory &parked_directory(int slot);

// How many directories are kept so.
size_t directories_parked();

// The batch is in place: each directory kept for it is left as the run
// leaves one (leave_for_the_next), and a failed sync noted in `dir`.
void leave_parked(Directory &dir);

#endif
