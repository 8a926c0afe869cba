#include "cli/streams.h"

#include <cstdio>
#include <cstdlib>

#include <err.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *shown(const char *name, const char *stream)
{
	return name != nullptr ? name : stream;
}

// What a name, or else an inherited descriptor, refers to.  False when that
// cannot be learnt (a missing file, a closed descriptor); opening or using
// the stream then fails later with a diagnostic of its own.
bool identify(const char *name, int fd, struct stat *sb)
{
	return name != nullptr ? stat(name, sb) == 0 : fstat(fd, sb) == 0;
}

// Converting a regular file onto itself loses it: opening the output
// truncates the input before a byte is read, and an output opened for
// appending feeds the filter its own output until the disk is full.  Compare
// device and inode, so that another spelling of the name, a hard or symbolic
// link or an inherited descriptor is caught too, and decide before anything
// is opened.  Devices and pipes cannot be lost that way and are let through.
void refuse_same_file(const char *inname, const char *outname)
{
	struct stat in = {};
	struct stat out = {};

	if (!identify(inname, STDIN_FILENO, &in) ||
	    !identify(outname, STDOUT_FILENO, &out))
		return;
	if (in.st_dev == out.st_dev && in.st_ino == out.st_ino &&
	    S_ISREG(in.st_mode))
		errx(1, "%s: input and output are the same file",
		     shown(outname, "stdout"));
}

} // namespace

// The output is bound first, so when both operands are bad it is the
// output's failure that is reported.
void bind_streams(const char *inname, const char *outname)
{
	refuse_same_file(inname, outname);
	if (outname != nullptr && freopen(outname, "w", stdout) == nullptr)
		err(1, "%s", outname);
	if (inname != nullptr && freopen(inname, "r", stdin) == nullptr)
		err(1, "%s", inname);
}

// A read error ends a filter just as the end of input does, and a failed
// write does not end it at all; both are found here, from the streams' error
// indicators.  Closing stdout writes out what is still buffered, so only a
// clean close proves the output complete.
void finish_streams(const char *inname, const char *outname)
{
	if (ferror(stdin) != 0)
		err(1, "%s", shown(inname, "stdin"));
	if (fclose(stdin) != 0)
		err(1, "%s", shown(inname, "stdin"));
	if (ferror(stdout) != 0)
		err(1, "%s", shown(outname, "stdout"));
	if (fclose(stdout) != 0)
		err(1, "%s", shown(outname, "stdout"));
	exit(0);
}
