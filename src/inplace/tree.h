// SPDX-License-Identifier: BSD-2-Clause
// A tree converted whole (-R): each directory named is walked, from the
// descriptor of the directory already open, never by its path again.

#ifndef LNFIX_INPLACE_TREE_H
#define LNFIX_INPLACE_TREE_H

#include "inplace/directory.h"
#include "inplace/run.h"

// Converts what `path` names: a file as convert_in_place does, and every
// file below a directory, in the order of their names' bytes, one
// directory after another, each of whose files wait in batches of its
// own.  A symbolic link is not followed (a link named is skipped); a
// directory of a version control system's (.git, .hg, .svn, CVS) is not
// entered unless it is named itself; devices, FIFOs and sockets are passed
// by.  Like find(1) without -x, the walk goes on into other file systems.
void convert_tree(Directory &dir, const char *path, const Run &run,
		  Tally &tally);

#endif
