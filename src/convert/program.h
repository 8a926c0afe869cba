// SPDX-License-Identifier: BSD-2-Clause
// What the two programs share around their conversions: the option string
// the C library's getopt(3) takes, the program's name, and the usage text.

#ifndef LNFIX_PROGRAM_H
#define LNFIX_PROGRAM_H

// Where getopt is declared; on glibc it also defines __GLIBC__.
#include <unistd.h>

#include "convert/conversions.h"

// The conversions' letters, as getopt(3) takes them.  glibc's getopt
// moves options that follow an operand to the front unless the string
// starts with '+'; the other C libraries stop at the first operand
// already, and would take the '+' for an option letter.
// With `more`, the letters of a program's other options, after them.
struct OptionString {
	char letters[16];
};
constexpr OptionString make_option_string(const char *more)
{
	OptionString made{};
	size_t n = 0;
#ifdef __GLIBC__
	made.letters[n++] = '+';
#endif
	for (const Conversion &c : conversions)
		made.letters[n++] = c.letter;
	while (*more != '\0' && n + 1 < sizeof made.letters)
		made.letters[n++] = *more++;
	return made;
}
inline constexpr OptionString option_string = make_option_string("");

// The base name of argv[0], put in its place: the option parser names the
// program after argv[0], and so names it as err(3) does.
char *program_name(char *argv[]);

// The usage text, on standard error, and exit status `status`: `head`,
// then a line for each conversion whose letter `letters` lists, in that
// order ("       D : Convert `object` to DOS format"), then `tail`.
[[noreturn]] void write_usage(const char *head, const char *object,
			      const char *letters, const char *tail,
			      int status = 1);

#endif
