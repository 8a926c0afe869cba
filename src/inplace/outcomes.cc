// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/outcomes.h"

#include <stdio.h>

namespace {

// These are set by tell_outcomes, which main calls before the first file; the told functions only
// read them.
bool every_file_told = false;
char name_end = '\n';
bool only_would = false;

// A line of -v: what became of the file, a tab, its name.
void tell(const char *what, const char *name)
{
	if (every_file_told)
		(void)printf("%s\t%s%c", what, name, name_end);
}

} // namespace

void tell_outcomes(bool every_file, bool nul, bool dry_run)
{
	every_file_told = every_file;
	name_end = nul ? '\0' : '\n';
	only_would = dry_run;
}

// Doesn't test every_file_told: main rejects -l together with -v, so the test would silence every
// listing.
void told_listed(const char *convention, const char *name)
{
	(void)printf("%s\t%s%c", convention, name, name_end);
}

void told_converted(const char *name)
{
	// -v goes before -n, so with both the name is written once, after "would convert"; -n alone
	// writes the bare name, which xargs can take.
	if (every_file_told)
		tell(only_would ? "would convert" : "converted", name);
	else if (only_would)
		(void)printf("%s%c", name, name_end);
}

void told_unchanged(const char *name)
{
	tell("no change", name);
}

void told_binary(const char *name, unsigned byte, uintmax_t offset)
{
	// A NUL at offset 12 reads "byte 0x00 at offset 12".
	if (every_file_told)
		(void)printf("skipped, binary: byte 0x%02x at offset %ju\t%s%c",
			     byte, offset, name, name_end);
}

void told_link(const char *name)
{
	tell("skipped, a symbolic link", name);
}

void told_not_regular(const char *name)
{
	tell("skipped, not a regular file", name);
}
