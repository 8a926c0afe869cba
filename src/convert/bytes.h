// SPDX-License-Identifier: BSD-2-Clause
// A byte read from a stream and a byte written to one, through the buffer
// stdio gives each stream, without a lock: the filters' own operations.

#ifndef LNFIX_BYTES_H
#define LNFIX_BYTES_H

#include <stdio.h>

// FreeBSD's and NetBSD's <stdio.h> give C++ getc_unlocked and putc_unlocked
// as library functions only, a call for every byte, and keep the macros over
// the buffer for C.  The inline operations those macros stand for, __sgetc
// and __sputc, are declared for C++ as well, and are used here.  Elsewhere
// the unlocked operations are inline already, or (musl, OpenBSD) only ever
// library functions.
#if defined(__FreeBSD__) || defined(__NetBSD__)
static inline int read_byte(FILE *in)
{
	return __sgetc(in);
}
static inline int write_byte(int ch, FILE *out)
{
	return __sputc(ch, out);
}
#else
static inline int read_byte(FILE *in)
{
	return getc_unlocked(in);
}
static inline int write_byte(int ch, FILE *out)
{
	return putc_unlocked(ch, out);
}
#endif

#endif
