// SPDX-License-Identifier: BSD-2-Clause
// Converting one named file in place.

#ifndef LNFIX_INPLACE_CONVERT_FILE_H
#define LNFIX_INPLACE_CONVERT_FILE_H

#include "convert/conversions.h"
#include "inplace/directory.h"

// How a run treats its files: the conversion (none with -l), and whether it
// converts whatever the file holds (-f), keeps each file's times (-k),
// only names the files it would convert (-n), or names each file's
// convention (-l).
struct Run {
	const Conversion *conversion = nullptr;
	bool force = false;
	bool keep_time = false;
	bool dry_run = false;
	bool list = false;
};

// What became of a file: left as it was, needing no change or skipped as
// binary (or, with -l, listed); converted (or, with -n, named as one that
// would be); refused, or failed, as one diagnostic has said; or converted
// into its temporary file, which waits in a batch.
enum class Result { unchanged, changed, refused, waiting };

// What became of the files of a run so far.
struct Tally {
	bool refused = false;
	bool changed = false;
};

inline void add(Tally &tally, Result result)
{
	tally.refused = tally.refused || result == Result::refused;
	tally.changed = tally.changed || result == Result::changed;
}

// Converts the file that `path` names through a temporary file beside it,
// renamed over it once whole and on the disk, in the directory `dir`
// holds, or the one it then opens for it (see directory.h), where the look
// at its bytes says the conversion is what it needs (see look.h).  Files
// read whole wait in a batch, of up to max_temporaries of one directory's,
// whose temporary files are synced together and then each checked and
// renamed in turn; the others are put in place at once, after the batch
// before them.
void convert_in_place(Directory &dir, const char *path, const Run &run,
		      Tally &tally);

// Puts in place the files that wait in the batch.
void finish_batch(Directory &dir, Tally &tally);

#endif
