// SPDX-License-Identifier: BSD-2-Clause
// A file is converted in its own directory, through a descriptor of that
// directory opened once: the file is opened, its temporary file made,
// renamed and removed relative to it, and the file's owner, attributes and
// mode are set on descriptors, never on names.  So another user who may
// write in the directory, and changes it between the steps, cannot make the
// program write to, change, rename or remove anything but the file it
// opened and its own temporary file, whichever names they give them: at
// worst the file is refused, or that user's own entries in their own
// directory are moved.  The name holds the whole old file until the rename
// puts the whole new one, already synced to the disk, in its place.  Here
// the file is opened and looked at, and converted into its temporary file;
// file.cc makes the new file and puts it in place, batch.cc holds it until
// then.

#include "inplace/convert_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#include "inplace/attributes.h"
#include "inplace/batch.h"
#include "inplace/blocks.h"
#include "inplace/diagnostics.h"
#include "inplace/directory.h"
#include "inplace/file.h"
#include "inplace/lease.h"
#include "inplace/look.h"
#include "inplace/looked_stream.h"
#include "inplace/outcomes.h"

namespace {

// The buffer of the stream that reads a file, and of the look for the byte
// the conversion rewrites: static, so that each file costs no allocation
// and no look at its block size, and large, for few system calls on a
// large file.  One file is converted at a time; one that the look read
// whole is converted from in_buffer.
char in_buffer[buffer_size];

// Whether the `n` bytes hold `byte`, or where that is EOF (a target that
// may change either), a CR or an LF.
bool holds_change(const char *bytes, size_t n, int byte)
{
	if (byte != EOF)
		return memchr(bytes, byte, n) != nullptr;
	return memchr(bytes, '\r', n) != nullptr ||
	       memchr(bytes, '\n', n) != nullptr;
}

// Whether the file holds the byte from `offset` on (1), or not (0); -1
// when a read fails.  It reads into in_buffer without moving the file's
// offset, from which the conversion then reads the file.
int holds_byte(int fd, int byte, off_t offset)
{
	for (;;) {
		const ssize_t got =
		    read_some_at(fd, in_buffer, buffer_size, offset);
		if (got <= 0)
			return static_cast<int>(got);
		if (holds_change(in_buffer, static_cast<size_t>(got), byte))
			return 1;
		offset += got;
	}
}

// Looks at the file from `offset` to its end, into in_buffer; false when a
// read fails.
bool look_from(int fd, off_t offset, Look *look)
{
	for (;;) {
		const ssize_t got =
		    read_some_at(fd, in_buffer, buffer_size, offset);
		if (got == -1)
			return false;
		if (got == 0 || look->binary)
			return true;
		look_at(*look, in_buffer, static_cast<size_t>(got));
		offset += got;
	}
}

// The judgement of the look; a refusal, which names the line that shows
// it, after a second, exact look from the file's start.  False when a
// read of that fails.
bool judge_file(int fd, const Conversion &conversion, Look *look,
		Judgement *judgement)
{
	*judgement = judge(*look, conversion);
	if (judgement->verdict != Verdict::refused || look->exact)
		return true;
	*look = Look();
	look->exact = true;
	if (!look_from(fd, 0, look))
		return false;
	look_finish(*look);
	*judgement = judge(*look, conversion);
	return true;
}

// Reads the first block of the file opened: false when it cannot be read,
// as a diagnostic has said.  `first` tells how much of it in_buffer then
// holds: all of it where that is its size.
bool look_at_opened(int fd, const char *path, size_t *first)
{
	const ssize_t got = read_some_at(fd, in_buffer, buffer_size, 0);
	if (got == -1)
		return fail(path);
	*first = static_cast<size_t>(got);
	return true;
}

// Whether the file opened, to be converted, is the regular file of one
// name that its name was looked at as (`sb`, which then tells what it is,
// with the access time it had before it was read): the look at the name
// decided on its own only that a file which needs no change is let be.
// False when it is refused, as a diagnostic has said.
bool opened_as_named(int fd, const char *path, struct stat *sb)
{
	struct stat opened = {};
	if (fstat(fd, &opened) != 0)
		return fail(path);
	if (!S_ISREG(opened.st_mode))
		return refuse(path, "is not a regular file");
	if (opened.st_nlink > 1)
		return refuse(path, "has other hard links");
	if (opened.st_dev != sb->st_dev || opened.st_ino != sb->st_ino ||
	    opened.st_size != sb->st_size)
		return refuse(path, changed_meanwhile);
	keep_access_time(&opened, *sb);
	*sb = opened;
	return true;
}

// A second buffer, for the file read whole once more under its lease.
char again[buffer_size];

// The lease is taken only on a file that is to be converted, once the look
// has judged it (most files of a tree need no change).  So that no write
// that came between the look and the lease goes unseen, a file the look read
// whole must then be byte for byte what the look read; a write to a larger
// one, which the conversion reads again, shows in its size and times, which
// are looked at before the rename in any case.  From the lease on, a writer
// waits, or is seen.  Result::changed, or a refusal.
Result lease_what_was_looked_at(File &file, size_t first, bool read_whole)
{
	const int fd = file.original.fd;
	const char *const path = file.original.given;
	file.lease.take(fd);
	if (file.lease.writing())
		return refused(path, open_for_writing);
	if (!read_whole || !file.lease.held())
		return Result::changed;
	const ssize_t got = read_some_at(fd, again, first, 0);
	if (got == -1)
		return failed(path);
	if (static_cast<size_t>(got) != first ||
	    memcmp(again, in_buffer, first) != 0)
		return refused(path, changed_meanwhile);
	return Result::changed;
}

// What a run checks of a file to be converted before it writes, asked of
// it without writing, so that -n names what the run converts and refuses
// what it refuses, in the same words: that no other process has the file
// open for writing, that its directory takes a new file, and that a new
// file can have its owner and group.  Result::changed, or a refusal.
Result checked_as_a_run(const Directory &dir, const File &file)
{
	const Original &original = file.original;
	const char *const path = original.given;
	if (open_for_writing_elsewhere(original.fd))
		return refused(path, open_for_writing);
	if (faccessat(dir.fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
		cannot_create(path, directory_length(original));
		return Result::refused;
	}
	if (!owner_can_be_kept(original.sb))
		return refused(path, cannot_keep_owner);
	return Result::changed;
}

// What is done with a file once the look has judged it; a refusal says
// what the user can do.
Result act_on(const Judgement &judgement, const Look &look, const char *path)
{
	switch (judgement.verdict) {
	case Verdict::binary:
		told_binary(path, look.binary_byte, look.binary_at);
		return Result::unchanged;
	case Verdict::refused:
		return refused_at_line(
		    path, judgement.what, encoding_name(look.encoding),
		    judgement.line, judgement.end, judgement.advice);
	case Verdict::no_change:
		told_unchanged(path);
		return Result::unchanged;
	case Verdict::convert:
		break;
	}
	return Result::changed;
}

// Whether the file holds the byte: in its first block, held in in_buffer,
// or, where that is not all of it, after; -1 when a read fails.
int holds_byte_anywhere(int fd, int byte, size_t first, bool read_whole)
{
	if (holds_change(in_buffer, first, byte))
		return 1;
	return read_whole ? 0 : holds_byte(fd, byte, static_cast<off_t>(first));
}

// What the look says of a file opened: judged whole where its first block
// (`first` bytes) was all of it or showed it binary, or where a run that
// changes nothing reads it to its end; otherwise, whether it needs
// converting at all (`judged` false: the conversion's own look then judges
// it).
bool first_judgement(int fd, const char *path, const Run &run, size_t first,
		     bool read_whole, Look *look, Judgement *judgement,
		     bool *judged)
{
	*judged = true;
	if (!run.force) {
		look_at(*look, in_buffer, first);
		if (!read_whole && !look->binary && (run.dry_run || run.list) &&
		    !look_from(fd, static_cast<off_t>(first), look))
			return fail(path);
	}
	if (!run.force &&
	    (read_whole || look->binary || run.dry_run || run.list)) {
		look_finish(*look);
		if (run.list)
			return true;
		if (!judge_file(fd, *run.conversion, look, judgement))
			return fail(path);
		return true;
	}
	const int holds = holds_byte_anywhere(fd, run.conversion->changed_byte,
					      first, read_whole);
	if (holds < 0)
		return fail(path);
	*judgement = {holds != 0 ? Verdict::convert : Verdict::no_change};
	// Forced, the byte decides; looked at, a file larger than a read that
	// holds it is judged as it is converted.
	*judged = run.force || holds == 0;
	return true;
}

// The file's name is looked at first without following a symbolic link, so
// that neither a link nor a special file is opened (which could wait for a
// writer, or rewind a tape), nor a file of other hard links converted; the
// file then opened is read, and, if it is to be converted, looked at again
// (opened_as_named), since the name may have changed in between.  The
// descriptor; -1 when the file is refused or cannot be opened, as one
// diagnostic has said; -2 for a symbolic link, which is skipped (a tree
// holds them, and the file it leads to is converted where it is named).
int open_named(Directory &dir, const char *base, const char *path, bool list,
	       Tally &tally, struct stat *sb)
{
	const int dirfd = dir.fd;
	if (*base == '\0')
		return refuse(path, "is not a regular file") ? 0 : -1;
	if (fstatat(dirfd, base, sb, AT_SYMLINK_NOFOLLOW) != 0)
		return fail(path) ? 0 : -1;
	// A file named again while it waits in the batch is looked at once
	// the batch is in place, as the file it then is.
	if (waits_in_batch(*sb)) {
		put_batch(dir, tally);
		if (fstatat(dirfd, base, sb, AT_SYMLINK_NOFOLLOW) != 0)
			return fail(path) ? 0 : -1;
	}
	if (S_ISLNK(sb->st_mode)) {
		told_link(path);
		return -2;
	}
	if (!S_ISREG(sb->st_mode))
		return refuse(path, "is not a regular file") ? 0 : -1;
	if (!list && sb->st_nlink > 1)
		return refuse(path, "has other hard links") ? 0 : -1;
	const int fd =
	    openat(dirfd, base,
		   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	// A link that took the file's name since it was looked at is no
	// link of the tree, but a change to it: refused.
	if (fd == -1 && is_a_link_error(errno))
		(void)refuse(path, "is a symbolic link");
	else if (fd == -1)
		(void)fail(path);
	return fd;
}

// Converts the file opened, which the look judged in need of it, into its
// temporary file: one that the look read whole, as most text files, from
// what it read; a larger one read again, and looked at as it goes (by
// `look`) unless it is converted by force, and judged once converted.
// True when the new file is whole and to be put in place; otherwise what
// became of the file is in `result`.
bool convert_opened(const Directory &dir, File &file, size_t first, Look *look,
		    const Run &run, Result *result)
{
	const Original &original = file.original;
	if (original.encoding == Encoding::bytes) {
		file.source = {in_buffer, buffer_size, first, look};
	} else {
		file.in = original.in_memory
			      ? fmemopen(in_buffer, first, "r")
			      : looked_stream(original.fd, look, in_buffer,
					      buffer_size);
		if (file.in == nullptr) {
			*result = failed(original.given);
			return false;
		}
	}
	if (!fill_temporary(dir, file, run)) {
		*result = Result::refused;
		return false;
	}
	if (look == nullptr)
		return true;
	look_finish(*look);
	Judgement judgement;
	if (!judge_file(original.fd, *run.conversion, look, &judgement)) {
		*result = failed(original.given);
		return false;
	}
	*result = act_on(judgement, *look, original.given);
	return judgement.verdict == Verdict::convert;
}

// Looks at the file opened, which `sb` says is a regular file, and converts
// it where it needs it: true when its new file is whole, to wait in the
// batch; otherwise what became of it is in `result`.
bool look_and_convert(const Directory &dir, File &file, struct stat sb,
		      const Run &run, Result *result)
{
	const char *const path = file.original.given;
	const int fd = file.original.fd;
	*result = Result::refused;
	size_t first = 0;
	Look look;
	Judgement judgement = {Verdict::no_change};
	bool judged = false;
	if (!look_at_opened(fd, path, &first))
		return false;
	// Told by the first block, which later reads take the place of.
	file.original.encoding =
	    encoding_of(reinterpret_cast<const unsigned char *>(in_buffer),
			first, &file.original.marked);
	const bool read_whole = static_cast<off_t>(first) == sb.st_size;
	if (!first_judgement(fd, path, run, first, read_whole, &look,
			     &judgement, &judged))
		return false;
	if (run.list) {
		told_listed(convention(look), path);
		*result = Result::unchanged;
		return false;
	}
	*result = judged ? act_on(judgement, look, path) : Result::changed;
	if (*result == Result::changed && !opened_as_named(fd, path, &sb))
		*result = Result::refused;
	file.original.sb = sb;
	if (*result == Result::changed)
		*result = run.dry_run ? checked_as_a_run(dir, file)
				      : lease_what_was_looked_at(file, first,
								 read_whole);
	if (*result != Result::changed || run.dry_run) {
		if (*result == Result::changed)
			told_converted(path);
		return false;
	}
	file.original.in_memory = read_whole;
	look = Look();
	return convert_opened(dir, file, first, judged ? nullptr : &look, run,
			      result);
}

} // namespace

void convert_in_directory(Directory &dir, const char *given, const char *base,
			  const Run &run, Tally &tally)
{
	struct stat sb = {};
	const int fd = open_named(dir, base, given, run.list, tally, &sb);
	if (fd < 0) {
		add(tally, fd == -2 ? Result::unchanged : Result::refused);
		return;
	}
	File &file = next_file();
	file.open(given, base, fd);
	Result result = Result::refused;
	if (look_and_convert(dir, file, sb, run, &result)) {
		join_batch(dir, tally);
	} else {
		file.release();
		add(tally, result);
	}
}

void convert_in_place(Directory &dir, const char *path, const Run &run,
		      Tally &tally)
{
	if (!is_open_for(dir, path))
		leave_for_another(dir, tally);
	const char *base = nullptr;
	const int entered = enter_directory(dir, path, &base);
	if (entered == -2) {
		untrusted_link(path, dir.untrusted);
		add(tally, Result::refused);
	} else if (entered == -3) {
		untrusted_climb(path, dir.untrusted);
		add(tally, Result::refused);
	} else if (entered < 0) {
		add(tally, failed(path));
	} else {
		convert_in_directory(dir, path, base, run, tally);
	}
}

void finish_batch(Directory &dir, Tally &tally)
{
	put_batch(dir, tally);
}

void finish_batch_in(Directory &dir, Tally &tally)
{
	put_batch_holding(dir, tally);
}

bool go_on_from(Directory &dir, Tally &tally, void *names)
{
	return leave_for_another(dir, tally, names);
}
