// SPDX-License-Identifier: BSD-2-Clause
// The option letters, in the form the C library's getopt(3) wants them.

#ifndef LNFIX_OPTIONS_H
#define LNFIX_OPTIONS_H

// Where getopt is declared; on glibc it also defines __GLIBC__.
#include <unistd.h>

// glibc's getopt moves options that follow an operand to the front unless
// the option string starts with '+'.  The other C libraries stop at the
// first operand already, and would take the '+' for an option letter.
#ifdef __GLIBC__
constexpr const char optstring[] = "+MmDd";
#else
constexpr const char optstring[] = "MmDd";
#endif

#endif
