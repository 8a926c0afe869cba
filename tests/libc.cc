// SPDX-License-Identifier: BSD-2-Clause
#include "libc.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "spawn.h"

namespace {

// LNFIX_LIBC_TEXTS names another probe, for a program under test built
// with another C library than the one of this build tree.
std::string probe_path()
{
	const char *other = getenv("LNFIX_LIBC_TEXTS");
	// A variable that is set but empty counts as unset.
	return other != nullptr && *other != '\0' ? other : LIBC_TEXTS_PATH;
}

// The probe runs once per process, on the first call, so its failure is reported only in the test
// that asked first.
const std::map<std::string, std::string> &texts()
{
	static const std::map<std::string, std::string> table = [] {
		Spawn r{.argv0 = "libc_texts", .program = probe_path()};
		const Outcome o = run(r);
		EXPECT_EQ(o.status, 0) << r.program << ": " << o.err;
		std::map<std::string, std::string> found;
		for (size_t at = 0; at < o.out.size();) {
			size_t end = o.out.find('\n', at);
			// A last line without a newline ends with the output; `at` then becomes size + 1,
			// which ends the loop.
			if (end == std::string::npos)
				end = o.out.size();
			const std::string line = o.out.substr(at, end - at);
			// "EIO<TAB>text" is stored as "text" under "EIO"; a line without a tab is dropped.
			const size_t tab = line.find('\t');
			if (tab != std::string::npos)
				found[line.substr(0, tab)] =
				    line.substr(tab + 1);
			at = end + 1;
		}
		return found;
	}();
	return table;
}

} // namespace

std::string libc_text(const std::string &name)
{
	const auto found = texts().find(name);
	if (found == texts().end()) {
		// This fails the test without ending it, so the caller still needs a string to compare.
		ADD_FAILURE() << "the probe gave no text for " << name;
		return "(no text for " + name + ")";
	}
	return found->second;
}

// `args` must not be empty: without arguments the probe lists its texts on stdout and parses
// nothing.
std::string libc_parser_message(const std::string &argv0,
				const std::vector<std::string> &args)
{
	Spawn r{.argv0 = argv0, .args = args, .program = probe_path()};
	return run(r).err;
}
