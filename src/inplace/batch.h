// SPDX-License-Identifier: BSD-2-Clause
// The batch: the files named one after another, each converted into its
// temporary file, that wait to be put in place together: those of one
// directory, or on a disk of several, each kept open for them.
// Their temporary files are synced at once, from a pool of threads, and
// then each is checked and renamed in turn, in the order the files were
// named; each keeps its lease and its descriptor until its own rename.
// Every file goes through it: a file in a directory where a sync costs
// nothing is a batch of one, put in place at once; files too large to be
// read whole wait up to a share of bytes, and one of UTF-16 or UTF-32 ends
// its batch.  The batch is the one table of what the files hold, which the
// signal handlers look at.

#ifndef LNFIX_INPLACE_BATCH_H
#define LNFIX_INPLACE_BATCH_H

#include <stddef.h>

#include <sys/stat.h>

#include "inplace/directory.h"
#include "inplace/file.h"
#include "inplace/run.h"

// How many files a batch may hold at most.
constexpr size_t batch_capacity = 256;

// Catches the signals that remove the temporary files of the batch, and,
// in a run that converts, SIGIO for the leases its files hold.
void catch_signals_of_batch(bool converting);

// The entry the next file takes, empty (a full batch has been put in place
// already).  Unless it joins the batch, the file is let go of
// (File::release).
File &next_file();

// The file in the entry next_file gave, whose temporary file is whole,
// waits in the batch; the batch is put in place once full, and at once
// where the directory takes no batches, or the file was not read whole
// and is wide text or takes the large files past their share.
void join_batch(Directory &dir, Tally &tally);

// The run goes on from the directory to another: where files of it wait in
// the batch, the directory is kept for them (park_directory), on a disk
// and where the descriptor limit leaves room, so that the batch goes on
// with the next directory's files; otherwise the batch is put in place.
// True where it was kept, and with it `names` (or nullptr), the memory
// that holds its files' names, which it then frees once they are in place.
bool leave_for_another(Directory &dir, Tally &tally, void *names = nullptr);

// Puts the batch in place where files of the run's directory wait in it.
void put_batch_holding(Directory &dir, Tally &tally);

// Whether the file is one that waits in the batch.
bool waits_in_batch(const struct stat &sb);

// Syncs the batch's temporary files together, then checks and puts each in
// place, in the order the files were named, lets each go, and adds what
// became of each to `tally`.  A file whose sync or check fails is named,
// and the others go on.
void put_batch(Directory &dir, Tally &tally);

#endif
