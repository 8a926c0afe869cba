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

#include "cli/streams.h"
#include "convert/conversions.h"
#include "convert/program.h"

namespace {

[[noreturn]] void usage()
{
	write_usage("usage: lnfix [-M] [-D] [-m] [-d] [infile] [outfile]\n\n",
		    "file (or stdin)", "MDmd",
		    "\n"
		    "You can also use the shortcut links bsd2dos, dos2bsd,\n"
		    "bsd2mac, and mac2bsd; the options are not required.\n");
}

} // namespace

int main(int argc, char *argv[])
{
	// A process started with an empty argument vector has no name to take
	// a conversion from, and no options or operands: nothing can match.
	if (argc < 1)
		usage();

	// The conversion is the one the name stands for, unless a letter
	// names another.
	const char *mode = program_name(argv);
	const Conversion *conversion = nullptr;
	int ch;
	while ((ch = getopt(argc, argv, option_string.letters)) != -1) {
		conversion = conversion_of_letter(ch);
		if (conversion == nullptr)
			usage();
		mode = conversion->name;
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

	conversion = conversion_named(mode);
	if (conversion == nullptr)
		usage();

	// A FIFO or a character device has no content to drop, and a block
	// device is written over from its start: what lies past the new
	// content stays.
	if (output_is_file)
		start_output(inname, outname);
	conversion->filter(stdin, stdout);
	finish_streams(inname, outname);
}
