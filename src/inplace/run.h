// SPDX-License-Identifier: BSD-2-Clause
// What a run of lnfix-inplace is asked to do, and what became of its files.

#ifndef LNFIX_INPLACE_RUN_H
#define LNFIX_INPLACE_RUN_H

#include "convert/conversions.h"

// How a run treats its files: the conversion (none with -l), and whether it
// converts whatever the file holds (-f), keeps each file's times (-k),
// only names the files it would convert (-n), or names each file's
// convention (-l); and what it writes of them (-v, -0).
struct Run {
	const Conversion *conversion = nullptr;
	bool force = false;
	bool keep_time = false;
	bool dry_run = false;
	bool list = false;
	bool verbose = false; // -v: every file named, and what became of it
	bool nul = false;     // -0: each name written ended by a NUL
	bool tree = false;    // -R: each directory named walked
};

// What became of a file: left as it was, needing no change or skipped as
// binary (or, with -l, listed); converted (or, with -n, named as one that
// would be); or refused, or failed, as one diagnostic has said.
enum class Result { unchanged, changed, refused };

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

#endif
