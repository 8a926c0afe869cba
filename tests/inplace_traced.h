// SPDX-License-Identifier: BSD-2-Clause
// A test of lnfix-inplace under strace: the files to convert, in a directory
// of the test's own, a clean traced run that shows which call to choose,
// and a run held in a stop at that call while the test acts.

#ifndef LNFIX_TESTS_INPLACE_TRACED_H
#define LNFIX_TESTS_INPLACE_TRACED_H

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "inplace.h"
#include "inplace_calls.h"
#include "outcome.h"
#include "process.h"
#include "spawn.h"
#include "strace.h"

// The files are in `work`, a directory of the test's own; the run starts
// there, and strace's log stands beside it.
class InPlaceTraced : public InPlace {
protected:
	void SetUp() override
	{
		InPlace::SetUp();
		work = path("work");
		ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
	}
	void put_here(const std::string &name, const std::string &bytes,
		      mode_t mode = 0644) const
	{
		put("work/" + name, bytes, mode);
	}
	std::string here(const std::string &name) const
	{
		return file_contents(work + "/" + name);
	}
	Spawn traced(std::vector<std::string> args,
		     std::vector<std::string> options) const
	{
		Spawn r = inplace(std::move(args));
		options.insert(options.begin(),
			       {"-o", path("strace.log"), "-s", "64"});
		under_strace(r, std::move(options));
		r.cwd = work;
		return r;
	}
	// Starts the command traced, to be held in a stop as the call `at`
	// returns (and with strace's `more` options besides); gives the pid
	// of the program once it is held there, or 0, at once when there is
	// no such call.
	int start_held(const std::vector<std::string> &args, const Found &at,
		       Child *child, std::vector<std::string> more = {}) const
	{
		if (at.when == 0)
			return 0;
		return start_held_by(args, signal_at(at, "SIGSTOP"), child,
				     std::move(more));
	}
	// The same, held by strace's injection `inject`, which sends
	// SIGSTOP as it returns.
	int start_held_by(const std::vector<std::string> &args,
			  const std::string &inject, Child *child,
			  std::vector<std::string> more = {}) const
	{
		more.insert(more.begin(), {"-e", inject});
		return start_held_run(traced(args, std::move(more)), child);
	}
	// The same, of a traced run as given, whose injections hold it.
	int start_held_run(const Spawn &r, Child *child) const
	{
		*child = start(r);
		int tracee = 0;
		const bool stopped = wait_until(
		    [&] {
			    return held(path("strace.log")) &&
				   (tracee = tracee_of(child->pid)) > 0;
		    },
		    run_deadline_ms);
		return stopped ? tracee : 0;
	}
	// The calls of a clean run of the same command, which must pass.
	Seen trace(const std::vector<std::string> &args) const
	{
		return trace_run(traced(args, {}));
	}
	// The same, of a traced run as given.
	Seen trace_run(const Spawn &r) const
	{
		const Outcome o = run(r);
		EXPECT_OUTCOME(o, "", "", 0);
		return seen_in(parse_trace(read_file("strace.log")));
	}
	std::string work;
};

#endif
