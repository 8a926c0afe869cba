// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/directory.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include "inplace/diagnostics.h"

namespace {

// The most symbolic links one path may lead through, as the systems'
// own lookups bound them.
constexpr int links_at_most = 32;

// Whether nobody but root and the user running the program could have put
// the entry there, changed it or moved it away: it is theirs, in a
// directory of theirs that nobody else may write, or that is sticky.  So
// for a symbolic link on the way, and for a directory that ".." climbs out
// of.
bool trusted_entry(int dirfd, const struct stat &link)
{
	struct stat dir = {};
	if (fstat(dirfd, &dir) != 0)
		return false;
	const uid_t user = geteuid();
	return (link.st_uid == 0 || link.st_uid == user) &&
	       (dir.st_uid == 0 || dir.st_uid == user) &&
	       ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
		(dir.st_mode & S_ISVTX) != 0);
}

// Copies a name into a buffer of PATH_MAX bytes.
void copy_name(char *to, const char *name)
{
	const size_t length = strnlen(name, PATH_MAX - 1);
	(void)memcpy(to, name, length);
	to[length] = '\0';
}

// Whether the directory open on `dirfd`, which ".." climbs out of to the
// one open on `parent`, stands there where nobody but root and the user
// could have moved it.
bool climbs_from_trusted(int parent, int dirfd)
{
	struct stat sb = {};
	return fstat(dirfd, &sb) == 0 && trusted_entry(parent, sb);
}

// Opens the directory `name` in the one open on `dirfd`, and closes that;
// `here` holds the name of the directory entered from then on.  -1, with
// errno set, where it opens no directory (dirfd then stays open); -3, both
// closed, where `name` is a ".." that climbs out of a directory another
// user could have moved (see walk_to_directory), whose name `here` holds
// and `untrusted` then too.
int enter(int dirfd, const char *name, char *here, char *untrusted)
{
	const int next = openat(
	    dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (next < 0)
		return -1;
	if (strcmp(name, "..") == 0 && !climbs_from_trusted(next, dirfd)) {
		(void)close(next);
		(void)close(dirfd);
		copy_name(untrusted, here);
		return -3;
	}
	(void)close(dirfd);
	if (strcmp(name, ".") != 0)
		copy_name(here, name);
	return next;
}

// Where a component `name` of the walk, in the directory open on `dirfd`,
// failed to open as a directory: 0 where it is a trusted link, whose target
// now stands in `left` before `rest` (what followed the link, or nullptr);
// -2 where it is a link another user can change, named in `untrusted`; -1
// where it is no link, and the open's own error stands; or the error that
// ended the following (too many links, a target too long or unreadable).
int follow_link(int dirfd, const char *name, const char *rest, char *left,
		size_t room, int *links, char *untrusted)
{
	struct stat sb = {};
	if (fstatat(dirfd, name, &sb, AT_SYMLINK_NOFOLLOW) != 0 ||
	    !S_ISLNK(sb.st_mode))
		return -1;
	if (!trusted_entry(dirfd, sb)) {
		copy_name(untrusted, name);
		return -2;
	}
	char target[PATH_MAX];
	const ssize_t n = readlinkat(dirfd, name, target, sizeof target - 1);
	if (n == -1)
		return errno;
	const size_t after = rest == nullptr ? 0 : strlen(rest);
	if (n == 0)
		return ENOENT;
	if (++*links > links_at_most ||
	    static_cast<size_t>(n) + 1 + after >= room)
		return ELOOP;
	if (rest != nullptr)
		(void)memmove(left + n + 1, rest, after + 1);
	else
		left[n + 1] = '\0';
	(void)memcpy(left, target, static_cast<size_t>(n));
	left[n] = '/';
	return 0;
}

// Opens the directory that the first `length` bytes of `path` name (none:
// the current one), one component at a time, each opened by descriptor
// without following a symbolic link, from the root or the current
// directory: so that another user who renames a directory on the way and
// puts a link in its place leads the program nowhere.  A link on the way
// is followed, its target walked the same way, only where nobody but root
// and the user could have put it there (trusted_entry); another is refused,
// its name left in `untrusted`, and -2 returned.  ".." is the parent of the
// directory reached so far, as the system has it, and is taken only where
// nobody but root and the user could have moved that directory elsewhere
// meanwhile, and its ".." with it: otherwise the name of the directory it
// climbs out of (or ".." where that is not known) is left in `untrusted`,
// and -3 returned.  -1, with errno set, on a failure.
int walk_to_directory(const char *path, size_t length, char *untrusted)
{
	// The length holds the slash after the directory's name, and so the
	// root's name, a slash alone.
	if (length > PATH_MAX) {
		errno = ENAMETOOLONG;
		return -1;
	}
	// What is left to walk: the path, and the targets of the links
	// followed put before what follows them.
	char left[2 * PATH_MAX];
	(void)memcpy(left, path, length);
	left[length] = '\0';
	int fd = open(left[0] == '/' ? "/" : ".",
		      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int links = 0;
	char *p = left;
	// The name of the directory reached, where it was entered by one.
	char here[PATH_MAX] = ".";
	while (fd >= 0) {
		while (*p == '/')
			p++;
		if (*p == '\0')
			break;
		char *const end = p + strcspn(p, "/");
		const bool last = *end == '\0';
		*end = '\0';
		const int next = enter(fd, p, here, untrusted);
		if (next == -3)
			return -3;
		if (next >= 0) {
			fd = next;
			p = last ? end : end + 1;
			continue;
		}
		const int error = errno;
		const int followed =
		    follow_link(fd, p, last ? nullptr : end + 1, left,
				sizeof left, &links, untrusted);
		if (followed == 0) {
			p = left;
			if (*p == '/') {
				(void)close(fd);
				fd = open("/",
					  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			}
			continue;
		}
		(void)close(fd);
		if (followed == -2)
			return -2;
		errno = followed == -1 ? error : followed;
		return -1;
	}
	return fd;
}

// The directories left with renames not yet synced: each open on `fd`,
// which is closed once it is synced, and named by `path`, of `length`
// bytes, its own copy of the name that the run gave it.  A batch's renames
// leave one for each directory of its files; with the run's directory left
// after it, that is the most there are before the next batch syncs them.
struct Unsynced {
	int fd = -1;
	char *path = nullptr;
	size_t length = 0;
};

Unsynced unsynced[directories_parked_at_most + 2];
size_t unsynced_count = 0;

// The directories the run left while files of theirs wait in the batch,
// open until those are put in place, each with its own copy of its name.
Directory parked[directories_parked_at_most];
char *parked_paths[directories_parked_at_most];
void *parked_names[directories_parked_at_most];
size_t parked_in_use = 0;

// What the sync of a directory said (an errno value, or 0): a directory
// that cannot be synced (some file systems') is taken as it is.  A failure
// names the directory, and the run's directory notes it.
void tell_sync(Directory &dir, const char *path, size_t length, int error)
{
	if (error == 0 || error == EINVAL || error == EBADF || error == ENOTSUP)
		return;
	errno = error;
	failed_in(path, length, "");
	dir.sync_failed = true;
}

// Syncs the renames made in the directory, so that the new names outlast a
// crash.
void sync_renames(Directory &dir)
{
	if (!dir.renamed)
		return;
	dir.renamed = false;
	tell_sync(dir, dir.path, dir.length, fsync(dir.fd) == 0 ? 0 : errno);
}

// Whether the directory's file system keeps its files in memory alone
// (Linux's tmpfs and ramfs), where a sync costs nothing.
#if defined(__linux__)
bool keeps_files_in_memory(int fd)
{
	constexpr unsigned long tmpfs = 0x01021994;
	constexpr unsigned long ramfs = 0x858458f6;
	struct statfs sb = {};
	if (fstatfs(fd, &sb) != 0)
		return false;
	const auto type = static_cast<unsigned long>(sb.f_type);
	return type == tmpfs || type == ramfs;
}
#else
bool keeps_files_in_memory(int /*fd*/)
{
	return false;
}
#endif

void close_directory(Directory &dir)
{
	if (dir.fd == -1)
		return;
	sync_renames(dir);
	(void)close(dir.fd);
	dir.fd = -1;
}

// Leaves the directory, to be synced with the next batch's files and closed
// then, where it has renames to sync and a sync costs something; syncs and
// closes it now otherwise.  Its renames came from a batch on a disk, which
// synced those left before it.
void leave_unsynced(Directory &dir)
{
	const bool room = unsynced_count != sizeof unsynced / sizeof *unsynced;
	char *const path =
	    !room || dir.fd == -1 || !dir.renamed || dir.syncs_free
		? nullptr
		: strndup(dir.path, dir.length);
	if (path == nullptr) {
		close_directory(dir);
		return;
	}
	unsynced[unsynced_count] = {dir.fd, path, dir.length};
	unsynced_count++;
	dir.renamed = false;
	dir.fd = -1;
}

} // namespace

namespace {

// The length of the part of `path` that names its directory, and where the
// file's name in it begins.  The walk names the root by a leading slash
// alone.
size_t directory_part(const char *path, const char **base)
{
	const char *const slash = strrchr(path, '/');
	*base = slash != nullptr ? slash + 1 : path;
	return static_cast<size_t>(*base - path);
}

} // namespace

bool is_open_for(const Directory &dir, const char *path)
{
	const char *base = nullptr;
	const size_t length = directory_part(path, &base);
	return dir.fd != -1 && length == dir.length &&
	       memcmp(path, dir.path, length) == 0;
}

int enter_directory(Directory &dir, const char *path, const char **base)
{
	const size_t length = directory_part(path, base);
	if (is_open_for(dir, path))
		return dir.fd;
	leave_unsynced(dir);
	dir.fd = walk_to_directory(path, length, dir.untrusted);
	dir.path = path;
	dir.length = length;
	if (dir.fd == -2 || dir.fd == -3) {
		const int status = dir.fd;
		dir.fd = -1;
		return status;
	}
	dir.syncs_free = dir.fd != -1 && keeps_files_in_memory(dir.fd);
	return dir.fd;
}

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

void take_walked(Directory &dir, int fd, const char *path, size_t length)
{
	dir.fd = fd;
	dir.path = path;
	dir.length = length;
	dir.syncs_free = keeps_files_in_memory(fd);
}

bool set_aside(Directory &dir)
{
	if (dir.fd != -1)
		sync_renames(dir);
	dir.fd = -1;
	return !dir.sync_failed;
}

bool leave_for_the_next(Directory &dir)
{
	leave_unsynced(dir);
	return !dir.sync_failed;
}

bool leave_directory(Directory &dir)
{
	sync_left_directory(dir);
	close_directory(dir);
	return !dir.sync_failed;
}

size_t left_unsynced(int *fds)
{
	for (size_t i = 0; i != unsynced_count; i++)
		fds[i] = unsynced[i].fd;
	return unsynced_count;
}

void left_synced(Directory &dir, const int *errors)
{
	for (size_t i = 0; i != unsynced_count; i++) {
		const Unsynced &left = unsynced[i];
		tell_sync(dir, left.path, left.length, errors[i]);
		(void)close(left.fd);
		free(left.path);
	}
	unsynced_count = 0;
}

void sync_left_directory(Directory &dir)
{
	int errors[sizeof unsynced / sizeof *unsynced] = {};
	for (size_t i = 0; i != unsynced_count; i++)
		errors[i] = fsync(unsynced[i].fd) == 0 ? 0 : errno;
	left_synced(dir, errors);
}

void sync_left_for_signal()
{
	for (size_t i = 0; i != unsynced_count; i++)
		(void)fsync(unsynced[i].fd);
}

int park_directory(Directory &dir, void *names)
{
	if (parked_in_use == directories_parked_at_most || dir.fd == -1 ||
	    dir.syncs_free)
		return -1;
	char *const path = strndup(dir.path, dir.length);
	if (path == nullptr)
		return -1;
	Directory &kept = parked[parked_in_use];
	parked_paths[parked_in_use] = path;
	parked_names[parked_in_use] = names;
	kept.fd = dir.fd;
	kept.path = path;
	kept.length = dir.length;
	kept.renamed = dir.renamed;
	kept.syncs_free = false;
	dir.fd = -1;
	dir.renamed = false;
	return static_cast<int>(parked_in_use++);
}

size_t directories_parked()
{
	return parked_in_use;
}

Directory &parked_directory(int slot)
{
	return parked[slot];
}

void leave_parked(Directory &dir)
{
	for (size_t i = 0; i != parked_in_use; i++) {
		Directory &kept = parked[i];
		leave_unsynced(kept);
		dir.sync_failed = dir.sync_failed || kept.sync_failed;
		kept.sync_failed = false;
		free(parked_paths[i]);
		free(parked_names[i]);
	}
	parked_in_use = 0;
}
