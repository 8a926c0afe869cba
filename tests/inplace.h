// SPDX-License-Identifier: BSD-2-Clause
// Running lnfix-inplace, as ourselves or as a user without privileges, and
// telling what a directory holds before and after.

#ifndef LNFIX_TESTS_INPLACE_H
#define LNFIX_TESTS_INPLACE_H

#include <string>
#include <vector>

#include <cstdint>

#include <sys/types.h>

#include "fixture.h"
#include "spawn.h"

// The user without privileges, by uid and gid, that tests run the program
// as: it cannot write a file root's, keep another user's owner on a file,
// or write where a directory's mode says no.
constexpr uid_t nobody = 65534;

enum User { as_us, as_nobody };

// Why the program cannot be run as `nobody` here, or "" when it can.
std::string nobody_unusable();

// The program on these arguments, run as `user`.
Spawn inplace(std::vector<std::string> args, User user = as_us);

// A line for each entry below `dir`, by name: its type and mode, owner,
// inode, times, size and content (or a link's target), so that two
// listings differ when anything in the directory changed; compared with
// EXPECT_LINES, a failure shows the entries that differ.
std::string listing(const std::string &dir);

// Why files in `dir` are converted one at a time, and so never wait in a
// batch (a file system that keeps its files in memory, where a sync costs
// nothing), or "".
std::string batches_unusable(const std::string &dir);

// Why the temporary files made in `dir` are never synced (a file system
// that keeps its files in memory), or "".
std::string syncs_unusable(const std::string &dir);

// Skips a test that holds or fails the sync of a temporary file made in
// `dir`, where there is none; `kind` is the call it holds or fails.
#define SKIP_WITHOUT_SYNCS(dir, kind)                                          \
	do {                                                                   \
		if (std::string(kind) != "fsync")                              \
			break;                                                 \
		if (const std::string why = syncs_unusable(dir); !why.empty()) \
			GTEST_SKIP() << why;                                   \
	} while (0)

// An access control list as the kernel keeps it in an extended attribute
// (version 2, its entries sorted by tag): each entry a tag (0x01 the owner,
// 0x02 a user, 0x04 the group, 0x10 the mask, 0x20 the others), its
// permissions and an id (~0U where the tag takes none).
struct AclEntry {
	uint16_t tag;
	uint16_t perm;
	uint32_t id;
};
std::string acl_value(const std::vector<AclEntry> &entries);

// Gives the directory a default access list (uid 65534 may read and write
// the files made in it); why it cannot be given here, or "".
std::string give_default_acl(const std::string &dir);

// The names of the file's extended attributes, each ended by a NUL.
std::string attribute_names(const std::string &file);

// The names in `dir`, sorted, without "." and "..".
std::vector<std::string> names_in(const std::string &dir);

// A test in a directory of its own, which `nobody` may enter; files are
// made in it by `put`.
class InPlace : public InTempDir {
protected:
	void SetUp() override;
	// A file of `bytes` with `mode`, owned by `owner` and `group` where
	// they are given (first, as chown clears the set-ID bits).
	void put(const std::string &name, const std::string &bytes,
		 mode_t mode = 0644, uid_t owner = static_cast<uid_t>(-1),
		 gid_t group = static_cast<gid_t>(-1)) const;
	// Makes the test's directory nobody's own.
	void give_to_nobody() const;
	struct stat look(const std::string &name) const;
	// The run, in the test's directory.
	Outcome convert(std::vector<std::string> args, User user = as_us) const;
};

#endif
