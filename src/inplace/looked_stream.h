// SPDX-License-Identifier: BSD-2-Clause
// A stream that reads a file for its conversion and shows each block it
// reads to the look as it comes, while it is in the cache: a file too large
// to be read whole is read once, and judged once it has been converted
// into its temporary file.  Once the look finds it binary, the stream ends
// there: nothing more of it is needed.

#ifndef LNFIX_INPLACE_LOOKED_STREAM_H
#define LNFIX_INPLACE_LOOKED_STREAM_H

#include <stddef.h>
#include <stdio.h>

#include "inplace/look.h"

// The stream reading `fd` from its offset through `buffer` of `size`
// bytes, each block read shown to `look` (none: a file converted by force
// is not looked at); nullptr, with errno set, where none can be had.  One
// at a time; closing it leaves fd open.
FILE *looked_stream(int fd, Look *look, char *buffer, size_t size);

#endif
