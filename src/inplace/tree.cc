// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#include "inplace/convert_file.h"
#include "inplace/diagnostics.h"
#include "inplace/outcomes.h"

namespace {

// What an entry of a directory is, as far as the walk cares.
enum : char { unknown, subdirectory, file_or_link, passed_by };

// The entries of one directory, read whole before any is converted (a
// conversion adds temporary files there, and removes them): the path of
// each, the directory's path and the entry's name, in one block, each
// after a byte that says what it is and ended by a NUL; then in order.
// The paths stay until the walk leaves the directory, the files of its
// batch named by them.
class Entries {
public:
	Entries() = default;
	~Entries()
	{
		free(block_);
		free(sorted_);
	}
	Entries(const Entries &) = delete;
	Entries &operator=(const Entries &) = delete;

	// Reads the directory open on `fd`, whose path is the first `length`
	// bytes of `path`; false, with errno set, when that fails.
	bool read(int fd, const char *path, size_t length);
	size_t count() const
	{
		return count_;
	}
	// The path of the nth entry in order, and what the entry is.
	const char *path(size_t n) const
	{
		return sorted_[n];
	}
	char kind(size_t n) const
	{
		return sorted_[n][-1];
	}

private:
	bool add(char kind, const char *path, size_t length, const char *name);
	bool sort();

	char *block_ = nullptr;
	size_t used_ = 0;
	size_t room_ = 0;
	size_t count_ = 0;
	char **sorted_ = nullptr;
};

bool Entries::add(char kind, const char *path, size_t length, const char *name)
{
	const size_t name_length = strlen(name);
	const size_t needed = 1 + length + name_length + 1;
	if (room_ - used_ < needed) {
		size_t room = room_ == 0 ? 4096 : room_;
		while (room - used_ < needed)
			room *= 2;
		char *const block = static_cast<char *>(realloc(block_, room));
		if (block == nullptr)
			return false;
		block_ = block;
		room_ = room;
	}
	char *const at = block_ + used_;
	at[0] = kind;
	(void)memcpy(at + 1, path, length);
	(void)memcpy(at + 1 + length, name, name_length + 1);
	used_ += needed;
	count_++;
	return true;
}

int by_bytes(const void *a, const void *b)
{
	return strcmp(*static_cast<char *const *>(a),
		      *static_cast<char *const *>(b));
}

bool Entries::sort()
{
	if (count_ == 0)
		return true;
	sorted_ = static_cast<char **>(calloc(count_, sizeof *sorted_));
	if (sorted_ == nullptr)
		return false;
	char *p = block_;
	for (size_t i = 0; i < count_; i++) {
		sorted_[i] = p + 1;
		p += 1 + strlen(p + 1) + 1;
	}
	qsort(sorted_, count_, sizeof *sorted_, by_bytes);
	return true;
}

// What readdir says an entry is, where it says it.
char kind_told(const struct dirent *entry)
{
#if defined(DT_DIR)
	switch (entry->d_type) {
	case DT_DIR:
		return subdirectory;
	case DT_REG:
	case DT_LNK:
		return file_or_link;
	case DT_UNKNOWN:
		return unknown;
	default:
		return passed_by;
	}
#else
	(void)entry;
	return unknown;
#endif
}

bool Entries::read(int fd, const char *path, size_t length)
{
	const int listed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	if (listed < 0)
		return false;
	DIR *const dir = fdopendir(listed);
	if (dir == nullptr) {
		const int error = errno;
		(void)close(listed);
		errno = error;
		return false;
	}
	bool whole = true;
	for (;;) {
		errno = 0;
		const struct dirent *const entry = readdir(dir);
		if (entry == nullptr) {
			whole = errno == 0;
			break;
		}
		const char *const name = entry->d_name;
		if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
			continue;
		if (!add(kind_told(entry), path, length, name)) {
			whole = false;
			break;
		}
	}
	const int error = errno;
	(void)closedir(dir);
	errno = error;
	return whole && sort();
}

// The directories of version control systems, which hold their own copies
// of the files: entered only where named.
bool kept_away(const char *name)
{
	return strcmp(name, ".git") == 0 || strcmp(name, ".hg") == 0 ||
	       strcmp(name, ".svn") == 0 || strcmp(name, "CVS") == 0;
}

// What the entry `name` of the directory open on `fd` is, looked at.
char kind_looked_at(int fd, const char *name)
{
	struct stat sb;
	if (fstatat(fd, name, &sb, AT_SYMLINK_NOFOLLOW) != 0)
		return unknown;
	if (S_ISDIR(sb.st_mode))
		return subdirectory;
	if (S_ISREG(sb.st_mode) || S_ISLNK(sb.st_mode))
		return file_or_link;
	return passed_by;
}

// `path` and a slash, unless it ends in one: what the paths of the files
// of the directory it names begin with.  nullptr when there is no memory.
char *directory_path(const char *path)
{
	const size_t length = strlen(path);
	const bool slash = length != 0 && path[length - 1] == '/';
	char *const made = static_cast<char *>(malloc(length + 2));
	if (made == nullptr)
		return nullptr;
	(void)memcpy(made, path, length);
	made[length] = '/';
	made[slash ? length : length + 1] = '\0';
	return made;
}

void walk(int fd, const char *path, const Run &run, Tally &tally);

// Opens the directory `name` of the one `here` holds, and walks it.
void walk_into(Directory &here, const char *name, const char *path,
	       const Run &run, Tally &tally)
{
	finish_batch(here, tally);
	const int fd = openat(here.fd, name,
			      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	char *const below = fd < 0 ? nullptr : directory_path(path);
	if (below == nullptr) {
		add(tally, failed(path));
		if (fd >= 0)
			(void)close(fd);
		return;
	}
	walk(fd, below, run, tally);
	free(below);
}

// Walks the directory open on `fd`, whose files' paths begin with `path`:
// its files converted, in its batches, and then each directory below it.
void walk(int fd, const char *path, const Run &run, Tally &tally)
{
	Directory here;
	const size_t length = strlen(path);
	take_walked(here, fd, path, length);
	Entries entries;
	if (!entries.read(fd, path, length))
		add(tally, failed(path));
	for (size_t i = 0; i < entries.count(); i++) {
		const char *const entry = entries.path(i);
		const char *const name = entry + length;
		char kind = entries.kind(i);
		if (kind == unknown)
			kind = kind_looked_at(fd, name);
		if (kind == subdirectory) {
			if (!kept_away(name))
				walk_into(here, name, entry, run, tally);
		} else if (kind == passed_by) {
			told_not_regular(entry);
		} else {
			convert_in_directory(here, entry, name, run, tally);
		}
	}
	finish_batch(here, tally);
	if (!leave_directory(here))
		tally.refused = true;
}

} // namespace

void convert_tree(Directory &dir, const char *path, const Run &run,
		  Tally &tally)
{
	if (!is_open_for(dir, path))
		finish_batch(dir, tally);
	const char *base = nullptr;
	if (enter_directory(dir, path, &base) >= 0) {
		const char *const name = *base == '\0' ? "." : base;
		struct stat sb;
		if (fstatat(dir.fd, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISDIR(sb.st_mode)) {
			walk_into(dir, name, path, run, tally);
			return;
		}
	}
	convert_in_place(dir, path, run, tally);
}
