// SPDX-License-Identifier: BSD-2-Clause
// What the C library the program is built with says in its own words, for
// the tests to expect: built with the same compiler, C library and flags as
// the program, it prints the library's text for each error the tests
// provoke, one "NAME<TAB>text" line each.  Given arguments, it runs them
// through the library's option parser with the program's option string
// instead, so that the parser's message for a bad letter can be compared
// whole.

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <unistd.h>

#include "convert/program.h"

namespace {

// An error number and its name, as the tests name it.
// clang-format off
#define TEXT(name) {#name, name}
// clang-format on

const struct {
	const char *name;
	int value;
} errors[] = {
    TEXT(EACCES),       TEXT(EAGAIN), TEXT(EBADF),  TEXT(EDQUOT), TEXT(EEXIST),
    TEXT(EFBIG),        TEXT(EIO),    TEXT(EISDIR), TEXT(ELOOP),  TEXT(EMFILE),
    TEXT(ENAMETOOLONG), TEXT(ENOENT), TEXT(ENOMEM), TEXT(ENOSPC), TEXT(ENOTDIR),
    TEXT(ENXIO),        TEXT(EPERM),  TEXT(EPIPE),  TEXT(EXDEV),
};

} // namespace

int main(int argc, char *argv[])
{
	if (argc > 1) {
		while (getopt(argc, argv, option_string.letters) != -1)
			;
		return 0;
	}
	for (const auto &e : errors)
		printf("%s\t%s\n", e.name, strerror(e.value));
	return fclose(stdout) != 0;
}
