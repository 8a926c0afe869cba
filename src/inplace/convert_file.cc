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
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <err.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inplace/attributes.h"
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

// Opens the directory named by what comes before `slash` in `path`: the
// current one where there is no slash, the root where it comes first.
int open_named_directory(const char *path, const char *slash)
{
	if (slash == nullptr)
		return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	char directory[PATH_MAX];
	const auto length = static_cast<size_t>(slash - path);
	if (length >= sizeof directory) {
		errno = ENAMETOOLONG;
		return -1;
	}
	if (length == 0) {
		directory[0] = '/';
		directory[1] = '\0';
	} else {
		(void)memcpy(directory, path, length);
		directory[length] = '\0';
	}
	return open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The directory last opened, kept open for the next file named in the same
// words (as `find -exec ... {} +` and a shell's `*.txt` name them), which is
// then looked for in that same directory.  A directory that could not be
// opened is tried again.  Its renames are synced once, when the program
// moves on to another directory or ends.
const char *last_path = nullptr;
size_t last_length = 0;
int last_directory = -1;
bool last_gives_attributes = false;
bool renamed_in_last = false;
bool all_synced = true;

// Syncs the renames made in the last directory, so that the new names
// outlast a crash; a directory that cannot be synced (some file systems')
// is taken as it is.  A failure names the directory.
void sync_last_directory()
{
	if (!renamed_in_last)
		return;
	renamed_in_last = false;
	if (fsync(last_directory) == 0 || errno == EINVAL || errno == EBADF ||
	    errno == ENOTSUP)
		return;
	if (last_length == 0)
		warn(".");
	else
		warn("%.*s",
		     static_cast<int>(last_length > 1 ? last_length - 1 : 1),
		     last_path);
	all_synced = false;
}

// Opens the directory that holds the file `path` names, and points `base`
// at the file's name in it.  The descriptor stays open for the next file.
int open_directory(const char *path, const char **base)
{
	const char *const slash = strrchr(path, '/');
	*base = slash != nullptr ? slash + 1 : path;
	const auto length = static_cast<size_t>(*base - path);
	if (last_directory >= 0 && length == last_length &&
	    memcmp(path, last_path, length) == 0)
		return last_directory;
	if (last_directory >= 0) {
		sync_last_directory();
		(void)close(last_directory);
	}
	last_directory = open_named_directory(path, slash);
	last_gives_attributes =
	    last_directory >= 0 && gives_attributes(last_directory);
	last_path = path;
	last_length = length;
	return last_directory;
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

// Writes the converted file into the temporary one, through a stream over
// it or, `in_memory`, through out_buffer and one write; gives it all that it
// keeps of the original, then syncs it, tells what it is in `made`, and
// closes it.
bool fill_temporary(int temporary, int fd, FILE *in, bool in_memory,
		    const struct stat &original, const char *path,
		    const Conversion &conversion, struct stat *made)
{
	if (!keep_owner(temporary, original, path)) {
		(void)close(temporary);
		return false;
	}
	FILE *out = in_memory ? fmemopen(out_buffer, sizeof out_buffer, "w")
			      : open_stream(temporary, "w", out_buffer);
	if (out == nullptr) {
		(void)close(temporary);
		return fail(path);
	}
	conversion.filter(in, out);
	// A failed read or write ends the filter; its errno is still the
	// failure's, which names the cause.
	bool whole = ferror(in) == 0 && ferror(out) == 0 && fflush(out) == 0;
	if (!whole)
		warn("%s", path);
	if (in_memory) {
		const long length = ftell(out);
		(void)fclose(out);
		out = nullptr;
		if (whole &&
		    (length < 0 ||
		     !write_all(temporary, static_cast<size_t>(length))))
			whole = fail(path);
	}
	whole = whole &&
		keep_extended_attributes(fd, temporary, last_gives_attributes,
					 path) &&
		keep_mode(temporary, original, path, made);
	if (whole && fsync(temporary) != 0)
		whole = fail(path);
	const int closed = out != nullptr ? fclose(out) : close(temporary);
	if (closed != 0 && whole)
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
// entry put there meanwhile is not passed off as the converted file.  The
// original is open on fd, and read through `in`, a stream over in_buffer
// where `in_memory`.
bool replace(int dirfd, const char *path, const char *base, int fd, FILE *in,
	     bool in_memory, const struct stat &original,
	     const Conversion &conversion)
{
	const int temporary = make_temporary(dirfd);
	if (temporary < 0)
		return fail(path);
	struct stat made = {};
	bool converted = fill_temporary(temporary, fd, in, in_memory, original,
					path, conversion, &made) &&
			 unchanged(fd, original, path);
	if (converted && !names_it(dirfd, temporary_name(), made))
		converted = refuse(path, "its temporary file was replaced");
	if (converted && !rename_temporary(base))
		converted = fail(path);
	else if (converted)
		renamed_in_last = true;
	if (converted && !names_it(dirfd, base, made))
		return refuse(path, "replaced by another file as it was "
				    "converted");
	if (!converted) {
		if (!remove_temporary())
			warn("%.*s%s", static_cast<int>(base - path), path,
			     temporary_name());
		return false;
	}
	return true;
}

// The file's name is looked at first without following a symbolic link, so
// that neither a link nor a special file is opened (which could wait for a
// writer, or rewind a tape); the file then opened is looked at again, and
// that look decides, since the name may have changed in between.
bool convert_named(int dirfd, const char *path, const char *base,
		   const Conversion &conversion)
{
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
	    replace(dirfd, path, base, fd, in, read_whole, sb, conversion);
	(void)fclose(in);
	if (read_whole)
		(void)close(fd);
	return converted;
}

} // namespace

bool convert_in_place(const char *path, const Conversion &conversion)
{
	const char *base = nullptr;
	const int dirfd = open_directory(path, &base);
	if (dirfd < 0)
		return fail(path);
	return convert_named(dirfd, path, base, conversion);
}

bool finish_in_place()
{
	if (last_directory >= 0)
		sync_last_directory();
	return all_synced;
}
