// SPDX-License-Identifier: BSD-2-Clause
// Converting one named file in place.

#ifndef LNFIX_INPLACE_CONVERT_FILE_H
#define LNFIX_INPLACE_CONVERT_FILE_H

#include "inplace/directory.h"
#include "inplace/run.h"

// Converts the file that `path` names through a temporary file beside it,
// renamed over it once whole and on the disk, in the directory `dir`
// holds, or the one it then opens for it (see directory.h), where the look
// at its bytes says the conversion is what it needs (see look.h).  Files
// read whole wait in a batch of one directory's (see batch.h), whose
// temporary files are synced together and then each checked and renamed
// in turn; a larger file ends its batch.
void convert_in_place(Directory &dir, const char *path, const Run &run,
		      Tally &tally);

// Converts the file `base` of the directory open in `dir`, named `given`
// (which must last until the batch is put in place), as above.
void convert_in_directory(Directory &dir, const char *given, const char *base,
			  const Run &run, Tally &tally);

// Puts in place the files that wait in the batch.
void finish_batch(Directory &dir, Tally &tally);

// So too where files of the directory open in `dir` wait in it: before a
// walk goes down from it.
void finish_batch_in(Directory &dir, Tally &tally);

// The run goes on from the directory open in `dir` to another: its files
// that wait in the batch wait on, the directory kept for them, where it can
// be (see leave_for_another), and the memory `names` that holds their names
// with it (true), freed once they are in place; otherwise the batch is put
// in place first (false).
bool go_on_from(Directory &dir, Tally &tally, void *names);

#endif
