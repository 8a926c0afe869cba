// SPDX-License-Identifier: BSD-2-Clause
// A name as a diagnostic shows it: each control byte but TAB written out,
// as vis(3) writes it in C style (\n, \r, \033, \177, \233), so that a name
// that holds a newline cannot split a diagnostic, nor forge another line,
// and one that holds a terminal's escape sequence cannot reach the
// terminal.  The C1 controls are controls too, both as bytes (0x80 to 0x9f,
// which some terminals take for ESC and a letter: 0x9b begins a sequence as
// ESC [ does) and in UTF-8 (U+0080 to U+009F); so is any byte from 0x80 up
// that is not part of a whole character of UTF-8.  Every other byte is the
// name's own, a backslash and the characters of any script included, so
// that the names a script knows read the same.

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
