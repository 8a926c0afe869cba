// SPDX-License-Identifier: BSD-2-Clause
// The four line-ending filters.
//
// Each one copies the stream `in` to the stream `out` a byte at a time and
// rewrites the line-ending bytes on the way; every other byte, NUL and the
// bytes from 0x80 up included, passes through as itself.  No filter looks at
// the bytes around the one it is writing, so each input byte alone decides
// what comes out for it.  A filter returns at end of input, on a read error or
// on a failed write without saying which: the caller asks the streams.

#ifndef LNFIX_CONVERT_H
#define LNFIX_CONVERT_H

#include <stdio.h>

void bsd2dos(FILE *in, FILE *out); // LF becomes CR LF
void dos2bsd(FILE *in, FILE *out); // every CR is dropped
void bsd2mac(FILE *in, FILE *out); // LF becomes CR
void mac2bsd(FILE *in, FILE *out); // CR becomes LF

#endif
