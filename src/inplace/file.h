// SPDX-License-Identifier: BSD-2-Clause
// One file's conversion, from its open to its new file in place: the one
// owner of all that it holds, and the steps that make the new file and put
// it in the file's place.  The temporary file is filled and given all that
// the original keeps, then synced (with the others of its batch), checked
// and renamed over the original, or swapped with it under a lease,
// relative to the directory's descriptor and never through a name outside
// it.

#ifndef LNFIX_INPLACE_FILE_H
#define LNFIX_INPLACE_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <sys/stat.h>

#include "inplace/directory.h"
#include "inplace/lease.h"
#include "inplace/look.h"
#include "inplace/run.h"
#include "inplace/temporary.h"
#include "inplace/wide.h"

// The most a read takes of a file, and a write gives of its new one.
constexpr size_t buffer_size = 65536;

// The file being converted, as it was opened: its name as given (and as
// diagnostics name it) and in its directory, its descriptor, whether the
// look read it whole (into the buffer the conversion then reads), and what
// it was.
struct Original {
	const char *given = "";
	const char *base = "";
	int fd = -1;
	bool in_memory = false;
	Encoding encoding = Encoding::bytes; // UTF-16 or UTF-32 ...
	bool marked = false;                 // ... that begins with its mark
	struct stat sb = {};
};

// What the new file is (its device and inode: its size, mode and times
// are those of its making), and a digest of the extended attributes it
// was given, as the original had them.
struct Made {
	struct stat sb;
	uint64_t attributes;
};

// Where the conversion of 8-bit text reads the original: `buffer`, of
// `size` bytes, which holds the `held` bytes the look read whole, or takes
// the original from its start a block at a time, each block shown to
// `look` (none: a file converted by force, or one judged already).
struct Source {
	char *buffer = nullptr;
	size_t size = 0;
	size_t held = 0;
	Look *look = nullptr;
};

// All that one file's conversion holds: the original's descriptor, the
// stream that reads it while it is converted, the lease on it, the
// temporary file, and what was copied into that.  Letting it go releases
// all of it, in this order: the stream closed, the temporary file closed
// and removed unless it was renamed, the lease forgotten, the descriptor
// closed (which lets the lease go).
struct File {
	File() = default;
	~File();
	File(const File &) = delete;
	File &operator=(const File &) = delete;

	// Takes the file opened as `fd`, named `given`, `base` in its
	// directory, which it then owns.
	void open(const char *given, const char *base, int fd);
	// Lets all of it go; the owner may then open another.  The
	// original's descriptor is closed now, or, given how many may wait,
	// from the pool of threads (close_later), once the file is replaced.
	void release(size_t close_later_at_most = 0);
	// Closes the stream that reads the original, if any.
	void close_input();

	Original original;
	Source source;      // 8-bit text is read from here,
	FILE *in = nullptr; // and UTF-16 and UTF-32 from this stream
	Lease lease;
	Temporary temporary;
	Made made = {};
	// Where it waits in the batch: the directory kept for it as the run
	// went on to another (park_directory), or -1, the run's own.
	int parked = -1;
};

// Gives `sb` the access time `before` tells of.
void keep_access_time(struct stat *sb, const struct stat &before);

// The length of the part of the file's name as given that names its
// directory.
size_t directory_length(const Original &original);

// Makes the file's temporary file in the directory and writes the
// converted file into it, from `in` (closed then), through a stream or,
// `in_memory`, through one write; gives it all that it keeps of the
// original (with -k its times too), and tells what it is in `made`.  It
// stays open, not yet synced.  False, as a diagnostic has said, when any
// of it fails.
bool fill_temporary(const Directory &dir, File &file, const Run &run);

// Closes the temporary file once its sync has said `sync_error` (0 when it
// was done); then the checks before the rename (the lease unbroken, the
// original as it was opened, the temporary file's name its own), the rename
// or the swap, and the checks after it (the name holds the new file, the
// old one was not changed nor opened for writing, or has its name back).
Result put_in_place(Directory &dir, File &file, int sync_error);

#endif
