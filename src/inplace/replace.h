// SPDX-License-Identifier: BSD-2-Clause
// Putting a converted file in its place: its temporary file filled and
// given all that the original keeps, then synced, checked and renamed over
// the original (swapped with it, under a lease).  A file at a time, or, for
// the files that one read holds whole, in a batch of up to max_temporaries
// of one directory's, whose temporary files are synced together, from a
// pool of threads, and then each checked and renamed in turn, in the order
// the files were named; each file's lease and descriptor are held until
// its own rename.

#ifndef LNFIX_INPLACE_REPLACE_H
#define LNFIX_INPLACE_REPLACE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <sys/stat.h>

#include "inplace/directory.h"
#include "inplace/lease.h"
#include "inplace/run.h"
#include "inplace/temporary.h"

// The most a read takes of a file, and a write gives of its new one.
constexpr size_t buffer_size = 65536;

// The file being converted, as it was opened: its name as given (and as
// diagnostics name it) and in its directory, its descriptor, the stream
// that reads it (over in_buffer where `in_memory`: the look read it whole),
// and what it was.
struct Original {
	const char *given;
	const char *base;
	int fd;
	FILE *in;
	bool in_memory;
	struct stat sb;
};

// What the new file is once whole, and a digest of the extended
// attributes it was given, as the original had them.
struct Made {
	struct stat sb;
	uint64_t attributes;
};

// Writes the converted file into the temporary one, through a stream over
// it or, `in_memory`, through one write; gives it all that it keeps of the
// original (with -k its times too), and tells what it is in `made`.  The
// file stays open, not yet synced.  False, as a diagnostic has said, when
// any of it fails.
bool fill_temporary(Temporary &temporary, const Original &original,
		    const Run &run, Made *made);

// Syncs the temporary file and closes it; false, as a diagnostic naming
// `path` has said, when either fails.
bool sync_and_close(Temporary &temporary, const char *path);

// The length of the part of the file's name as given that names its
// directory.
size_t directory_length(const Original &original);

// The checks before the rename (the lease unbroken, the original as it
// was opened, the temporary file's name its own), the rename, and the check
// after it (the name holds the new file).
Result check_and_put(Directory &dir, Temporary &temporary,
		     const Original &original, const Lease &lease,
		     const Made &made);

// Whether the files read whole wait in a batch in this directory: not on a
// file system where a sync costs nothing, nor where a batch would be of one
// (a low limit on open files).
bool batches_in(const Directory &dir);

// The lease of the batch entry that the next file takes, which it keeps if
// it waits in the batch, and must release otherwise.
Lease &next_lease();

// Whether the file is one that waits in the batch.
bool waits_in_batch(const struct stat &sb);

// Converts a file read whole into a temporary file that waits in the
// batch, which is put in place once full; Result::waiting, or a refusal.
Result convert_into_batch(Directory &dir, const Original &original,
			  const Run &run, Tally &tally);

// Syncs the batch's temporary files together, then checks and puts each in
// place, in the order the files were named, and adds what became of each to
// `tally`.  A file whose sync or check fails is named, and the others go on.
void put_batch(Directory &dir, Tally &tally);

#endif
