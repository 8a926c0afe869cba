// SPDX-License-Identifier: BSD-2-Clause
#include "cli/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <err.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a diagnostic calls a stream: its operand, or "stdin" or "stdout" for
// a stream that kept what the process inherited.
const char *diagnostic_name(const char *name, const char *stream)
{
	return name != nullptr ? name : stream;
}

// Converting a file onto itself destroys it.  A regular file is emptied
// before a byte of it is read, or, opened for appending, is fed its own
// output until the disk is full; a FIFO waits for a reader that is the
// program itself, or reads back what it wrote; a block device is
// overwritten while it is read.  A block device is known by its device
// number, whatever node names it; the others by device and inode, so that
// another spelling of the name, a hard or symbolic link or an inherited
// descriptor is caught too.  Character devices and sockets are no files to
// lose (a terminal or /dev/null on both sides, a service on one socket), and
// pass.
bool same_file(const struct stat &in, const struct stat &out)
{
	if (S_ISBLK(in.st_mode) && S_ISBLK(out.st_mode))
		return in.st_rdev == out.st_rdev;
	return in.st_dev == out.st_dev && in.st_ino == out.st_ino &&
	       (S_ISREG(in.st_mode) || S_ISFIFO(in.st_mode));
}

[[noreturn]] void refuse(const char *outname)
{
	errx(1, "%s: input and output are the same file",
	     diagnostic_name(outname, "stdout"));
}

// What a name, or else an inherited descriptor, refers to, before anything
// is opened.  False when that cannot be learnt here (a missing file, a
// closed descriptor); the open, and the second look after it, decide then.
bool look_before_opening(const char *name, int fd, struct stat *sb)
{
	return name != nullptr ? stat(name, sb) == 0 : fstat(fd, sb) == 0;
}

// The first look, before anything is opened: opening a FIFO waits for its
// other end, which would never come when both ends are this program.
void refuse_same_name(const char *inname, const char *outname)
{
	struct stat in = {};
	struct stat out = {};

	if (look_before_opening(inname, STDIN_FILENO, &in) &&
	    look_before_opening(outname, STDOUT_FILENO, &out) &&
	    same_file(in, out))
		refuse(outname);
}

// What the file open on a standard descriptor is.  A standard stream the
// process was started without (EBADF) is left to fail when it is used.  Any
// other failure means a file that cannot be told apart from the other side,
// and such a file is not converted.
bool look_at_open_stream(int fd, const char *name, const char *stream,
			 struct stat *sb)
{
	if (fstat(fd, sb) == 0)
		return true;
	if (errno != EBADF)
		err(1, "%s", diagnostic_name(name, stream));
	return false;
}

// The second look, at the files actually opened, so that a name that was
// changed or linked after the first look cannot slip through.  Nothing has
// been truncated or written yet.  Says whether the output is a regular file
// named by an operand, the one kind of output whose old content is dropped.
bool refuse_same_open_file(const char *inname, const char *outname)
{
	struct stat in = {};
	struct stat out = {};

	if (!look_at_open_stream(STDIN_FILENO, inname, "stdin", &in) ||
	    !look_at_open_stream(STDOUT_FILENO, outname, "stdout", &out))
		return false;
	if (same_file(in, out))
		refuse(outname);
	return outname != nullptr && S_ISREG(out.st_mode);
}

// Opens the named file on descriptor fd, under the standard stream that
// already reads or writes it, which is untouched as yet and takes the
// buffering the library gives a stream on that file at its first use.
// open(2) and dup2(2) rather than freopen(3): the output must not be
// truncated before the run is known to go ahead, and some libraries'
// freopen closes the new descriptor again when it already is the wanted one
// (a standard stream the process was started without).
void bind(const char *name, int flags, int fd)
{
	const int opened = open(name, flags, 0666);
	if (opened < 0)
		err(1, "%s", name);
	if (opened != fd) {
		if (dup2(opened, fd) < 0)
			err(1, "%s", name);
		(void)close(opened);
	}
}

} // namespace

// The output is bound first, so when both operands are bad it is the
// output's failure that is reported.  It is created if need be, but keeps
// its content until start_output.
bool bind_streams(const char *inname, const char *outname)
{
	refuse_same_name(inname, outname);
	if (outname != nullptr)
		bind(outname, O_WRONLY | O_CREAT, STDOUT_FILENO);
	if (inname != nullptr)
		bind(inname, O_RDONLY, STDIN_FILENO);
	return refuse_same_open_file(inname, outname);
}

// The run goes ahead once the input has given its first byte, or a clean
// end: only then does the output file lose its old content, all of it, so
// that no tail of it outlasts a shorter result.  An input that opens but
// cannot be read (a directory, a failing device), or a run killed while it
// waits for its first byte, leaves the file as it was.  The byte is pushed
// back for the filter to read; a first read that fails ends the run at once,
// reported as any failed read is.
void start_output(const char *inname, const char *outname)
{
	const int first = getc(stdin);
	if (first == EOF && ferror(stdin) != 0)
		finish_streams(inname, outname);
	// One byte of push-back is always there after a read.
	if (first != EOF)
		(void)ungetc(first, stdin);
	if (ftruncate(STDOUT_FILENO, 0) != 0)
		err(1, "%s", outname);
}

// A read error or a failed write ends a filter just as the end of input
// does; both are found here, from the streams' error indicators, the
// input's first.  Closing stdout writes out what is still buffered, so only
// a clean close proves the output complete.
void finish_streams(const char *inname, const char *outname)
{
	if (ferror(stdin) != 0)
		err(1, "%s", diagnostic_name(inname, "stdin"));
	// A clean close of stdin may still set errno: some libraries seek back
	// over what was read ahead, which fails on a pipe or a terminal.  The
	// output's failure is told in the words of the write that failed.
	const int write_error = errno;
	if (fclose(stdin) != 0)
		err(1, "%s", diagnostic_name(inname, "stdin"));
	errno = write_error;
	if (ferror(stdout) != 0)
		err(1, "%s", diagnostic_name(outname, "stdout"));
	if (fclose(stdout) != 0)
		err(1, "%s", diagnostic_name(outname, "stdout"));
	exit(0);
}
