// SPDX-License-Identifier: BSD-2-Clause
// A name as a diagnostic shows it: each control byte but TAB written out,
// as vis(3) writes it in C style (\n, \r, \033, \177), so that a name that
// holds a newline cannot split a diagnostic, nor forge another line, and
// one that holds a terminal's escape sequence cannot reach the terminal.
// Every other byte is the name's own, a backslash included, so that the
// names a script knows read the same.

#ifndef LNFIX_INPLACE_SHOWN_H
#define LNFIX_INPLACE_SHOWN_H

#include <stddef.h>

// The name of the file being converted, shown; it stays until the next
// file's.
const char *shown_name(const char *name);

// The first `length` bytes of `part` (a directory's name, an attribute's),
// shown, until the next call.
const char *shown_part(const char *part, size_t length);

#endif
