// SPDX-License-Identifier: BSD-2-Clause
#include "convert/program.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "convert/conversions.h"

// Cuts argv[0] down to its base name, and builds the usage text in one fixed buffer, with
// conversion lines taken from the table, before exiting.
char *program_name(char *argv[])
{
	// argv[0] must not be null; "/bin/dos2bsd" becomes "dos2bsd".
	char *const slash = strrchr(argv[0], '/');
	if (slash != nullptr)
		argv[0] = slash + 1;
	return argv[0];
}

// Made whole before it is written, so that it is one write to an
// unbuffered standard error.
void write_usage(const char *head, const char *object, const char *letters,
		 const char *tail, int status)
{
	static char text[1024];
	size_t length = 0;
	const auto add = [&](int n) {
		if (n > 0)
			length += static_cast<size_t>(n);
		// snprintf returns the length it needed, not what fitted: a 2000-byte head gives 1023
		// here, leaving later calls room for the NUL alone.
		if (length >= sizeof text)
			length = sizeof text - 1;
	};
	add(snprintf(text, sizeof text, "%s", head));
	for (const char *l = letters; *l != '\0'; l++) {
		const Conversion *const c = conversion_of_letter(*l);
		if (c != nullptr)
			add(snprintf(text + length, sizeof text - length,
				     "       %c : Convert %s %s\n", c->letter,
				     object, c->does));
	}
	add(snprintf(text + length, sizeof text - length, "%s", tail));
	(void)fwrite(text, 1, length, stderr);
	exit(status);
}
