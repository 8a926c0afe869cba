// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace: convert the line endings of each named file in place, by
// the conversions of lnfix.
//
// The conversion is named by the last option letter.  The files are
// converted one after another, in the order given; a file that fails is
// named in one diagnostic and left as it was, and the next one goes on.
// The exit status is 0 when every file was converted or needed no change.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include "convert/convert.h"
#include "inplace/convert_file.h"
#include "inplace/temporary.h"

namespace {

// glibc's getopt moves options that follow an operand to the front unless
// the option string starts with '+'; the other C libraries stop at the
// first operand already, and would take the '+' for an option letter.
#ifdef __GLIBC__
constexpr const char optstring[] = "+DdMm";
#else
constexpr const char optstring[] = "DdMm";
#endif

[[noreturn]] void usage()
{
	static const char text[] =
	    "usage: lnfix-inplace -D | -d | -M | -m [--] file ...\n"
	    "\n"
	    "       D : Convert each file to DOS format\n"
	    "       d : Convert each file from DOS format\n"
	    "       M : Convert each file to Mac format\n"
	    "       m : Convert each file from Mac format\n";

	(void)fwrite(text, 1, sizeof text - 1, stderr);
	exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
	if (argc < 1)
		usage();
	// The option parser names the program after argv[0]; with the base
	// name there, its message names it as err(3) does.
	char *const slash = strrchr(argv[0], '/');
	if (slash != nullptr)
		argv[0] = slash + 1;

	Conversion conversion = {};
	int ch;
	while ((ch = getopt(argc, argv, optstring)) != -1) {
		switch (ch) {
		case 'D':
			conversion = {bsd2dos, '\n'};
			break;
		case 'd':
			conversion = {dos2bsd, '\r'};
			break;
		case 'M':
			conversion = {bsd2mac, '\n'};
			break;
		case 'm':
			conversion = {mac2bsd, '\r'};
			break;
		default:
			usage();
		}
	}
	argc -= optind;
	argv += optind;
	if (conversion.filter == nullptr || argc == 0)
		usage();

	catch_signals();
	int status = 0;
	for (int i = 0; i < argc; i++)
		if (!convert_in_place(argv[i], conversion))
			status = 1;
	if (!finish_in_place())
		status = 1;
	exit(status);
}
