// SPDX-License-Identifier: BSD-2-Clause
// lnfix: rewrite the line endings of a byte stream between the BSD (LF),
// DOS (CR LF) and Mac (CR) conventions.
//
// The conversion is named by the last option letter, or else by the name
// the program was invoked under: it is installed as lnfix and as the links
// bsd2dos, dos2bsd, bsd2mac and mac2bsd.  It reads the file named by the
// first operand or stdin, and writes the file named by the second or stdout.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include "cli/options.h"
#include "cli/streams.h"
#include "convert/convert.h"

namespace {

[[noreturn]] void usage()
{
	static const char text[] =
	    "usage: lnfix [-M] [-D] [-m] [-d] [infile] [outfile]\n"
	    "\n"
	    "       M : Convert file (or stdin) to Mac format\n"
	    "       D : Convert file (or stdin) to DOS format\n"
	    "       m : Convert file (or stdin) from Mac format\n"
	    "       d : Convert file (or stdin) from DOS format\n"
	    "\n"
	    "You can also use the shortcut links bsd2dos, dos2bsd,\n"
	    "bsd2mac, and mac2bsd; the options are not required.\n";

	(void)fwrite(text, 1, sizeof text - 1, stderr);
	exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
	// A process started with an empty argument vector has no name to take
	// a conversion from, and no options or operands: nothing can match.
	if (argc < 1)
		usage();

	char *const slash = strrchr(argv[0], '/');
	char *const base = slash != nullptr ? slash + 1 : argv[0];
	// The option parser names the program after argv[0]; with the base
	// name there, its message names it as err(3) does.
	argv[0] = base;
	const char *mode = base;

	int ch;
	while ((ch = getopt(argc, argv, optstring)) != -1) {
		switch (ch) {
		case 'D':
			mode = "bsd2dos";
			break;
		case 'd':
			mode = "dos2bsd";
			break;
		case 'M':
			mode = "bsd2mac";
			break;
		case 'm':
			mode = "mac2bsd";
			break;
		default:
			usage();
		}
	}
	argc -= optind;
	argv += optind;

	const char *inname = nullptr;
	const char *outname = nullptr;
	switch (argc) {
	case 2:
		outname = argv[1];
		[[fallthrough]];
	case 1:
		inname = argv[0];
		[[fallthrough]];
	case 0:
		break;
	default:
		usage();
	}

	const bool output_is_file = bind_streams(inname, outname);

	void (*filter)(FILE *, FILE *) = nullptr;
	if (strcmp(mode, "mac2bsd") == 0)
		filter = mac2bsd;
	else if (strcmp(mode, "bsd2mac") == 0)
		filter = bsd2mac;
	else if (strcmp(mode, "dos2bsd") == 0)
		filter = dos2bsd;
	else if (strcmp(mode, "bsd2dos") == 0)
		filter = bsd2dos;
	else
		usage();

	// A FIFO or a character device has no content to drop, and a block
	// device is written over from its start: what lies past the new
	// content stays.
	if (output_is_file)
		start_output(inname, outname);
	filter(stdin, stdout);
	finish_streams(inname, outname);
}
