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
// the file is opened and looked at; replace.cc makes the new one and puts
// it in place.

#include "inplace/convert_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#include "inplace/diagnostics.h"
#include "inplace/directory.h"
#include "inplace/lease.h"
#include "inplace/look.h"
#include "inplace/looked_stream.h"
#include "inplace/replace.h"
#include "inplace/temporary.h"

namespace {

// The buffer of the stream that reads a file, and of the look for the byte
// the conversion rewrites: static, so that each file costs no allocation
// and no look at its block size, and large, for few system calls on a
// large file.  One file is converted at a time; one that the look read
// whole is converted from in_buffer.
char in_buffer[buffer_size];

// Whether the file holds the byte from `offset` on (1), or not (0); -1
// when a read fails.  It reads into in_buffer without moving the file's
// offset, from which the conversion then reads the file.
int holds_byte(int fd, int byte, off_t offset)
{
	for (;;) {
		const ssize_t got = pread(fd, in_buffer, buffer_size, offset);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return static_cast<int>(got);
		if (memchr(in_buffer, byte, static_cast<size_t>(got)) !=
		    nullptr)
			return 1;
		offset += got;
	}
}

// Looks at the file from `offset` to its end, into in_buffer; false when a
// read fails.
bool look_from(int fd, off_t offset, Look *look)
{
	for (;;) {
		const ssize_t got = pread(fd, in_buffer, buffer_size, offset);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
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

// The stream over a descriptor, with its static buffer (or, should the
// library refuse that, one of its own).
FILE *open_stream(int fd, const char *mode, char *buffer)
{
	FILE *const stream = fdopen(fd, mode);
	if (stream != nullptr)
		(void)setvbuf(stream, buffer, _IOFBF, buffer_size);
	return stream;
}

// Looks at the file opened: false when it is refused or cannot be read,
// as one diagnostic has said.  `first` tells how much of it in_buffer then
// holds: all of it where that is its size.  A run that may convert it takes
// the lease on it first, so that no write to it after the look goes unseen.
bool look_at_opened(int fd, const char *path, const Run &run, struct stat *sb,
		    Lease *lease, size_t *first)
{
	// A listing writes nothing, and takes the look at the name for what
	// it opened: a file swapped for another meanwhile is listed as that
	// one, or fails its read (a FIFO, a device).  A conversion goes by
	// what it opened.
	if (!run.list) {
		if (fstat(fd, sb) != 0)
			return fail(path);
		if (!S_ISREG(sb->st_mode))
			return refuse(path, "is not a regular file");
		if (sb->st_nlink > 1)
			return refuse(path, "has other hard links");
		if (!run.dry_run)
			lease->take(fd);
	}
	ssize_t got;
	do
		got = pread(fd, in_buffer, buffer_size, 0);
	while (got < 0 && errno == EINTR);
	if (got < 0)
		return fail(path);
	*first = static_cast<size_t>(got);
	return true;
}

// What is done with a file once the look has judged it; a refusal says
// what the user can do.
Result act_on(const Judgement &judgement, const Look &look, const char *path)
{
	switch (judgement.verdict) {
	case Verdict::binary:
		skipped_binary(path, look.binary_byte, look.binary_at);
		return Result::unchanged;
	case Verdict::refused:
		return refused_at_line(path, judgement.what, judgement.line,
				       judgement.end, judgement.advice);
	case Verdict::no_change:
		return Result::unchanged;
	case Verdict::convert:
		break;
	}
	return Result::changed;
}

// Makes the new file the one the name holds, or removes it.  The rename
// goes by name, so the temporary file's name is first checked to be still
// the file written, and the file's name afterwards to be that file: another
// entry put there meanwhile is not passed off as the converted file.  A
// file that `look` still looks at as it is converted is judged once it has
// been, and is not replaced unless the judgement says so.
Result replace(Directory &dir, const Original &original, const Run &run,
	       const Lease &lease, Look *look)
{
	const char *const path = original.given;
	Temporary temporary(dir.fd, original.given, directory_length(original));
	if (!temporary.made()) {
		cannot_create(path, directory_length(original));
		return Result::refused;
	}
	Made made = {};
	if (!fill_temporary(temporary, original, run, &made) ||
	    !sync_and_close(temporary, path))
		return Result::refused;
	if (look != nullptr) {
		look_finish(*look);
		Judgement judgement;
		if (!judge_file(original.fd, *run.conversion, look, &judgement))
			return failed(path);
		if (judgement.verdict != Verdict::convert)
			return act_on(judgement, *look, path);
	}
	return check_and_put(dir, temporary, original, lease, made);
}

// Whether the file holds the byte: in its first block, held in in_buffer,
// or, where that is not all of it, after; -1 when a read fails.
int holds_byte_anywhere(int fd, int byte, size_t first, bool read_whole)
{
	if (memchr(in_buffer, byte, first) != nullptr)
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

// Lets go of the lease a file took in the next batch entry, once it is done
// with, unless the file waits in the batch.
class ScratchLease {
public:
	explicit ScratchLease(Lease &lease) : lease_(lease)
	{
	}
	~ScratchLease()
	{
		if (!kept_)
			lease_.release();
	}
	ScratchLease(const ScratchLease &) = delete;
	ScratchLease &operator=(const ScratchLease &) = delete;
	void keep()
	{
		kept_ = true;
	}

private:
	Lease &lease_;
	bool kept_ = false;
};

// The file's name is looked at first without following a symbolic link, so
// that neither a link nor a special file is opened (which could wait for a
// writer, or rewind a tape); the file then opened is looked at again, and
// that look decides, since the name may have changed in between.  The
// descriptor, or -1 when the file is refused or cannot be opened, as one
// diagnostic has said.
int open_named(Directory &dir, const char *base, const char *path, Tally &tally,
	       struct stat *sb)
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
	if (S_ISLNK(sb->st_mode))
		return refuse(path, "is a symbolic link") ? 0 : -1;
	if (!S_ISREG(sb->st_mode))
		return refuse(path, "is not a regular file") ? 0 : -1;
	const int fd =
	    openat(dirfd, base,
		   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0 && is_a_link_error(errno))
		(void)refuse(path, "is a symbolic link");
	else if (fd < 0)
		(void)fail(path);
	return fd;
}

// Converts the file opened, which the look judged in need of it.  One that
// the look read whole, as most text files, is converted from what it read,
// and waits in a batch, unless a sync costs nothing there or a batch would
// be of one; a larger one is read again, and looked at as it goes (by
// `look`) unless it is converted by force, and put in place at once, after
// the batch before it.
Result convert_opened(Directory &dir, Original original, size_t first,
		      Look *look, const Run &run, Lease &lease, Tally &tally)
{
	const bool batched = original.in_memory && batches_in(dir);
	if (!batched)
		put_batch(dir, tally);
	const int fd = original.fd;
	original.in = original.in_memory ? fmemopen(in_buffer, first, "r")
		      : look == nullptr
			  ? open_stream(fd, "r", in_buffer)
			  : looked_stream(fd, look, in_buffer, buffer_size);
	if (original.in == nullptr) {
		(void)close(fd);
		return failed(original.given);
	}
	const Result converted =
	    batched ? convert_into_batch(dir, original, run, tally)
		    : replace(dir, original, run, lease, look);
	(void)fclose(original.in);
	if (converted != Result::waiting &&
	    (original.in_memory || look != nullptr))
		(void)close(fd);
	return converted;
}

Result convert_named(Directory &dir, const char *given, const char *base,
		     const Run &run, Tally &tally)
{
	const char *const path = given;
	struct stat sb = {};
	const int fd = open_named(dir, base, path, tally, &sb);
	if (fd < 0)
		return Result::refused;
	size_t first = 0;
	Look look;
	Judgement judgement = {Verdict::no_change};
	bool judged = false;
	// The lease is the next batch entry's, given up unless the file
	// waits in the batch.
	Lease &lease = next_lease();
	ScratchLease scratch(lease);
	if (!look_at_opened(fd, path, run, &sb, &lease, &first)) {
		(void)close(fd);
		return Result::refused;
	}
	const bool read_whole = static_cast<off_t>(first) == sb.st_size;
	if (!first_judgement(fd, path, run, first, read_whole, &look,
			     &judgement, &judged)) {
		(void)close(fd);
		return Result::refused;
	}
	if (run.list) {
		(void)close(fd);
		(void)printf("%s\t%s\n", convention(look), given);
		return Result::unchanged;
	}
	Result result =
	    judged ? act_on(judgement, look, path) : Result::changed;
	if (result == Result::changed && lease.writing())
		result =
		    refused(path, "is open for writing by another process");
	if (result != Result::changed || run.dry_run) {
		(void)close(fd);
		if (result == Result::changed)
			(void)printf("%s\n", given);
		return result;
	}
	look = Look();
	const Result converted =
	    convert_opened(dir, {given, base, fd, nullptr, read_whole, sb},
			   first, judged ? nullptr : &look, run, lease, tally);
	if (converted == Result::waiting)
		scratch.keep();
	return converted;
}

} // namespace

void convert_in_place(Directory &dir, const char *path, const Run &run,
		      Tally &tally)
{
	// A batch is of one directory's files.
	if (!is_open_for(dir, path))
		put_batch(dir, tally);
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
		add(tally, convert_named(dir, path, base, run, tally));
	}
}

void finish_batch(Directory &dir, Tally &tally)
{
	put_batch(dir, tally);
}
