// SPDX-License-Identifier: BSD-2-Clause
#include "inplace.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "fixture.h"
#include "outcome.h"

// Builds runs of lnfix-inplace, as the caller or through setpriv as uid 65534, and records what a
// directory holds so that tests can compare it before and after. The *_unusable functions return a
// reason to skip, or "" when the test can go ahead. InPlace ties these together: SetUp opens the
// directory to other users, put makes the files, and convert hands the Spawn from inplace to
// run_here.
std::string nobody_unusable()
{
	// Worked out once per process, so later calls start no program.
	static const std::string why = []() -> std::string {
		if (geteuid() != 0)
			return "not root: cannot become uid 65534";
		if (find_in_path("setpriv").empty())
			return "setpriv is not installed";
		// Status 1 from a run without arguments counts as the program having started; any other is
		// taken to mean that this uid cannot run it.
		const Outcome o = run(inplace({}, as_nobody));
		if (o.status != 1)
			return "uid 65534 cannot run " + program_dir() +
			       "/lnfix-inplace";
		return "";
	}();
	return why;
}

Spawn inplace(std::vector<std::string> args, User user)
{
	const std::string program = program_dir() + "/lnfix-inplace";
	Spawn r{.argv0 = "lnfix-inplace",
		.args = std::move(args),
		.program = program};
	if (user == as_nobody) {
		// The "--" ends setpriv's own options, so that a "-d" in args reaches the program.
		// Clearing the groups drops supplementary ones, which could still grant access.
		r.args.insert(r.args.begin(),
			      {"--reuid=65534", "--regid=65534",
			       "--clear-groups", "--", program});
		r.argv0 = "setpriv";
		r.program = find_in_path("setpriv");
	}
	return r;
}

namespace {

// What a file holds, as a line can show it: short content as a C string,
// a longer one by its size and an FNV-1a hash of its bytes.
std::string content_of(const std::string &bytes)
{
	if (bytes.size() <= 64)
		return c_string(bytes);
	uint64_t hash = 0xcbf29ce484222325ULL;
	for (const char c : bytes) {
		// Without the cast, a signed char 0xff would be widened to 64 one bits and change the
		// whole hash, not its low byte alone.
		hash ^= static_cast<unsigned char>(c);
		hash *= 0x100000001b3ULL;
	}
	char text[64];
	snprintf(text, sizeof text, "(%zu bytes, fnv1a %016llx)", bytes.size(),
		 static_cast<unsigned long long>(hash));
	return text;
}

// Appends a line for each entry, going down into directories; prefix carries the path so far, so
// that f in a/b is listed as a/b/f.
void list_into(std::string *text, const std::string &dir,
	       const std::string &prefix)
{
	for (const std::string &name : names_in(dir)) {
		const std::string path = dir + "/" + name;
		struct stat sb {};
		// An entry that went away after names_in read it is left out.
		if (lstat(path.c_str(), &sb) != 0)
			continue;
		char line[256];
		snprintf(
		    line, sizeof line,
		    " mode 0%o owner %u:%u size %lld ino %llu mtime %lld.%09ld "
		    "ctime %lld.%09ld",
		    static_cast<unsigned>(sb.st_mode),
		    static_cast<unsigned>(sb.st_uid),
		    static_cast<unsigned>(sb.st_gid),
		    static_cast<long long>(sb.st_size),
		    static_cast<unsigned long long>(sb.st_ino),
		    static_cast<long long>(sb.st_mtim.tv_sec),
		    sb.st_mtim.tv_nsec,
		    static_cast<long long>(sb.st_ctim.tv_sec),
		    sb.st_ctim.tv_nsec);
		*text += c_string(prefix + name) + line;
		if (S_ISREG(sb.st_mode)) {
			*text += " content " + content_of(file_contents(path));
		} else if (S_ISLNK(sb.st_mode)) {
			// readlink adds no NUL, so its result gives the length; a failure shows an empty
			// target.
			char target[4096] = {};
			const ssize_t n =
			    readlink(path.c_str(), target, sizeof target - 1);
			*text +=
			    " -> " +
			    c_string(std::string(
				target, n > 0 ? static_cast<size_t>(n) : 0));
		}
		*text += "\n";
		// The mode comes from lstat, so a link to a directory is not followed and cannot lead the
		// walk out of the tree or round in a loop.
		if (S_ISDIR(sb.st_mode))
			list_into(text, path, prefix + name + "/");
	}
}

} // namespace

std::string listing(const std::string &dir)
{
	std::string text;
	list_into(&text, dir, "");
	return text;
}

namespace {

// Why `dir` is on a file system that keeps its files in memory, where the
// program makes no batch and no sync, and so a test cannot see them: the
// sentence ends with what it cannot see, `missing`.  "" where it is on a
// disk.
std::string kept_in_memory(const std::string &dir, const char *missing)
{
	constexpr long tmpfs = 0x01021994;
	constexpr long ramfs = 0x858458f6;
	struct statfs sb {};
	// A failed statfs is returned as a reason too, so the caller skips instead of running on an
	// unknown file system.
	if (statfs(dir.c_str(), &sb) != 0)
		return std::string("statfs: ") + strerror(errno);
	const auto type = static_cast<long>(sb.f_type);
	if (type == tmpfs || type == ramfs)
		return std::string("the test's directory is on a file system "
				   "in memory, where ") +
		       missing + ": set TMPDIR to a directory on a disk";
	return "";
}

} // namespace

std::string batches_unusable(const std::string &dir)
{
	return kept_in_memory(dir, "no file waits in a batch");
}

std::string syncs_unusable(const std::string &dir)
{
	return kept_in_memory(dir, "no file is synced");
}

// Each entry takes 8 bytes after the 4 of the version: tag at 0, perm at 2, id at 4. Five entries
// make 4 + 5 * 8 = 44 bytes.
std::string acl_value(const std::vector<AclEntry> &entries)
{
	const uint32_t version = 2;
	std::string value(reinterpret_cast<const char *>(&version), 4);
	for (const AclEntry &e : entries) {
		std::string bytes(8, '\0');
		memcpy(bytes.data(), &e.tag, 2);
		memcpy(bytes.data() + 2, &e.perm, 2);
		memcpy(bytes.data() + 4, &e.id, 4);
		value += bytes;
	}
	return value;
}

std::string give_default_acl(const std::string &dir)
{
	// The owner, uid 65534 rw-, the group, the mask and the others.
	const std::string acl = acl_value({{0x01, 6, ~0U},
					   {0x02, 6, nobody},
					   {0x04, 4, ~0U},
					   {0x10, 6, ~0U},
					   {0x20, 4, ~0U}});
	if (setxattr(dir.c_str(), "system.posix_acl_default", acl.data(),
		     acl.size(), 0) != 0)
		return std::string("no access control lists here: ") +
		       strerror(errno);
	return "";
}

std::string attribute_names(const std::string &file)
{
	char names[4096] = {};
	// The string is built by length to keep the NULs between names. A failure, as when the names
	// exceed the buffer, gives "", the same as no attributes.
	const ssize_t length = listxattr(file.c_str(), names, sizeof names);
	return std::string(names, length > 0 ? static_cast<size_t>(length) : 0);
}

std::vector<std::string> names_in(const std::string &dir)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	// A directory that cannot be opened looks the same as an empty one.
	if (d == nullptr)
		return names;
	while (const dirent *e = readdir(d)) {
		const std::string name = e->d_name;
		if (name != "." && name != "..")
			names.push_back(name);
	}
	closedir(d);
	// readdir promises no order; sorting keeps listings comparable.
	std::sort(names.begin(), names.end());
	return names;
}

void InPlace::SetUp()
{
	InTempDir::SetUp();
	// mkdtemp makes the directory with mode 0700, which would keep uid 65534 out.
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << strerror(errno);
}

void InPlace::put(const std::string &name, const std::string &bytes,
		  mode_t mode, uid_t owner, gid_t group) const
{
	write_file(name, bytes);
	const std::string p = path(name);
	// An id of -1 leaves that owner as it is, so the defaults need no privilege.
	ASSERT_EQ(lchown(p.c_str(), owner, group), 0) << strerror(errno);
	ASSERT_EQ(chmod(p.c_str(), mode), 0) << strerror(errno);
}

void InPlace::give_to_nobody() const
{
	ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0) << strerror(errno);
}

struct stat InPlace::look(const std::string &name) const
{
	struct stat sb {};
	// ASSERT_EQ cannot be used in a function that returns a value; after a failure the caller gets
	// a zeroed stat.
	EXPECT_EQ(lstat(path(name).c_str(), &sb), 0) << name;
	return sb;
}

Outcome InPlace::convert(std::vector<std::string> args, User user) const
{
	return run_here(inplace(std::move(args), user));
}
