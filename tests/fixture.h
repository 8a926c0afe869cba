// SPDX-License-Identifier: BSD-2-Clause
// The directory each test runs in, and the files and device numbers it
// makes there.

#ifndef LNFIX_TESTS_FIXTURE_H
#define LNFIX_TESTS_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spawn.h"

// All that the file holds, or "" when it cannot be read.
std::string file_contents(const std::string &file);

// A device major number that no driver holds: one of those Linux keeps for
// local and experimental use (240 to 254) that /proc/devices lists neither
// for block nor for character devices, or -1.  A node for it opens to
// ENXIO, so that not a byte can be read or written through it.
int unused_major();

// Runs a shell script in a mount namespace of its own, so that what it
// mounts is seen by it and the commands it starts alone, and is gone when
// it ends.  As root the namespace is the machine's users' own; otherwise a
// user namespace maps the caller to root in it, which lets it mount a
// tmpfs but make no device node.  The script gets `args` as $1 and on.
Outcome in_mount_namespace(const std::string &dir, const std::string &script,
			   const std::vector<std::string> &args);

// Whether the namespace could not be had here, and why ("" where it could).
std::string namespace_refused(const Outcome &o);

// A fresh directory for each test, in $TMPDIR (or /tmp), removed afterwards
// unless LNFIX_KEEP is set, when its path is printed; runs start in it.
class InTempDir : public testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	std::string path(const std::string &name) const;
	void write_file(const std::string &name,
			const std::string &bytes) const;
	std::string read_file(const std::string &name) const;
	bool exists(const std::string &name) const;
	Outcome run_here(Spawn r) const;

	std::string dir;
};

#endif
