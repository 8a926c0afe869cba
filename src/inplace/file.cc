// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#include "inplace/attributes.h"
#include "inplace/blocks.h"
#include "inplace/diagnostics.h"
#include "inplace/syncs.h"

namespace {

// The buffer that the temporary file is written through, or, for a file
// read whole, that holds all of it converted: the longest result, bsd2dos
// doubling every byte, and the NUL a memory stream may end with.
char out_buffer[2 * buffer_size + 1];

// A file's times, as each system's struct stat names them.
#if defined(__APPLE__)
const struct timespec &accessed(const struct stat &sb)
{
	return sb.st_atimespec;
}
const struct timespec &modified(const struct stat &sb)
{
	return sb.st_mtimespec;
}
const struct timespec &changed(const struct stat &sb)
{
	return sb.st_ctimespec;
}
#else
const struct timespec &accessed(const struct stat &sb)
{
	return sb.st_atim;
}
const struct timespec &modified(const struct stat &sb)
{
	return sb.st_mtim;
}
const struct timespec &changed(const struct stat &sb)
{
	return sb.st_ctim;
}
#endif

} // namespace

void keep_access_time(struct stat *sb, const struct stat &before)
{
#if defined(__APPLE__)
	sb->st_atimespec = before.st_atimespec;
#else
	sb->st_atim = before.st_atim;
#endif
}

namespace {

bool same(const struct timespec &a, const struct timespec &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the two say the same size, modification time and change time:
// a file that was written to, or whose mode, owner, attributes or links
// changed, says other times (to the file system's clock).
bool same_size_and_times(const struct stat &a, const struct stat &b)
{
	return a.st_size == b.st_size && same(modified(a), modified(b)) &&
	       same(changed(a), changed(b));
}

// The original as it was when it was opened, by size and times: a process
// that wrote to it meanwhile would have its writes lost by the rename, and
// the owner's change of its mode, its attributes or its links.
bool unchanged(int fd, const struct stat &before, const char *path)
{
	struct stat now = {};
	if (fstat(fd, &now) != 0)
		return fail(path);
	if (!same_size_and_times(now, before))
		return refuse(path, changed_meanwhile);
	return true;
}

// Whether the old file, `now` as it is once the new one holds its name,
// changed since its copy was made from it.  Its change time cannot tell,
// since the swap or the rename sets it: its mode, owner, links, size,
// modification time and extended attributes are looked at themselves.
bool changed_since(const struct stat &now, const Original &original,
		   const Made &made)
{
	const struct stat &before = original.sb;
	uint64_t attributes = 0;
	return now.st_mode != before.st_mode || now.st_uid != before.st_uid ||
	       now.st_gid != before.st_gid || now.st_nlink != before.st_nlink ||
	       now.st_size != before.st_size ||
	       !same(modified(now), modified(before)) ||
	       !attributes_digest(original.fd, &attributes) ||
	       attributes != made.attributes;
}

// Whether the name in the directory is the file `made`, not some other
// entry put in its place; `sb` tells what it is.
bool names_it(int dirfd, const char *name, const struct stat &made,
	      struct stat *sb)
{
	return fstatat(dirfd, name, sb, AT_SYMLINK_NOFOLLOW) == 0 &&
	       sb->st_dev == made.st_dev && sb->st_ino == made.st_ino;
}
bool names_it(int dirfd, const char *name, const struct stat &made)
{
	struct stat sb = {};
	return names_it(dirfd, name, made, &sb);
}

constexpr const char *replaced = "replaced by another file as it was converted";
constexpr const char *temporary_replaced = "its temporary file was replaced";

// Why the old file, which `aside` names once the new one holds the file's
// name, must have its name back: it is not the file opened, the name holds
// another file than the new one (put in the temporary file's place before
// the swap, or in the name's since), a writer has come, or the old file changed
// since its copy was made; nullptr where none.  Where the program gave it that
// name by a link of its own (`linked`), what it is is asked of its descriptor:
// a file system that caches what its files are (FUSE) may still count that
// link, or not yet.
const char *why_put_back(const Directory &dir, const char *aside,
			 const Original &original, const Lease &lease,
			 const Made &made, bool linked)
{
	struct stat now = {};
	if (!names_it(dir.fd, aside, original.sb, &now))
		return replaced;
	if (!names_it(dir.fd, original.base, made.sb))
		return replaced;
	if (lease.broken_now())
		return opened_meanwhile;
	if (linked && fstat(original.fd, &now) != 0)
		return changed_meanwhile;
	if (changed_since(now, original, made))
		return changed_meanwhile;
	return nullptr;
}

// Once the new file and the old have swapped names, the old one is removed;
// but where the temporary file's name then holds another file than the one
// opened, a writer has come, or the old file changed meanwhile, the two are
// swapped back and the file is refused.  With the signals held off, so that
// an interrupt cannot remove the old file before that is decided, and the
// leases' breaks, which the kernel tells of all the same.
Result after_the_swap(Directory &dir, Temporary &temporary,
		      const Original &original, const Lease &lease,
		      const Made &made)
{
	const char *const path = original.given;
	dir.renamed = true;
	const char *const why =
	    why_put_back(dir, temporary.name(), original, lease, made, false);
	// The old file, under the temporary name, is removed while the
	// signals are still held.
	if (why == nullptr) {
		temporary.remove_held();
		return Result::changed;
	}
	if (!temporary.exchange_with(original.base)) {
		old_file_kept(path, directory_length(original),
			      temporary.name());
		temporary.keep();
		return Result::refused;
	}
	return refused(path, why);
}

// Whether a link failed only because the file system makes none.
bool no_links_here(int error)
{
	return error == EPERM || error == EMLINK || error == ENOTSUP ||
	       error == ENOSYS || error == EXDEV;
}

// Where the file system cannot swap two names, the old file keeps a second
// name of its own while the new one is renamed over its first, and is
// looked at as after a swap: renamed back over the new one where it must
// be, its second name removed otherwise.  A file system that makes no
// links either refuses the file, whose writer could be lost.  With the
// signals and the leases' breaks held off, as for a swap: a writer that
// comes meanwhile waits in its open until the name holds the file
// that is to stay, which a file system that opens its files by name
// (FUSE) then opens for it.  One that came before is let go before the
// rename, and the file is refused.
Result rename_with_old_aside(Directory &dir, Temporary &temporary,
			     const Original &original, const Lease &lease,
			     const Made &made)
{
	const char *const path = original.given;
	if (lease.broken_now())
		return refused(path, opened_meanwhile);
	char aside[temporary_name_size];
	if (!link_aside(dir.fd, original.base, aside)) {
		if (no_links_here(errno))
			return refused(path, "can be replaced here only at the "
					     "risk of a writer's bytes: its "
					     "file system neither swaps "
					     "names nor links files");
		return failed(path);
	}
	if (!names_it(dir.fd, aside, original.sb)) {
		(void)unlinkat(dir.fd, aside, 0);
		return refused(path, replaced);
	}
	if (!temporary.rename_to(original.base)) {
		const int error = errno;
		(void)unlinkat(dir.fd, aside, 0);
		errno = error;
		return failed(path);
	}
	dir.renamed = true;
	const char *const why =
	    why_put_back(dir, aside, original, lease, made, true);
	if (why == nullptr) {
		if (unlinkat(dir.fd, aside, 0) == 0)
			return Result::changed;
		failed_in(path, directory_length(original), aside);
		return Result::refused;
	}
	if (renameat(dir.fd, aside, dir.fd, original.base) != 0) {
		old_file_kept(path, directory_length(original), aside);
		return Result::refused;
	}
	return refused(path, why);
}

// Puts the new file at the file's name, under the lease: the two files swap
// names, and the old one can still be put back: a writer that found it by
// name just before the swap waits in its open for the lease, and the
// kernel, asked for the lease anew, tells of it.  The old file, swapped
// back, then takes what that writer writes; the new one is removed.  So
// too for a change its owner made to the old file just before the swap.
Result put_new_file(Directory &dir, Temporary &temporary,
		    const Original &original, const Lease &lease,
		    const Made &made)
{
	const SignalsHeld held;
	if (temporary.exchange_with(original.base))
		return after_the_swap(dir, temporary, original, lease, made);
	if (errno != EINVAL && errno != ENOSYS)
		return failed(original.given);
	return rename_with_old_aside(dir, temporary, original, lease, made);
}

// 8-bit text, in blocks: from what the look read whole, or read again a
// block at a time and looked at as it goes.  False, with errno set, when a
// read or a write fails.
bool convert_text(const Directory &dir, const File &file,
		  const Conversion &conversion)
{
	const Source &source = file.source;
	Sink sink = {file.temporary.fd(), out_buffer, sizeof out_buffer,
		     !dir.syncs_free};
	if (file.original.in_memory)
		return convert_bytes(conversion, source.buffer, source.held,
				     sink);
	return convert_blocks(conversion, file.original.fd, source.buffer,
			      source.size, source.look, sink);
}

// UTF-16 and UTF-32, through streams: from the stream that reads the
// original (closed as the file is let go), into one that writes the
// temporary file, or a memory stream written at once for a file read
// whole.  False, with errno set, when a read or a write fails.
bool convert_wide_text(File &file, const Conversion &conversion)
{
	const Original &original = file.original;
	Temporary &temporary = file.temporary;
	FILE *out = original.in_memory
			? fmemopen(out_buffer, sizeof out_buffer, "w")
			: temporary.stream(out_buffer, buffer_size);
	if (out == nullptr)
		return false;
	convert_wide(file.in, out, conversion, original.encoding,
		     original.marked);
	// A failed read or write ends the filter; its errno is still the
	// failure's, which names the cause.
	bool whole =
	    ferror(file.in) == 0 && ferror(out) == 0 && fflush(out) == 0;
	if (original.in_memory) {
		const long length = ftell(out);
		(void)fclose(out);
		whole = whole && length != -1 &&
			write_all(temporary.fd(), out_buffer,
				  static_cast<size_t>(length));
	}
	return whole;
}

// Closes the temporary file once its sync has said `sync_error` (0 when it
// was done); false, as a diagnostic naming `path` has said, when the sync
// or the close failed.
bool close_synced(Temporary &temporary, int sync_error, const char *path)
{
	if (!temporary.close() && sync_error == 0)
		return fail(path);
	errno = sync_error;
	return sync_error == 0 || fail(path);
}

} // namespace

size_t directory_length(const Original &original)
{
	return static_cast<size_t>(original.base - original.given);
}

bool fill_temporary(const Directory &dir, File &file, const Run &run)
{
	const Original &original = file.original;
	Temporary &temporary = file.temporary;
	Made *const made = &file.made;
	const char *const path = original.given;
	if (!temporary.make(dir.fd, original.given,
			    directory_length(original))) {
		cannot_create(path, directory_length(original));
		return false;
	}
	if (!keep_owner(temporary.fd(), original.sb, path, &made->sb) ||
	    !keep_inode_flags(original.fd, temporary.fd(), path))
		return false;
	bool whole = original.encoding == Encoding::bytes
			 ? convert_text(dir, file, *run.conversion)
			 : convert_wide_text(file, *run.conversion);
	if (!whole)
		(void)fail(path);
	whole = whole &&
		keep_extended_attributes(original.fd, temporary.fd(), path,
					 &made->attributes) &&
		keep_mode(temporary.fd(), original.sb, path);
	if (whole && run.keep_time) {
		const struct timespec times[2] = {accessed(original.sb),
						  modified(original.sb)};
		if (futimens(temporary.fd(), times) != 0)
			whole = fail(path);
	}
	return whole;
}

File::~File()
{
	release();
}

void File::open(const char *given, const char *base, int fd)
{
	original.given = given;
	original.base = base;
	original.fd = fd;
}

void File::close_input()
{
	if (in != nullptr)
		(void)fclose(in);
	in = nullptr;
}

void File::release(size_t close_later_at_most)
{
	close_input();
	temporary.discard();
	lease.release();
	if (original.fd != -1 && close_later_at_most > 0)
		close_later(original.fd, close_later_at_most);
	else if (original.fd != -1)
		(void)close(original.fd);
	original = Original();
	source = Source();
	made = {};
}

// Under a lease the names are swapped, and the old file, still there to be
// put back, is looked at once the new one holds its name, along with what
// the name holds; without one the rename cannot be undone, and the name is
// only looked at after it.
Result put_in_place(Directory &dir, File &file, int sync_error)
{
	const Original &original = file.original;
	const char *const path = original.given;
	if (!close_synced(file.temporary, sync_error, path))
		return Result::refused;
	if (file.lease.broken())
		return refused(path, opened_meanwhile);
	if (!unchanged(original.fd, original.sb, path))
		return Result::refused;
	struct stat named = {};
	if (!names_it(dir.fd, file.temporary.name(), file.made.sb, &named))
		return refused(path, temporary_replaced);
	if (!mode_and_owner_kept(named, original.sb, path))
		return Result::refused;
	if (file.lease.held())
		return put_new_file(dir, file.temporary, original, file.lease,
				    file.made);
	if (!file.temporary.rename_to(original.base))
		return failed(path);
	dir.renamed = true;
	if (!names_it(dir.fd, original.base, file.made.sb))
		return refused(path, replaced);
	return Result::changed;
}
