// SPDX-License-Identifier: BSD-2-Clause
// What lnfix-inplace writes of its files on standard output: the name of
// each file -n would convert, -l's convention of each, and with -v a line
// for every file, what became of it, a tab and its name, as -l's lines
// are.  Each name is written as it was given and ended by a newline, or by
// a NUL with -0, for xargs -0.  What needs the user's action, a refusal or
// a failure, goes to standard error as a diagnostic (see diagnostics.h).

#ifndef LNFIX_INPLACE_OUTCOMES_H
#define LNFIX_INPLACE_OUTCOMES_H

#include <stdint.h>

// How the run tells: a line for every file (-v), its names ended by a NUL
// (-0), and whether it only names what it would convert (-n).
void tell_outcomes(bool every_file, bool nul, bool dry_run);

// The file's convention, for -l.
void told_listed(const char *convention, const char *name);

// The file is converted (or, with -n, would be).
void told_converted(const char *name);

// The file needs no change.
void told_unchanged(const char *name);

// The file is skipped as binary, as `byte` at `offset` shows.
void told_binary(const char *name, unsigned byte, uintmax_t offset);

// The file named is a symbolic link, which is skipped.
void told_link(const char *name);

// The entry of a tree walked is no regular file (a device, a FIFO, a
// socket), and is passed by.
void told_not_regular(const char *name);

#endif
