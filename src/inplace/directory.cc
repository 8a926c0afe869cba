// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/directory.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>

#include <err.h>
#include <unistd.h>

#include "inplace/shown.h"

namespace {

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

// Syncs the renames made in the directory, so that the new names outlast a
// crash; a directory that cannot be synced (some file systems') is taken as
// it is.  A failure names the directory.
void sync_renames(Directory &dir)
{
	if (!dir.renamed)
		return;
	dir.renamed = false;
	if (fsync(dir.fd) == 0 || errno == EINVAL || errno == EBADF ||
	    errno == ENOTSUP)
		return;
	if (dir.length == 0)
		warn(".");
	else
		warn("%s",
		     shown_part(dir.path, dir.length > 1 ? dir.length - 1 : 1));
	dir.sync_failed = true;
}

void close_directory(Directory &dir)
{
	if (dir.fd < 0)
		return;
	sync_renames(dir);
	(void)close(dir.fd);
	dir.fd = -1;
}

} // namespace

int enter_directory(Directory &dir, const char *path, const char **base)
{
	const char *const slash = strrchr(path, '/');
	*base = slash != nullptr ? slash + 1 : path;
	const auto length = static_cast<size_t>(*base - path);
	if (dir.fd >= 0 && length == dir.length &&
	    memcmp(path, dir.path, length) == 0)
		return dir.fd;
	close_directory(dir);
	dir.fd = open_named_directory(path, slash);
	dir.path = path;
	dir.length = length;
	return dir.fd;
}

bool leave_directory(Directory &dir)
{
	close_directory(dir);
	return !dir.sync_failed;
}
