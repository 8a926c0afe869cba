// SPDX-License-Identifier: BSD-2-Clause
// Converting one named file in place.

#ifndef LNFIX_INPLACE_CONVERT_FILE_H
#define LNFIX_INPLACE_CONVERT_FILE_H

#include "convert/conversions.h"
#include "inplace/directory.h"

// Converts the file that `path` names through a temporary file beside it,
// renamed over it once whole and on the disk, in the directory `dir`
// holds, or the one it then opens for it (see directory.h).  True when the
// file was converted or needed no change; otherwise one diagnostic names
// the file, which is left as it was.
bool convert_in_place(Directory &dir, const char *path,
		      const Conversion &conversion);

#endif
