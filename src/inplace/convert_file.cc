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
// puts the whole new one, already synced to the disk, in its place.

#include "inplace/convert_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <err.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inplace/attributes.h"
#include "inplace/directory.h"
#include "inplace/temporary.h"

namespace {

// The buffers of the two streams, and of the look for the byte the
// conversion rewrites: static, so that each file costs no allocation and no
// look at its block size, and large, for few system calls on a large file.
// One file is converted at a time.  A file that the look read whole is
// converted from in_buffer into out_buffer, which holds the longest result,
// bsd2dos doubling every byte, and the NUL a memory stream may end with.
constexpr size_t buffer_size = 65536;
char in_buffer[buffer_size];
char out_buffer[2 * buffer_size + 1];

bool refuse(const char *path, const char *why)
{
	warnx("%s: %s", path, why);
	return false;
}

bool fail(const char *path)
{
	warn("%s", path);
	return false;
}

#if defined(__APPLE__)
bool same_time(const struct stat &a, const struct stat &b)
{
	return a.st_mtimespec.tv_sec == b.st_mtimespec.tv_sec &&
	       a.st_mtimespec.tv_nsec == b.st_mtimespec.tv_nsec &&
	       a.st_ctimespec.tv_sec == b.st_ctimespec.tv_sec &&
	       a.st_ctimespec.tv_nsec == b.st_ctimespec.tv_nsec;
}
#else
bool same_time(const struct stat &a, const struct stat &b)
{
	return a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
	       a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
	       a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
	       a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}
#endif

// What a system says of a symbolic link opened with O_NOFOLLOW: ELOOP
// (POSIX), EMLINK (FreeBSD) or EFTYPE (NetBSD).
bool is_a_link_error(int error)
{
#if defined(__NetBSD__)
	if (error == EFTYPE)
		return true;
#endif
	return error == ELOOP || error == EMLINK;
}

// Whether the file holds the byte at all (1), or not (0); -1 when a read
// fails.  It reads without moving the file's offset, from which the
// conversion then reads the file again, unless the first read took it
// whole: `first` tells how much that read left in in_buffer.
int holds_byte(int fd, int byte, size_t *first)
{
	*first = 0;
	for (off_t offset = 0;;) {
		const ssize_t got = pread(fd, in_buffer, buffer_size, offset);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return static_cast<int>(got);
		if (offset == 0)
			*first = static_cast<size_t>(got);
		if (memchr(in_buffer, byte, static_cast<size_t>(got)) !=
		    nullptr)
			return 1;
		offset += got;
	}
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

// Looks at the file opened: false when it is refused, as one diagnostic has
// said; otherwise `needed` tells whether the conversion would change it,
// and `first` how much of it in_buffer holds.
bool look_at_opened(int fd, const char *path, int changed_byte, struct stat *sb,
		    bool *needed, size_t *first)
{
	if (fstat(fd, sb) != 0)
		return fail(path);
	if (!S_ISREG(sb->st_mode))
		return refuse(path, "is not a regular file");
	if (sb->st_nlink > 1)
		return refuse(path, "has other hard links");
	const int holds = holds_byte(fd, changed_byte, first);
	if (holds < 0)
		return fail(path);
	*needed = holds != 0;
	return true;
}

// The original as it was when it was opened, by size and times: a process
// that wrote to it meanwhile would have its writes lost by the rename.
bool unchanged(int fd, const struct stat &before, const char *path)
{
	struct stat now = {};
	if (fstat(fd, &now) != 0)
		return fail(path);
	if (now.st_size != before.st_size || !same_time(now, before))
		return refuse(path, "changed while it was converted");
	return true;
}

// Writes all `length` bytes of out_buffer to fd.
bool write_all(int fd, size_t length)
{
	for (size_t done = 0; done < length;) {
		const ssize_t wrote =
		    write(fd, out_buffer + done, length - done);
		if (wrote < 0 && errno == EINTR)
			continue;
		if (wrote < 0)
			return false;
		done += static_cast<size_t>(wrote);
	}
	return true;
}

// The file being converted, as it was opened: its name as given and its
// name in its directory, its descriptor, the stream that reads it (over
// in_buffer where `in_memory`: the look read it whole), and what it was.
struct Original {
	const char *path;
	const char *base;
	int fd;
	FILE *in;
	bool in_memory;
	struct stat sb;
};

// Writes the converted file into the temporary one, through a stream over
// it or, `in_memory`, through out_buffer and one write; gives it all that it
// keeps of the original, then syncs it, tells what it is in `made`, and
// closes it.
bool fill_temporary(Temporary &temporary, const Original &original,
		    const Conversion &conversion, bool gives_attributes,
		    struct stat *made)
{
	const char *const path = original.path;
	if (!keep_owner(temporary.fd(), original.sb, path))
		return false;
	FILE *out = original.in_memory
			? fmemopen(out_buffer, sizeof out_buffer, "w")
			: temporary.stream(out_buffer, buffer_size);
	if (out == nullptr)
		return fail(path);
	conversion.filter(original.in, out);
	// A failed read or write ends the filter; its errno is still the
	// failure's, which names the cause.
	bool whole =
	    ferror(original.in) == 0 && ferror(out) == 0 && fflush(out) == 0;
	if (!whole)
		warn("%s", path);
	if (original.in_memory) {
		const long length = ftell(out);
		(void)fclose(out);
		if (whole &&
		    (length < 0 ||
		     !write_all(temporary.fd(), static_cast<size_t>(length))))
			whole = fail(path);
	}
	whole = whole &&
		keep_extended_attributes(original.fd, temporary.fd(),
					 gives_attributes, path) &&
		keep_mode(temporary.fd(), original.sb, path, made);
	if (whole && fsync(temporary.fd()) != 0)
		whole = fail(path);
	if (!temporary.close() && whole)
		whole = fail(path);
	return whole;
}

// Whether the name in the directory is the file `made`, not some other
// entry put in its place.
bool names_it(int dirfd, const char *name, const struct stat &made)
{
	struct stat sb = {};
	return fstatat(dirfd, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
	       sb.st_dev == made.st_dev && sb.st_ino == made.st_ino;
}

// Makes the new file the one the name holds, or removes it.  The rename
// goes by name, so the temporary file's name is first checked to be still
// the file written, and the file's name afterwards to be that file: another
// entry put there meanwhile is not passed off as the converted file.
bool replace(Directory &dir, const Original &original,
	     const Conversion &conversion)
{
	const char *const path = original.path;
	Temporary temporary(dir.fd, path,
			    static_cast<size_t>(original.base - path));
	if (!temporary.made())
		return fail(path);
	struct stat made = {};
	if (!fill_temporary(temporary, original, conversion,
			    dir.gives_attributes, &made) ||
	    !unchanged(original.fd, original.sb, path))
		return false;
	if (!names_it(dir.fd, temporary.name(), made))
		return refuse(path, "its temporary file was replaced");
	if (!temporary.rename_to(original.base))
		return fail(path);
	dir.renamed = true;
	if (!names_it(dir.fd, original.base, made))
		return refuse(path, "replaced by another file as it was "
				    "converted");
	return true;
}

// The file's name is looked at first without following a symbolic link, so
// that neither a link nor a special file is opened (which could wait for a
// writer, or rewind a tape); the file then opened is looked at again, and
// that look decides, since the name may have changed in between.
bool convert_named(Directory &dir, const char *path, const char *base,
		   const Conversion &conversion)
{
	const int dirfd = dir.fd;
	struct stat sb = {};
	if (*base == '\0')
		return refuse(path, "is not a regular file");
	if (fstatat(dirfd, base, &sb, AT_SYMLINK_NOFOLLOW) != 0)
		return fail(path);
	if (S_ISLNK(sb.st_mode))
		return refuse(path, "is a symbolic link");
	if (!S_ISREG(sb.st_mode))
		return refuse(path, "is not a regular file");

	const int fd =
	    openat(dirfd, base,
		   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		if (is_a_link_error(errno))
			return refuse(path, "is a symbolic link");
		return fail(path);
	}
	// A file that needs no change is left as it is.  One that the look
	// read whole, as most text files, is converted from what it read.
	bool needed = false;
	size_t first = 0;
	const bool fine = look_at_opened(fd, path, conversion.changed_byte, &sb,
					 &needed, &first);
	if (!fine || !needed) {
		(void)close(fd);
		return fine;
	}
	const bool read_whole = static_cast<off_t>(first) == sb.st_size;
	FILE *const in = read_whole ? fmemopen(in_buffer, first, "r")
				    : open_stream(fd, "r", in_buffer);
	if (in == nullptr) {
		(void)close(fd);
		return fail(path);
	}
	const bool converted =
	    replace(dir, {path, base, fd, in, read_whole, sb}, conversion);
	(void)fclose(in);
	if (read_whole)
		(void)close(fd);
	return converted;
}

} // namespace

bool convert_in_place(Directory &dir, const char *path,
		      const Conversion &conversion)
{
	const char *base = nullptr;
	if (enter_directory(dir, path, &base) < 0)
		return fail(path);
	return convert_named(dir, path, base, conversion);
}
