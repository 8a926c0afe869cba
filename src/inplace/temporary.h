// SPDX-License-Identifier: BSD-2-Clause
// The one temporary file that a conversion writes at a time, beside the
// file it replaces, and the signals that must not leave it behind.
//
// A hang-up, an interrupt, a quit or a termination removes the temporary
// file, if there is one, and then ends the process by that same signal, so
// that a shell loop around the program stops too.  The temporary file is
// made, renamed and removed with those signals blocked, so a signal finds it
// either there and known, or gone.

#ifndef LNFIX_INPLACE_TEMPORARY_H
#define LNFIX_INPLACE_TEMPORARY_H

// Catches the four signals, except those the process was started with
// ignored (a job started with nohup, say), which stay ignored.
void catch_signals();

// Creates a new, empty temporary file in the directory open on dirfd, that
// nobody else may read or write, and returns a descriptor that reads and
// writes it; -1, with errno set, if none can be made.
int make_temporary(int dirfd);

// The temporary file's name in its directory: always the same length,
// whatever the name of the file it replaces.
const char *temporary_name();

// Renames the temporary file to `name` in its directory, over what stood
// there.  False, with errno set, when the rename fails: the file is then
// still there, to be removed.
bool rename_temporary(const char *name);

// Removes the temporary file.  False, with errno set, when it cannot be
// removed (a directory that takes no removals): it is then left behind.
bool remove_temporary();

#endif
