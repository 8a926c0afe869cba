// SPDX-License-Identifier: BSD-2-Clause
// The directory each test runs in, and the files and device numbers it
// makes there.

#ifndef LNFIX_TESTS_FIXTURE_H
#define LNFIX_TESTS_FIXTURE_H

#include <string>

#include <gtest/gtest.h>

#include "spawn.h"

// All that the file holds, or "" when it cannot be read.
std::string file_contents(const std::string &file);

// A device major number that no driver holds: one of those Linux keeps for
// local and experimental use (240 to 254) that /proc/devices lists neither
// for block nor for character devices, or -1.  A node for it opens to
// ENXIO, so that not a byte can be read or written through it.
int unused_major();

// A fresh directory for each test, removed afterwards unless the test
// failed or LNFIX_KEEP is set, when its path is printed; runs start in it.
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
