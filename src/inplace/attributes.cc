// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/attributes.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <sys/types.h>
#include <unistd.h>

#include "inplace/diagnostics.h"

// Each system's extended attributes: on Linux, copied with the calls of
// <sys/xattr.h>; elsewhere only the length of a file's list is asked for.
#if defined(__linux__)
#include <sys/ioctl.h>
#include <sys/xattr.h>
#elif defined(__APPLE__)
// Declared here as the SDK's <sys/xattr.h> has it: some sets of macOS
// headers for cross builds lack the header, the C library has it all the
// same.
extern "C" ssize_t flistxattr(int fd, char *names, size_t size, int options);
namespace {
ssize_t attribute_list_length(int fd)
{
	return flistxattr(fd, nullptr, 0, 0);
}
} // namespace
#elif defined(__FreeBSD__) || defined(__NetBSD__)
#include <sys/extattr.h>
namespace {
ssize_t attribute_list_length(int fd)
{
	return extattr_list_fd(fd, EXTATTR_NAMESPACE_USER, nullptr, 0);
}
} // namespace
#endif

namespace {

constexpr mode_t mode_bits = 07777;

bool same_owner(const struct stat &a, const struct stat &b)
{
	return a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

bool change_owner(int temporary, const struct stat &original, const char *path)
{
	if (fchown(temporary, original.st_uid, original.st_gid) == 0)
		return true;
	if (errno == EPERM)
		return refuse(path, cannot_keep_owner);
	return fail(path);
}

} // namespace

// A new file is the user's own, with the user's group, unless its
// directory hands it another group: a set-group-ID directory's, or on the
// BSDs always the directory's.  So what it was given is looked at, not
// assumed, and mended while the file is still 0600 and empty: a group that
// the original did not let read it never may, whatever its directory is.
// A change of owner that the file system took without making it (FUSE
// may) is seen at once, before the mode opens the file to anyone.
bool keep_owner(int temporary, const struct stat &original, const char *path,
		struct stat *made)
{
	if (fstat(temporary, made) != 0)
		return fail(path);
	if (same_owner(*made, original))
		return true;
	if (!change_owner(temporary, original, path))
		return false;
	if (fstat(temporary, made) != 0)
		return fail(path);
	return same_owner(*made, original) || refuse(path, cannot_keep_owner);
}

bool owner_can_be_kept(const struct stat &original)
{
	const uid_t user = geteuid();
	if (user == 0)
		return true;
	if (original.st_uid != user)
		return false;
	if (original.st_gid == getegid())
		return true;
	const int count = getgroups(0, nullptr);
	if (count <= 0)
		return false;
	gid_t *const groups = static_cast<gid_t *>(
	    calloc(static_cast<size_t>(count), sizeof *groups));
	if (groups == nullptr)
		return true;
	const int got = getgroups(count, groups);
	bool member = false;
	for (int i = 0; i < got; i++)
		member = member || groups[i] == original.st_gid;
	free(groups);
	return member;
}

bool keep_mode(int temporary, const struct stat &original, const char *path)
{
	return fchmod(temporary, original.st_mode & mode_bits) == 0 ||
	       fail(path);
}

// A mode that the system did not set as it was asked (a set-group-ID bit
// for a group the user is not in, a sticky bit on a file where only root
// may set it) is a mode the file cannot keep; nor is the file the
// original's if its owner or group is not (keep_owner gave them).
bool mode_and_owner_kept(const struct stat &made, const struct stat &original,
			 const char *path)
{
	if (!same_owner(made, original))
		return refuse(path, cannot_keep_owner);
	if ((made.st_mode & mode_bits) != (original.st_mode & mode_bits))
		return refuse(path, "its mode cannot be kept");
	return true;
}

// Extended attributes and inode flags, each system's own way.
#if defined(__linux__)
namespace {

// The inode flags, as <linux/fs.h> numbers them (which the C libraries'
// own headers, musl's among them, need not carry): the calls, and the
// flags a file's owner may set with chattr(1).
// glibc takes an ioctl's request as an unsigned long, musl as an int; the
// number is one of 32 bits either way.
#if defined(__GLIBC__)
using Request = unsigned long;
#else
using Request = int;
#endif
const auto get_flags = static_cast<Request>(_IOR('f', 1, long));
const auto set_flags = static_cast<Request>(_IOW('f', 2, long));
constexpr int users_flags = 0x00000004 | // c: compressed
			    0x00000008 | // S: synchronous updates
			    0x00000040 | // d: no dump
			    0x00000080 | // A: no access time
			    0x00000400 | // m: not compressed
			    0x00008000 | // t: no tail merging
			    0x00800000;  // C: no copy on write

// Whether a failed call on the flags says only that the file system has
// none.
bool no_flags_here(int error)
{
	return error == ENOTTY || error == ENOTSUP || error == EINVAL ||
	       error == ENOSYS;
}

// The largest list of names and the largest value Linux keeps for a file.
constexpr size_t list_max = 65536;
constexpr size_t value_max = 65536;

// Whether `wanted` is one of the names in the list, each ended by a NUL.
bool listed(const char *wanted, const char *list, size_t length)
{
	for (const char *p = list; p < list + length; p += strlen(p) + 1)
		if (strcmp(p, wanted) == 0)
			return true;
	return false;
}

// The names of a file's extended attributes; 0 where the file system has
// none to give.  The length is asked for first: most files have none, and
// the kernel makes room for as much as it is offered.
ssize_t list_names(int fd, char *names)
{
	const ssize_t needed = flistxattr(fd, nullptr, 0);
	if (needed <= 0)
		return needed < 0 && errno == ENOTSUP ? 0 : needed;
	const ssize_t length =
	    flistxattr(fd, names, static_cast<size_t>(needed));
	// Grown since it was asked.
	if (length < 0 && errno == ERANGE)
		return flistxattr(fd, names, list_max);
	return length;
}

// The digest of a file's attributes, name by name in the order the file
// lists them: FNV-1a over each name, its NUL, its value's length and value.
void mix(uint64_t *digest, const void *bytes, size_t length)
{
	const auto *const p = static_cast<const unsigned char *>(bytes);
	for (size_t i = 0; i < length; i++)
		*digest = (*digest ^ p[i]) * 0x100000001b3ULL;
}
void mix_attribute(uint64_t *digest, const char *name, const char *value,
		   size_t length)
{
	unsigned char bytes[8];
	for (unsigned i = 0; i < sizeof bytes; i++)
		bytes[i] = static_cast<unsigned char>(
		    static_cast<uint64_t>(length) >> (8U * i));
	mix(digest, name, strlen(name) + 1);
	mix(digest, bytes, sizeof bytes);
	mix(digest, value, length);
}
constexpr uint64_t no_attributes = 0xcbf29ce484222325ULL;

char names[list_max];
char value[value_max];

} // namespace

// Access control lists are extended attributes on Linux (system.posix_acl_*),
// and so are carried over with them.  The temporary file's own are looked
// at every time: a directory's default list, which it may have been given
// however lately the directory's owner set it, goes where the original
// lacks it, before the mode is set (which would widen its mask).
bool keep_extended_attributes(int original, int temporary, const char *path,
			      uint64_t *digest)
{
	static char theirs[list_max];

	*digest = no_attributes;
	const ssize_t length = list_names(original, names);
	const ssize_t own_length =
	    length < 0 ? 0 : list_names(temporary, theirs);
	if (length < 0 || own_length < 0)
		return fail(path);
	const auto size = static_cast<size_t>(length);
	for (const char *attribute = theirs; attribute < theirs + own_length;
	     attribute += strlen(attribute) + 1)
		if (!listed(attribute, names, size) &&
		    fremovexattr(temporary, attribute) != 0)
			return fail_attribute(path, attribute);
	for (const char *attribute = names; attribute < names + size;
	     attribute += strlen(attribute) + 1) {
		const ssize_t bytes =
		    fgetxattr(original, attribute, value, value_max);
		if (bytes < 0 || fsetxattr(temporary, attribute, value,
					   static_cast<size_t>(bytes), 0) != 0)
			return fail_attribute(path, attribute);
		mix_attribute(digest, attribute, value,
			      static_cast<size_t>(bytes));
	}
	return true;
}

bool attributes_digest(int fd, uint64_t *digest)
{
	*digest = no_attributes;
	const ssize_t length = list_names(fd, names);
	if (length < 0)
		return false;
	for (const char *name = names; name < names + length;
	     name += strlen(name) + 1) {
		const ssize_t bytes = fgetxattr(fd, name, value, value_max);
		if (bytes < 0)
			return false;
		mix_attribute(digest, name, value, static_cast<size_t>(bytes));
	}
	return true;
}
bool keep_inode_flags(int original, int temporary, const char *path)
{
	int theirs = 0;
	int own = 0;
	if (ioctl(original, get_flags, &theirs) != 0 ||
	    ioctl(temporary, get_flags, &own) != 0) {
		return no_flags_here(errno) || fail(path);
	}
	int wanted = (own & ~users_flags) | (theirs & users_flags);
	if (wanted == own)
		return true;
	return ioctl(temporary, set_flags, &wanted) == 0 ||
	       fail(path, "its inode flags cannot be kept");
}
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__)
// Where the attributes are not copied, a file that has any is refused: on
// macOS any extended attribute, on FreeBSD and NetBSD those of the user
// namespace.
bool keep_extended_attributes(int original, int temporary, const char *path,
			      uint64_t *digest)
{
	(void)temporary;
	*digest = 0;
	return attribute_list_length(original) <= 0 ||
	       refuse(path, "has extended attributes, which would be lost");
}
bool attributes_digest(int fd, uint64_t *digest)
{
	(void)fd;
	*digest = 0;
	return true;
}
// The file flags of the BSDs and macOS (chflags) are not carried over.
bool keep_inode_flags(int original, int temporary, const char *path)
{
	(void)original;
	(void)temporary;
	(void)path;
	return true;
}
#else
// OpenBSD has no extended attributes.
bool keep_extended_attributes(int original, int temporary, const char *path,
			      uint64_t *digest)
{
	(void)original;
	(void)temporary;
	(void)path;
	*digest = 0;
	return true;
}
bool attributes_digest(int fd, uint64_t *digest)
{
	(void)fd;
	*digest = 0;
	return true;
}
// Nor are the file flags of OpenBSD (chflags).
bool keep_inode_flags(int original, int temporary, const char *path)
{
	(void)original;
	(void)temporary;
	(void)path;
	return true;
}
#endif
