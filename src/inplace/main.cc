// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace: convert the line endings of each named file in place, by
// the conversions of lnfix.
//
// The conversion is named by the last option letter.  The files are
// converted one after another, in the order given; a file that fails is
// named in one diagnostic and left as it was, and the next one goes on.
// The exit status is 0 when every file was converted or needed no change.

#include <stdlib.h>

#include <unistd.h>

#include "convert/conversions.h"
#include "convert/program.h"
#include "inplace/convert_file.h"
#include "inplace/directory.h"
#include "inplace/temporary.h"

namespace {

[[noreturn]] void usage()
{
	write_usage("usage: lnfix-inplace -D | -d | -M | -m [--] file ...\n\n",
		    "each file", "DdMm", "");
}

} // namespace

int main(int argc, char *argv[])
{
	if (argc < 1)
		usage();
	(void)program_name(argv);

	const Conversion *conversion = nullptr;
	int ch;
	while ((ch = getopt(argc, argv, option_string.letters)) != -1) {
		conversion = conversion_of_letter(ch);
		if (conversion == nullptr)
			usage();
	}
	argc -= optind;
	argv += optind;
	if (conversion == nullptr || argc == 0)
		usage();

	catch_signals();
	Directory dir;
	int status = 0;
	for (int i = 0; i < argc; i++)
		if (!convert_in_place(dir, argv[i], *conversion))
			status = 1;
	if (!leave_directory(dir))
		status = 1;
	exit(status);
}
