// SPDX-License-Identifier: BSD-2-Clause
// The directory whose files are being converted: opened once for a run of
// files named in the same words (as `find -exec ... {} +` and a shell's
// `*.txt` name them), each of which is then looked for in that same
// directory, and synced once, after the last of its renames, when the run
// moves on to another directory or ends.

#ifndef LNFIX_INPLACE_DIRECTORY_H
#define LNFIX_INPLACE_DIRECTORY_H

#include <stddef.h>

struct Directory {
	const char *path = nullptr; // the path of a file in it ...
	size_t length = 0;          // ... whose first `length` bytes name it
	int fd = -1;                // open on it, or -1
	bool renamed = false;       // a rename in it waits for its sync
	bool sync_failed = false;   // a sync of a directory failed
};

// Opens the directory that holds the file `path` names, unless it is the
// one open already, and points `base` at the file's name in it; the one
// before is synced and closed.  The descriptor, or -1 with errno set.  A
// directory that could not be opened is tried again for the next file.
int enter_directory(Directory &dir, const char *path, const char **base);

// Syncs and closes the directory open, if any.  False when a sync of any
// directory of the run failed, as a diagnostic that names it has said.
bool leave_directory(Directory &dir);

#endif
