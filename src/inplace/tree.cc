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
// batch named by them (or, where the directory is kept for those that wait
// in the batch, until they are in place).
struct Entries {
	char *block;
	size_t used;
	size_t room;
	size_t count;
	char **sorted;
};

void free_entries(Entries &e)
{
	free(e.block);
	free(e.sorted);
	e = Entries{};
}

bool add_entry(Entries &e, char kind, const char *path, size_t length,
	       const char *name)
{
	const size_t name_length = strlen(name);
	const size_t needed = 1 + length + name_length + 1;
	if (e.room - e.used < needed) {
		size_t room = e.room == 0 ? 4096 : e.room;
		while (room - e.used < needed)
			room *= 2;
		char *const block = static_cast<char *>(realloc(e.block, room));
		if (block == nullptr)
			return false;
		e.block = block;
		e.room = room;
	}
	char *const at = e.block + e.used;
	at[0] = kind;
	(void)memcpy(at + 1, path, length);
	(void)memcpy(at + 1 + length, name, name_length + 1);
	e.used += needed;
	e.count++;
	return true;
}

int by_bytes(const void *a, const void *b)
{
	return strcmp(*static_cast<char *const *>(a),
		      *static_cast<char *const *>(b));
}

bool sort_entries(Entries &e)
{
	if (e.count == 0)
		return true;
	e.sorted = static_cast<char **>(calloc(e.count, sizeof *e.sorted));
	if (e.sorted == nullptr)
		return false;
	char *p = e.block;
	for (size_t i = 0; i < e.count; i++) {
		e.sorted[i] = p + 1;
		p += 1 + strlen(p + 1) + 1;
	}
	qsort(e.sorted, e.count, sizeof *e.sorted, by_bytes);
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

// Reads the directory open on `fd`, whose files' paths begin with the
// `length` bytes of `path`; false, with errno set, when that fails.
bool read_entries(Entries &e, int fd, const char *path, size_t length)
{
	const int listed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	if (listed == -1)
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
		if (!add_entry(e, kind_told(entry), path, length, name)) {
			whole = false;
			break;
		}
	}
	const int error = errno;
	(void)closedir(dir);
	errno = error;
	return whole && sort_entries(e);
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

// A directory of the walk, from the one named down to the one whose files
// are being converted: its descriptor, its files' paths' beginning, its
// entries, and the next of them to take.
struct Level {
	int fd;
	char *path;
	Entries entries;
	size_t next;
};

// The levels of the walk, on the heap: a tree may be as deep as its
// descriptors allow, deeper than a stack of calls could go.
struct Levels {
	Level *at;
	size_t count;
	size_t room;
};

// Opens the directory `name` of the one open on `fd`, whose path is
// `path`, and takes it as the walk's next level; false, as a diagnostic
// has said, where it cannot be.
bool go_down(Levels &levels, int fd, const char *name, const char *path,
	     Tally &tally)
{
	if (levels.count == levels.room) {
		const size_t room = levels.room == 0 ? 16 : 2 * levels.room;
		auto *const at = static_cast<Level *>(
		    realloc(levels.at, room * sizeof *levels.at));
		if (at == nullptr) {
			add(tally, failed(path));
			return false;
		}
		levels.at = at;
		levels.room = room;
	}
	const int below =
	    openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	char *const below_path = below == -1 ? nullptr : directory_path(path);
	if (below_path == nullptr) {
		add(tally, failed(path));
		if (below != -1)
			(void)close(below);
		return false;
	}
	Level &level = levels.at[levels.count++];
	level = Level{below, below_path, Entries{}, 0};
	if (!read_entries(level.entries, below, below_path,
			  strlen(below_path))) {
		add(tally, failed(path));
		free_entries(level.entries);
	}
	return true;
}

// The walk is done with its deepest level, whose directory `here` holds:
// that is left as the run leaves one (and its files' names kept with it
// where it is kept for the batch), and the level above, if any, taken.
void leave_level(Levels &levels, Directory &here, Tally &tally)
{
	Level &level = levels.at[levels.count - 1];
	if (go_on_from(here, tally, level.entries.block))
		level.entries.block = nullptr;
	if (!leave_for_the_next(here))
		tally.refused = true;
	free_entries(level.entries);
	free(level.path);
	if (--levels.count != 0) {
		const Level &up = levels.at[levels.count - 1];
		take_walked(here, up.fd, up.path, strlen(up.path));
	}
}

// Walks the directory `name` of the one `dir` holds, whose path is `path`:
// each directory's files converted in its batches, each directory below
// it walked where it comes among them.  One directory is open for the
// walk at a time; those above it wait, synced, their descriptors open; on
// a disk, those it left may be kept for their files that wait in the
// batch, with those files' names.
void walk(Directory &dir, const char *name, const char *path, const Run &run,
	  Tally &tally)
{
	finish_batch(dir, tally);
	Levels levels = {};
	if (!go_down(levels, dir.fd, name, path, tally)) {
		free(levels.at);
		return;
	}
	Directory here;
	take_walked(here, levels.at[0].fd, levels.at[0].path,
		    strlen(levels.at[0].path));
	while (levels.count != 0) {
		Level &level = levels.at[levels.count - 1];
		if (level.next == level.entries.count) {
			leave_level(levels, here, tally);
			continue;
		}
		const size_t length = strlen(level.path);
		const char *const entry = level.entries.sorted[level.next];
		const char *const entry_name = entry + length;
		char kind = entry[-1];
		level.next++;
		if (kind == unknown)
			kind = kind_looked_at(level.fd, entry_name);
		if (kind == passed_by) {
			told_not_regular(entry);
		} else if (kind != subdirectory) {
			convert_in_directory(here, entry, entry_name, run,
					     tally);
		} else if (!kept_away(entry_name)) {
			finish_batch_in(here, tally);
			if (!set_aside(here))
				tally.refused = true;
			const int fd = level.fd;
			char *const up_path = level.path;
			if (go_down(levels, fd, entry_name, entry, tally)) {
				const Level &down = levels.at[levels.count - 1];
				take_walked(here, down.fd, down.path,
					    strlen(down.path));
			} else {
				take_walked(here, fd, up_path, length);
			}
		}
	}
	free(levels.at);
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
			walk(dir, name, path, run, tally);
			return;
		}
	}
	convert_in_place(dir, path, run, tally);
}
