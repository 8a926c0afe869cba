// SPDX-License-Identifier: BSD-2-Clause
// Converting one named file in place.

#ifndef LNFIX_INPLACE_CONVERT_FILE_H
#define LNFIX_INPLACE_CONVERT_FILE_H

#include "convert/conversions.h"

// Converts the file that `path` names through a temporary file beside it,
// renamed over it once whole and on the disk.  Files named one after
// another in the same directory are looked for in the directory opened for
// the first.  True when the file was
// converted or needed no change; otherwise one diagnostic names the file,
// which is left as it was.
bool convert_in_place(const char *path, const Conversion &conversion);

// Syncs the directory of the last files converted, which the renames
// changed.  False when it could not be synced, as a diagnostic that names
// it has said.
bool finish_in_place();

#endif
