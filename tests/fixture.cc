// SPDX-License-Identifier: BSD-2-Clause
#include "fixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "spawn.h"

// Gives each test a directory of its own and helpers that work in it. SetUp must fill dir first,
// since path, write_file, read_file, exists and run_here all start from it; TearDown removes it.
// The free functions find an unused device major and run scripts in a mount namespace, whose
// Outcome tells whether it was refused.
void InTempDir::SetUp()
{
	const char *const tmpdir = getenv("TMPDIR");
	std::string pattern =
	    (tmpdir != nullptr && *tmpdir != '\0' ? std::string(tmpdir)
						  : std::string("/tmp")) +
	    "/lnfix-test.XXXXXX";
	// mkdtemp replaces the X's in pattern itself, which afterwards holds the real path.
	ASSERT_NE(mkdtemp(pattern.data()), nullptr)
	    << pattern << ": " << strerror(errno);
	dir = pattern;
}

void InTempDir::TearDown()
{
	// dir is still empty when mkdtemp failed, and TearDown runs even then.
	if (dir.empty())
		return;
	const char *keep = getenv("LNFIX_KEEP");
	if (keep != nullptr && *keep != '\0') {
		printf("kept the test's directory: %s\n", dir.c_str());
		return;
	}
	if (HasFailure())
		printf("removed the test's directory %s: LNFIX_KEEP=1 keeps "
		       "it\n",
		       dir.c_str());
	// Test files may hold any name; the directory is ours alone.
	std::error_code ignored;
	std::filesystem::remove_all(dir, ignored);
}

std::string InTempDir::path(const std::string &name) const
{
	return dir + "/" + name;
}

void InTempDir::write_file(const std::string &name,
			   const std::string &bytes) const
{
	std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
	file << bytes;
	ASSERT_TRUE(file.good()) << name;
}

std::string file_contents(const std::string &file)
{
	std::ifstream in(file, std::ios::binary);
	return {std::istreambuf_iterator<char>(in),
		std::istreambuf_iterator<char>()};
}

std::string InTempDir::read_file(const std::string &name) const
{
	return file_contents(path(name));
}

bool InTempDir::exists(const std::string &name) const
{
	// lstat does not follow links, so a dangling link exists here.
	struct stat sb {};
	return lstat(path(name).c_str(), &sb) == 0;
}

Outcome InTempDir::run_here(Spawn r) const
{
	if (r.cwd.empty())
		r.cwd = dir;
	return run(r);
}

int unused_major()
{
	const std::string listed = file_contents("/proc/devices");
	if (listed.empty())
		return -1;
	for (int major = 240; major <= 254; major++) {
		// For 240 the search is for a newline and "240 ", so that the digits match only as a whole
		// number at the start of a line.
		std::string entry = std::to_string(major);
		entry += ' ';
		if (listed.find('\n' + entry) == std::string::npos &&
		    !listed.starts_with(entry))
			return major;
	}
	return -1;
}

Outcome in_mount_namespace(const std::string &dir, const std::string &script,
			   const std::vector<std::string> &args)
{
	Spawn r{.argv0 = "unshare", .program = find_in_path("unshare")};
	// The last "sh" becomes $0, which makes the first of args $1.
	r.args = {geteuid() == 0 ? "-m" : "-rm",
		  "--propagation",
		  "private",
		  "sh",
		  "-c",
		  script,
		  "sh"};
	r.args.insert(r.args.end(), args.begin(), args.end());
	r.cwd = dir;
	return run(r);
}

std::string namespace_refused(const Outcome &o)
{
	if (find_in_path("unshare").empty())
		return "unshare is not installed";
	// Other errors of the script yield "" and are left to the test to judge.
	return o.err.starts_with("unshare: ") || o.err.starts_with("mount: ")
		   ? o.err
		   : "";
}
