// SPDX-License-Identifier: BSD-2-Clause
// The C library's share of what the program writes: its text for an error
// number and its option parser's message, as told by a probe built with the
// program's own compiler, C library and flags.  The tests expect these
// rather than the texts of the library they are linked with themselves.

#ifndef LNFIX_TESTS_LIBC_H
#define LNFIX_TESTS_LIBC_H

#include <string>
#include <vector>

// The text for the error named `name` ("EIO"), as strerror gives it.
std::string libc_text(const std::string &name);

// What the option parser writes for these arguments, under this name.
std::string libc_parser_message(const std::string &argv0,
				const std::vector<std::string> &args);

#endif
