// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace: convert the line endings of each named file in place, by
// the conversions of lnfix.
//
// The conversion is named by the last option letter, or by -t and the
// convention to convert every file to, whatever it holds.  The files are
// converted one after another, in the order given; a file that fails is
// named in one diagnostic and left as it was, and the next one goes on.
// The exit status is 0 when every file was converted or needed no change.

#include <stdio.h>
#include <stdlib.h>

#include <err.h>

#include <unistd.h>

#include "convert/conversions.h"
#include "convert/program.h"
#include "inplace/batch.h"
#include "inplace/convert_file.h"
#include "inplace/diagnostics.h"
#include "inplace/directory.h"
#include "inplace/outcomes.h"
#include "inplace/syncs.h"
#include "inplace/targets.h"
#include "inplace/tree.h"

namespace {

// The conversions' letters and those of the program's own options.
constexpr OptionString options = make_option_string("fknlt:v0R");

// The usage text, and exit status 1, or with -n 2 (as cmp(1) exits for
// trouble).
[[noreturn]] void usage(const Run &run)
{
	write_usage(
	    "usage: lnfix-inplace [-fknRv0] -D | -d | -M | -m | -t "
	    "unix|dos|mac "
	    "[--] file ...\n"
	    "       lnfix-inplace -l [-R0] [--] file ...\n\n",
	    "each file", "DdMm",
	    "       t : Convert each file from any format to unix, dos or "
	    "mac\n"
	    "       f : Convert binary files and files in another format too\n"
	    "       k : Keep each file's modification time\n"
	    "       n : Change nothing; name each file that would be "
	    "converted\n"
	    "       l : Name each file's line-end format; change nothing\n"
	    "       R : Convert every file below each directory named\n"
	    "       v : Name every file, and what became of it\n"
	    "       0 : End each name written with a NUL, for xargs -0\n",
	    run.dry_run ? 2 : 1);
}

// A letter that is no option of the program's, or -t without its word,
// named; or -t's word, which names no target.  The usage text follows
// once every option is read.
void misused_letter(int letter)
{
	if (letter == 't')
		missing_argument(letter);
	else
		unknown_option(letter);
}

bool take_target(Run &run, const char *word)
{
	run.conversion = target_named(word);
	if (run.conversion != nullptr)
		return true;
	unknown_target(word);
	return false;
}

// Whether the options go together, with `files` files: -l names a
// convention, and takes no conversion; the others want one.
bool fits(const Run &run, int files)
{
	if (files == 0)
		return false;
	if (run.list)
		return run.conversion == nullptr && !run.force &&
		       !run.keep_time && !run.dry_run && !run.verbose;
	return run.conversion != nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
	// Each diagnostic goes out whole, in one write, so that runs side by
	// side on one standard error (xargs -P) never mix within a line.
	static char diagnostics[40 * 1024];
	(void)setvbuf(stderr, diagnostics, _IOLBF, sizeof diagnostics);
	Run run;
	if (argc < 1)
		usage(run);
	(void)program_name(argv);

	int ch;
	// An unknown letter is named by the program itself, written out as
	// every name is: the option parser would write an escape sequence
	// to the terminal as it stands.  The options are all read before the
	// usage text, which a -n after the unknown one makes exit 2.
	opterr = 0;
	bool misused = false;
	while ((ch = getopt(argc, argv, options.letters)) != -1) {
		switch (ch) {
		case 'f':
			run.force = true;
			break;
		case 'k':
			run.keep_time = true;
			break;
		case 'n':
			run.dry_run = true;
			break;
		case 'l':
			run.list = true;
			break;
		case 'v':
			run.verbose = true;
			break;
		case '0':
			run.nul = true;
			break;
		case 'R':
			run.tree = true;
			break;
		case 't':
			misused = !take_target(run, optarg) || misused;
			break;
		case '?':
			misused_letter(optopt);
			misused = true;
			break;
		default:
			run.conversion = conversion_of_letter(ch);
			if (run.conversion == nullptr)
				usage(run);
		}
	}
	argc -= optind;
	argv += optind;
	if (misused || !fits(run, argc))
		usage(run);

	tell_outcomes(run.verbose, run.nul, run.dry_run);
	catch_signals_of_batch(!run.list && !run.dry_run);
	Directory dir;
	Tally tally;
	for (int i = 0; i < argc; i++) {
		if (run.tree)
			convert_tree(dir, argv[i], run, tally);
		else
			convert_in_place(dir, argv[i], run, tally);
	}
	finish_batch(dir, tally);
	stop_syncing();
	if (!leave_directory(dir))
		tally.refused = true;
	// A failed flush sets the stream's error too.
	(void)fflush(stdout);
	if (ferror(stdout) != 0) {
		warn("stdout");
		tally.refused = true;
	}
	// -n answers as cmp(1) does: 0 when no file would change, 1 when
	// some would, 2 when one was refused or failed.
	if (run.dry_run)
		exit(tally.refused ? 2 : tally.changed ? 1 : 0);
	exit(tally.refused ? 1 : 0);
}
