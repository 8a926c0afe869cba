// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace and another process that writes to the file it converts:
// one that has it open for writing, or maps it shared and writable, before
// the run, and one that opens it while the program is held after a step,
// just before the rename included.  Where the file system gives leases the
// writer waits in its open until the program lets go, and what it writes
// is in the file afterwards, which is refused.  As root the file is uid
// 65534's, and so is the writer.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "inplace.h"
#include "inplace_calls.h"
#include "inplace_traced.h"
#include "outcome.h"
#include "process.h"
#include "spawn.h"
#include "strace.h"
#include "writer.h"

namespace {

using ::PrintTo;

const std::string dos = "a\r\nb\r\n";
const std::string unix_text = "a\nb\n";
const char *const open_for_writing = "is open for writing by another process";
const char *const opened_meanwhile =
    "opened for writing by another process as it was converted";

struct Writing {
	const char *name;
	Where hold; // the program is held as this call returns; kind "": the
		    // writer starts before the run
	Write how;
	const char *bytes;   // what the writer writes
	const char *input;   // the file before
	const char *refused; // why the file is refused; nullptr: it is not
	const char *after;   // the file after
};

const Where before_the_run = {names_file, "", 0};

// clang-format off
const Writing writings[] = {
	// name                                hold: target        kind      nth  how               bytes       input        refused           after
	{"open_before_the_run",                before_the_run,                    Write::hold_open, "",         dos.c_str(), open_for_writing, "a\r\nb\r\n"},
	{"mapped_before_the_run",              before_the_run,                    Write::map,       "A",        dos.c_str(), open_for_writing, "A\r\nb\r\n"},
	{"open_but_nothing_to_change",         before_the_run,                    Write::hold_open, "",         "a\nb\n",    nullptr,          "a\nb\n"},
	{"appended_after_the_temporary_is_made", {creates_temporary, "openat", 1}, Write::append,    "more\r\n", dos.c_str(), opened_meanwhile, "a\r\nb\r\nmore\r\n"},
	{"mapped_after_the_temporary_is_made", {creates_temporary, "openat", 1},  Write::map,       "A",        dos.c_str(), opened_meanwhile, "A\r\nb\r\n"},
	{"appended_after_the_sync",            {on_temporary,      "fsync",  1},  Write::append,    "more\r\n", dos.c_str(), opened_meanwhile, "a\r\nb\r\nmore\r\n"},
	{"appended_just_before_the_rename",    {names_temporary,   "fstat",  1},  Write::append,    "more\r\n", dos.c_str(), opened_meanwhile, "a\r\nb\r\nmore\r\n"},
	{"rewritten_just_before_the_rename",   {names_temporary,   "fstat",  1},  Write::rewrite,   "x\r\ny\r\n", dos.c_str(), opened_meanwhile, "x\r\ny\r\n"},
	{"mapped_just_before_the_rename",      {names_temporary,   "fstat",  1},  Write::map,       "A",        dos.c_str(), opened_meanwhile, "A\r\nb\r\n"},
};
// clang-format on

class WritersTraced : public InPlaceTraced,
		      public testing::WithParamInterface<Writing> {};

// The writer's bytes are in the file, which is refused in one line (or,
// needing no change, left as it is, status 0), and no temporary file is
// left.  A writer that opens the file while the program is held waits in
// its open, as the kernel's lock table shows, until the program, going on,
// lets go.
TEST_P(WritersTraced, LoseNoByte)
{
	const Writing &w = GetParam();
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	const bool held = w.hold.kind[0] != '\0';
	if (held)
		REQUIRE_STRACE();
	SKIP_WITHOUT_SYNCS(work, w.hold.kind);
	const uid_t user = geteuid() == 0 ? nobody : geteuid();
	const auto make = [&] {
		put("work/notes.txt", w.input, 0644, user, user);
	};
	const std::string file = work + "/notes.txt";
	Outcome o;
	if (!held) {
		make();
		Writer writer(file, w.how, w.bytes, user);
		ASSERT_TRUE(writer.wrote(run_deadline_ms));
		Spawn r = inplace({"-d", "notes.txt"});
		r.cwd = work;
		o = run(r);
		EXPECT_TRUE(writer.end());
	} else {
		make();
		const Found hold = find(trace({"-d", "notes.txt"}), w.hold);
		ASSERT_FALSE(hold.call.name.empty());
		make();
		Child child;
		const int tracee =
		    start_held({"-d", "notes.txt"}, hold, &child);
		ASSERT_GT(tracee, 0) << "the program was never held";
		Writer writer(file, w.how, w.bytes, user);
		EXPECT_TRUE(held_by_lease(file, run_deadline_ms))
		    << "the writer was never held by a lease";
		EXPECT_FALSE(writer.wrote(0)) << "the writer was not held";
		kill(tracee, SIGCONT);
		o = finish(child, "");
		EXPECT_TRUE(writer.wrote(run_deadline_ms));
		EXPECT_TRUE(writer.end());
	}
	if (w.refused == nullptr)
		EXPECT_OUTCOME(o, "", "", 0);
	else
		EXPECT_OUTCOME(o, "",
			       "lnfix-inplace: notes.txt: " +
				   std::string(w.refused) + "\n",
			       1);
	EXPECT_BYTES(here("notes.txt"), w.after);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

INSTANTIATE_TEST_SUITE_P(InPlace, WritersTraced, testing::ValuesIn(writings),
			 RowName());

// A file that another process holds open for writing is refused, and the
// next file, which nobody writes, is converted as any other; -n says so
// before.
TEST_F(InPlaceTraced, AFileOpenForWritingLeavesTheNextAlone)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	put_here("a.txt", dos);
	put_here("b.txt", dos);
	Writer writer(work + "/a.txt", Write::hold_open, "", geteuid());
	ASSERT_TRUE(writer.wrote(run_deadline_ms));
	Spawn dry = inplace({"-n", "-d", "a.txt", "b.txt"});
	dry.cwd = work;
	EXPECT_OUTCOME(
	    run(dry), "b.txt\n",
	    std::string("lnfix-inplace: a.txt: ") + open_for_writing + "\n", 2);
	Spawn r = inplace({"-d", "a.txt", "b.txt"});
	r.cwd = work;
	EXPECT_OUTCOME(
	    run(r), "",
	    std::string("lnfix-inplace: a.txt: ") + open_for_writing + "\n", 1);
	EXPECT_TRUE(writer.end());
	EXPECT_BYTES(here("a.txt"), dos);
	EXPECT_BYTES(here("b.txt"), unix_text);
}

// A writer is not kept waiting until the program is done with the file:
// held after making its temporary file, then again after syncing it, the
// program has let the writer go before the second stop.
TEST_F(InPlaceTraced, AWriterIsLetGoAtOnce)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	SKIP_WITHOUT_SYNCS(work, "fsync");
	put_here("notes.txt", dos);
	const Seen seen = trace({"-d", "notes.txt"});
	const Found made = find(seen, {creates_temporary, "openat", 1});
	const Found sync = find(seen, {on_temporary, "fsync", 1});
	ASSERT_FALSE(sync.call.name.empty());
	put_here("notes.txt", dos);
	Child child;
	const int tracee = start_held({"-d", "notes.txt"}, made, &child,
				      {"-e", signal_at(sync, "SIGSTOP")});
	ASSERT_GT(tracee, 0) << "the program was never held";
	Writer writer(work + "/notes.txt", Write::append, "more\r\n",
		      geteuid());
	EXPECT_TRUE(held_by_lease(work + "/notes.txt", run_deadline_ms));
	kill(tracee, SIGCONT);
	EXPECT_TRUE(wait_until([&] { return stops(path("strace.log")) == 2; },
			       run_deadline_ms))
	    << "the program was never held after its sync";
	EXPECT_TRUE(writer.wrote(run_deadline_ms))
	    << "the writer waited for the program";
	kill(tracee, SIGCONT);
	EXPECT_OUTCOME(finish(child, ""), "",
		       std::string("lnfix-inplace: notes.txt: ") +
			   opened_meanwhile + "\n",
		       1);
	EXPECT_TRUE(writer.end());
	EXPECT_BYTES(here("notes.txt"), dos + "more\r\n");
}

// A lease that a writer broke is the file's alone: the next file, which
// takes its place in the table (a file of another directory, in a batch of
// its own), takes a lease of its own, and is converted.
TEST_F(InPlaceTraced, ABrokenLeaseBreaksNoLaterFile)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	for (const char *d : {"a", "b"})
		ASSERT_EQ(mkdir((work + "/" + d).c_str(), 0755), 0);
	const std::vector<std::string> args = {"-d", "a/notes.txt",
					       "b/notes.txt"};
	put_here("a/notes.txt", dos);
	put_here("b/notes.txt", dos);
	const Found made = find(trace(args), {creates_temporary, "openat", 1});
	put_here("a/notes.txt", dos);
	put_here("b/notes.txt", dos);
	Child child;
	const int tracee = start_held(args, made, &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	Writer writer(work + "/a/notes.txt", Write::append, "more\r\n",
		      geteuid());
	EXPECT_TRUE(held_by_lease(work + "/a/notes.txt", run_deadline_ms));
	kill(tracee, SIGCONT);
	EXPECT_OUTCOME(finish(child, ""), "",
		       std::string("lnfix-inplace: a/notes.txt: ") +
			   opened_meanwhile + "\n",
		       1);
	EXPECT_TRUE(writer.end());
	EXPECT_BYTES(here("a/notes.txt"), dos + "more\r\n");
	EXPECT_BYTES(here("b/notes.txt"), unix_text);
}

// Where the old file cannot be swapped back for a writer that came, it is
// left under the temporary file's name, with what the writer wrote, and
// named; the new file keeps the name.
TEST_F(InPlaceTraced, AnOldFileThatCannotBePutBackIsKeptAndNamed)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Seen seen = trace({"-d", "notes.txt"});
	const Found last_look = find(seen, {names_temporary, "fstat", 1});
	const Found swap = find(seen, {names_temporary, "rename", 1});
	ASSERT_FALSE(swap.call.name.empty());
	put_here("notes.txt", dos);
	Child child;
	const int tracee =
	    start_held({"-d", "notes.txt"}, last_look, &child,
		       {"-e", "inject=" + swap.call.name + ":error=EIO:when=" +
				  std::to_string(swap.when + 1)});
	ASSERT_GT(tracee, 0) << "the program was never held";
	Writer writer(work + "/notes.txt", Write::append, "more\r\n",
		      geteuid());
	EXPECT_TRUE(held_by_lease(work + "/notes.txt", run_deadline_ms));
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	EXPECT_TRUE(writer.end());
	const std::string temporary =
	    seen_in(parse_trace(read_file("strace.log"))).temporary_name;
	EXPECT_OUTCOME(o, "",
		       diagnostic("lnfix-inplace",
				  "notes.txt: its old file cannot be put back, "
				  "and is " +
				      temporary,
				  "EIO"),
		       1);
	EXPECT_BYTES(here("notes.txt"), unix_text);
	EXPECT_BYTES(here(temporary), dos + "more\r\n");
}

// A file that waits in a batch keeps its lease until its own rename: a
// writer that opens the first of two files while the second's temporary
// file is made is let go at once, before the batch is synced, and that file
// alone is refused.
TEST_F(InPlaceTraced, AFileWaitingInABatchKeepsItsLease)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	put_here("a.txt", dos);
	put_here("b.txt", dos);
	const Seen seen = trace({"-d", "a.txt", "b.txt"});
	const Found first = find(seen, {creates_temporary, "openat", 1});
	const Found second = find(seen, {creates_temporary, "openat", 2});
	ASSERT_FALSE(second.call.name.empty());
	// The close of the first temporary file, once the batch is synced.
	const Found synced = nth_call(seen.calls, "close",
				      static_cast<int>(first.call.result), 1);
	ASSERT_FALSE(synced.call.name.empty());
	put_here("a.txt", dos);
	put_here("b.txt", dos);
	Child child;
	const int tracee = start_held({"-d", "a.txt", "b.txt"}, second, &child,
				      {"-e", signal_at(synced, "SIGSTOP")});
	ASSERT_GT(tracee, 0) << "the program was never held";
	Writer writer(work + "/a.txt", Write::append, "more\r\n", geteuid());
	EXPECT_TRUE(held_by_lease(work + "/a.txt", run_deadline_ms))
	    << "the writer was never held by a lease";
	kill(tracee, SIGCONT);
	EXPECT_TRUE(wait_until([&] { return stops(path("strace.log")) == 2; },
			       run_deadline_ms))
	    << "the program was never held once the batch was synced";
	EXPECT_TRUE(writer.wrote(run_deadline_ms))
	    << "the writer waited for the batch";
	kill(tracee, SIGCONT);
	EXPECT_OUTCOME(
	    finish(child, ""), "",
	    std::string("lnfix-inplace: a.txt: ") + opened_meanwhile + "\n", 1);
	EXPECT_TRUE(writer.end());
	EXPECT_BYTES(here("a.txt"), dos + "more\r\n");
	EXPECT_BYTES(here("b.txt"), unix_text);
	EXPECT_EQ(names_in(work), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// strace's options that fail the swap found (EINVAL: none here) and do the
// injection `link` besides.
std::vector<std::string> no_swap_and(const Found &swap, const std::string &link)
{
	return {"-e",
		"inject=" + swap.call.name +
		    ":error=EINVAL:when=" + std::to_string(swap.when),
		"-e", link};
}

struct AtTheSwap {
	const char *name;
	const char *change; // what the owner or a writer does meanwhile
	bool swaps;         // whether the file system swaps the two names
	bool refused;       // whether the file is refused, as changed
	// and an interrupt comes as the swap returns, which waits until the
	// old file is back
	bool interrupted = false;
};

// clang-format off
const AtTheSwap at_the_swap[] = {
	// name                        change     swaps  refused
	{"mode_changed",               "chmod",   true,  true},
	{"acl_entry_added",            "acl",     true,  true},
	{"attribute_added",            "xattr",   true,  true},
	{"attribute_value_split",      "split",   true,  true},
	{"hard_link_made",             "link",    true,  true},
	{"mode_changed_interrupted",   "chmod",   true,  true,  true},
	{"no_swap_nothing",            "",        false, false},
	{"no_swap_appended",           "append",  false, true},
	{"no_swap_mode_changed",       "chmod",   false, true},
	{"no_swap_attribute_added",    "xattr",   false, true},
	{"no_swap_hard_link_made",     "link",    false, true},
};
// clang-format on

// An access list that gives uid 65534 read access to a file of mode 0644,
// which keeps the mode: the owner, that user, the group, the mask and the
// others.
std::string reader_acl()
{
	return acl_value({{0x01, 6, ~0U},
			  {0x02, 4, nobody},
			  {0x04, 4, ~0U},
			  {0x10, 4, ~0U},
			  {0x20, 4, ~0U}});
}

class ChangedAtTheSwap : public InPlaceTraced,
			 public testing::WithParamInterface<AtTheSwap> {};

// Held just before the new file takes the old one's name, by a swap of the
// two or, where the file system cannot swap (its swap fails with EINVAL),
// by a rename while the old file keeps a second name: what the owner
// changes then (the mode, an access list entry, an attribute, a new hard
// link) or a writer writes is kept, in the old file put back, which is
// refused; nothing is left beside it.  Without a change, the file is
// converted where there is no swap too.
TEST_P(ChangedAtTheSwap, IsKeptOrTheFileRefused)
{
	const AtTheSwap &row = GetParam();
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why << ": without a lease the program swaps "
			     << "nothing, and a change this late is lost";
	REQUIRE_STRACE();
	const std::string change = row.change;
	const std::string file = work + "/notes.txt";
	put_here("notes.txt", dos);
	const Seen seen = trace({"-d", "notes.txt"});
	const Found swap = find(seen, {names_temporary, "rename", 1});
	ASSERT_NE(swap.call.line.find("RENAME_EXCHANGE"), std::string::npos)
	    << swap.call.line;
	put_here("notes.txt", dos);
	if (change == "split" &&
	    setxattr(file.c_str(), "user.a", "xuser.b\0y", 9, 0) != 0)
		GTEST_SKIP() << "no user extended attributes here";
	Child child;
	std::vector<std::string> interrupt;
	if (row.interrupted)
		interrupt = {"-e", signal_at(swap, "SIGINT")};
	const int tracee =
	    row.swaps ? start_held({"-d", "notes.txt"},
				   find(seen, {names_temporary, "fstat", 1}),
				   &child, interrupt)
		      : start_held_by({"-d", "notes.txt"},
				      "inject=" + swap.call.name +
					  ":error=EINVAL:signal=SIGSTOP:when=" +
					  std::to_string(swap.when),
				      &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	std::optional<Writer> writer;
	const std::string acl = reader_acl();
	if (change == "chmod") {
		ASSERT_EQ(chmod(file.c_str(), 0600), 0);
	} else if (change == "acl") {
		if (setxattr(file.c_str(), "system.posix_acl_access",
			     acl.data(), acl.size(), 0) != 0) {
			kill(tracee, SIGCONT);
			(void)finish(child, "");
			GTEST_SKIP() << "no access control lists here";
		}
	} else if (change == "xattr") {
		if (setxattr(file.c_str(), "user.note", "x", 1, 0) != 0) {
			kill(tracee, SIGCONT);
			(void)finish(child, "");
			GTEST_SKIP() << "no user extended attributes here";
		}
	} else if (change == "split") {
		// The same names and values, end to end, in other places.
		ASSERT_EQ(setxattr(file.c_str(), "user.a", "x", 1, 0), 0);
		ASSERT_EQ(setxattr(file.c_str(), "user.b", "y", 1, 0), 0);
	} else if (change == "link") {
		ASSERT_EQ(link(file.c_str(), (work + "/link").c_str()), 0);
	} else if (change == "append") {
		writer.emplace(file, Write::append, "more\r\n", geteuid());
		EXPECT_TRUE(held_by_lease(file, run_deadline_ms))
		    << "the writer was never held by a lease";
	}
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	if (writer) {
		EXPECT_TRUE(writer->end());
	}
	std::vector<std::string> names = {"notes.txt"};
	if (change == "link")
		names.insert(names.begin(), "link");
	EXPECT_EQ(names_in(work), names);
	if (!row.refused) {
		EXPECT_OUTCOME(o, "", "", 0);
		EXPECT_BYTES(here("notes.txt"), unix_text);
		return;
	}
	const std::string why = change == "append"
				    ? opened_meanwhile
				    : "changed while it was converted";
	EXPECT_OUTCOME(o, "", "lnfix-inplace: notes.txt: " + why + "\n",
		       row.interrupted ? 128 + SIGINT : 1);
	EXPECT_BYTES(here("notes.txt"),
		     change == "append" ? dos + "more\r\n" : dos);
	const struct stat sb = look("work/notes.txt");
	if (change == "chmod") {
		EXPECT_EQ(Mode{sb.st_mode & 07777}, Mode{0600});
	} else if (change == "link") {
		EXPECT_EQ(look("work/link").st_ino, sb.st_ino)
		    << "the link split from the file";
	} else if (change == "split") {
		EXPECT_NE(attribute_names(file).find("user.b"),
			  std::string::npos)
		    << "user.b was lost";
		char value[16] = {};
		EXPECT_EQ(getxattr(file.c_str(), "user.a", value, sizeof value),
			  1);
	} else if (change == "acl" || change == "xattr") {
		const char *const name =
		    change == "acl" ? "system.posix_acl_access" : "user.note";
		EXPECT_NE(attribute_names(file).find(name), std::string::npos)
		    << name << " was lost";
	}
}

INSTANTIATE_TEST_SUITE_P(InPlace, ChangedAtTheSwap,
			 testing::ValuesIn(at_the_swap), RowName());

// Where the file system can neither swap two names nor link a file (its
// swap fails with EINVAL, its link with EPERM), the file is refused rather
// than risk a writer's bytes, and left as it was.
TEST_F(InPlaceTraced, AFileSystemWithoutSwapsOrLinksRefusesTheFile)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Seen seen = trace({"-d", "notes.txt"});
	const Found swap = find(seen, {names_temporary, "rename", 1});
	ASSERT_FALSE(swap.call.name.empty());
	// The errors by which a link says the file system makes none.
	for (const char *error :
	     {"EPERM", "EMLINK", "EOPNOTSUPP", "ENOSYS", "EXDEV"}) {
		SCOPED_TRACE(error);
		put_here("notes.txt", dos);
		const Outcome o = run(traced(
		    {"-d", "notes.txt"},
		    {"-e",
		     "inject=" + swap.call.name +
			 ":error=EINVAL:when=" + std::to_string(swap.when),
		     "-e", std::string("inject=linkat:error=") + error}));
		EXPECT_OUTCOME(o, "",
			       "lnfix-inplace: notes.txt: can be replaced here "
			       "only at the risk of a writer's bytes: its file "
			       "system neither swaps names nor links files\n",
			       1);
		EXPECT_BYTES(here("notes.txt"), dos);
		EXPECT_EQ(names_in(work),
			  std::vector<std::string>{"notes.txt"});
	}
	// Any other error of the link is a failure, named as such.
	put_here("notes.txt", dos);
	EXPECT_OUTCOME(
	    run(traced({"-d", "notes.txt"},
		       no_swap_and(swap, "inject=linkat:error=EIO"))),
	    "", diagnostic("lnfix-inplace", "notes.txt", "EIO"), 1);
	EXPECT_BYTES(here("notes.txt"), dos);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

struct NoSwapStep {
	const char *name;
	const char *inject; // strace's injection besides, or ""
	const char *change; // done meanwhile: "replace", "chmod" or ""
	const char *said;   // the diagnostic after the file's name, or ""
	const char *error;  // its error, or nullptr
	bool converted;     // the new file holds the name
	bool aside_left;    // the old file's second name is left, named
};

// clang-format off
const NoSwapStep no_swap_steps[] = {
	// name                   inject                                change     said                                             error    converted aside_left
	{"replaced_meanwhile",    "",                                   "replace", ": replaced by another file as it was converted", nullptr, false,    false},
	{"rename_fails",          "inject=renameat:error=EIO:when=1",   "",        "",                                               "EIO",   false,    false},
	{"aside_not_removed",     "inject=unlinkat:error=EIO:when=1",   "",        "",                                               "EIO",   true,     true},
	{"old_file_not_put_back", "inject=renameat:error=EIO:when=2",   "chmod",   ": its old file cannot be put back, and is ",    "EIO",   true,     true},
};
// clang-format on

class NoSwapSteps : public InPlaceTraced,
		    public testing::WithParamInterface<NoSwapStep> {};

// Where there is no swap, each step of the rename with the old file aside
// that fails names the file, and leaves nothing behind but what it names:
// the old file's second name is removed, or, where it must stay, named.
// Held as the swap fails, another process replaces the file, or changes
// its mode, so that the old file must have its name back.
TEST_P(NoSwapSteps, NameTheFileAndLeaveNothingUnnamed)
{
	const NoSwapStep &row = GetParam();
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Found swap =
	    find(trace({"-d", "notes.txt"}), {names_temporary, "rename", 1});
	ASSERT_FALSE(swap.call.name.empty());
	put_here("notes.txt", dos);
	std::vector<std::string> more;
	if (*row.inject != '\0')
		more = {"-e", row.inject};
	Child child;
	const int tracee = start_held_by(
	    {"-d", "notes.txt"},
	    "inject=" + swap.call.name + ":error=EINVAL:signal=SIGSTOP:when=" +
		std::to_string(swap.when),
	    &child, more);
	ASSERT_GT(tracee, 0) << "the program was never held";
	const std::string file = work + "/notes.txt";
	const std::string change = row.change;
	if (change == "replace") {
		ASSERT_EQ(rename(file.c_str(), (work + "/moved").c_str()), 0);
		put_here("notes.txt", "other\r\n");
	} else if (change == "chmod") {
		ASSERT_EQ(chmod(file.c_str(), 0600), 0);
	}
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	std::string aside;
	for (const std::string &name : names_in(work))
		if (name.starts_with(".lnfix-"))
			aside = name;
	std::vector<std::string> names = {"notes.txt"};
	if (change == "replace")
		names.insert(names.begin(), "moved");
	if (row.aside_left) {
		ASSERT_FALSE(aside.empty()) << "no second name left";
		names.insert(names.begin(), aside);
	}
	// A second name that could not be removed is named itself; one that
	// could not be put back, after the file's.
	const std::string named = row.aside_left && *row.said == '\0'
				      ? aside
				      : "notes.txt" + std::string(row.said) +
					    (row.aside_left ? aside : "");
	if (row.error != nullptr)
		EXPECT_OUTCOME(
		    o, "", diagnostic("lnfix-inplace", named, row.error), 1);
	else
		EXPECT_OUTCOME(o, "", "lnfix-inplace: " + named + "\n", 1);
	EXPECT_EQ(names_in(work), names);
	if (change == "replace") {
		EXPECT_BYTES(here("notes.txt"), "other\r\n");
		EXPECT_BYTES(here("moved"), dos);
	} else {
		EXPECT_BYTES(here("notes.txt"),
			     row.converted ? unix_text : dos);
	}
	if (change == "chmod")
		EXPECT_BYTES(here(aside), dos);
}

INSTANTIATE_TEST_SUITE_P(InPlace, NoSwapSteps, testing::ValuesIn(no_swap_steps),
			 RowName());

// A FUSE file system (bindfs) that shows `source` at `at`, which cannot
// swap two names; unmounted when it goes.
class Bindfs {
public:
	Bindfs(const std::string &source, const std::string &at) : at_(at)
	{
		const std::string bindfs = find_in_path("bindfs");
		if (bindfs.empty()) {
			why_ = "bindfs is not installed";
			return;
		}
		const Outcome o = run(Spawn{.argv0 = "bindfs",
					    .args = {source, at},
					    .program = bindfs});
		mounted_ = o.status == 0;
		if (!mounted_)
			why_ = "no FUSE file system here: " + o.err;
	}
	~Bindfs()
	{
		if (!mounted_)
			return;
		const std::string fusermount = find_in_path("fusermount");
		if (fusermount.empty() || run(Spawn{.argv0 = "fusermount",
						    .args = {"-u", at_},
						    .program = fusermount})
						  .status != 0)
			(void)run(Spawn{.argv0 = "umount",
					.args = {"-l", at_},
					.program = find_in_path("umount")});
	}
	Bindfs(const Bindfs &) = delete;
	Bindfs &operator=(const Bindfs &) = delete;
	// Why it could not be mounted, or "".
	const std::string &why() const
	{
		return why_;
	}

private:
	std::string at_;
	std::string why_;
	bool mounted_ = false;
};

// On a file system that cannot swap two names (FUSE, where the swap fails
// with EINVAL), a file is converted all the same; and a writer that opens
// it just as the new file is renamed over it loses no byte: the old file,
// kept under a second name, is put back with them.
TEST_F(InPlaceTraced, AWriterOnAFileSystemWithoutSwapsLosesNoByte)
{
	REQUIRE_STRACE();
	ASSERT_EQ(mkdir(path("under").c_str(), 0755), 0);
	const Bindfs fuse(path("under"), work);
	if (!fuse.why().empty())
		GTEST_SKIP() << fuse.why();
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	put_here("notes.txt", dos);
	const Found swap =
	    find(trace({"-d", "notes.txt"}), {names_temporary, "rename", 1});
	EXPECT_BYTES(here("notes.txt"), unix_text);
	ASSERT_NE(swap.call.line.find("RENAME_EXCHANGE"), std::string::npos)
	    << swap.call.line;
	if (swap.call.result == 0)
		GTEST_SKIP() << "this FUSE file system swaps names";
	put_here("notes.txt", dos);
	Child child;
	const int tracee = start_held({"-d", "notes.txt"}, swap, &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	Writer writer(work + "/notes.txt", Write::append, "more\r\n",
		      geteuid());
	EXPECT_TRUE(held_by_lease(work + "/notes.txt", run_deadline_ms))
	    << "the writer was never held by a lease";
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	EXPECT_TRUE(writer.end());
	EXPECT_OUTCOME(o, "",
		       std::string("lnfix-inplace: notes.txt: ") +
			   opened_meanwhile + "\n",
		       1);
	// What the file system under the mount holds, which FUSE may show a
	// moment late.
	EXPECT_BYTES(file_contents(path("under/notes.txt")), dos + "more\r\n");
	EXPECT_EQ(names_in(path("under")),
		  std::vector<std::string>{"notes.txt"});
}

// Where there is no swap, a writer that comes once the old file has its
// second name waits in its open until the old file has its name back: the
// lease is let go only after that rename, so that a file system that opens
// its files by name (FUSE) opens the old file for the writer.
TEST_F(InPlaceTraced, AWriterAtTheRenameWaitsUntilTheOldFileIsBack)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Found swap =
	    find(trace({"-d", "notes.txt"}), {names_temporary, "rename", 1});
	ASSERT_FALSE(swap.call.name.empty());
	put_here("notes.txt", dos);
	Child child;
	const int tracee = start_held_by(
	    {"-d", "notes.txt"}, "inject=linkat:signal=SIGSTOP:when=1", &child,
	    {"-e", "inject=" + swap.call.name +
		       ":error=EINVAL:when=" + std::to_string(swap.when)});
	ASSERT_GT(tracee, 0) << "the program was never held";
	const std::string file = work + "/notes.txt";
	Writer writer(file, Write::append, "more\r\n", geteuid());
	EXPECT_TRUE(held_by_lease(file, run_deadline_ms))
	    << "the writer was never held by a lease";
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	EXPECT_TRUE(writer.end());
	EXPECT_OUTCOME(o, "",
		       std::string("lnfix-inplace: notes.txt: ") +
			   opened_meanwhile + "\n",
		       1);
	EXPECT_BYTES(here("notes.txt"), dos + "more\r\n");
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
	// The lease let go after the last rename, the old file's return.
	size_t last_rename = 0;
	size_t let_go = 0;
	const std::vector<Call> calls = parse_trace(read_file("strace.log"));
	for (size_t i = 0; i < calls.size(); i++) {
		if (calls[i].name.starts_with("rename"))
			last_rename = i;
		if (let_go == 0 && calls[i].name.starts_with("fcntl") &&
		    calls[i].line.find("F_SETLEASE, F_UNLCK") !=
			std::string::npos)
			let_go = i;
	}
	EXPECT_GT(let_go, last_rename)
	    << "the lease was let go before the old file had its name back";
}

// The old file's second name, where there is no swap, is drawn again
// where the first one drawn is taken.
TEST_F(InPlaceTraced, ASecondNameTakenIsDrawnAgain)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Found swap =
	    find(trace({"-d", "notes.txt"}), {names_temporary, "rename", 1});
	ASSERT_FALSE(swap.call.name.empty());
	put_here("notes.txt", dos);
	EXPECT_OUTCOME(
	    run(traced({"-d", "notes.txt"},
		       no_swap_and(swap, "inject=linkat:error=EEXIST:when=1"))),
	    "", "", 0);
	EXPECT_BYTES(here("notes.txt"), unix_text);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
	size_t links = 0;
	for (const Call &c : parse_trace(read_file("strace.log")))
		links += c.name == "linkat" ? 1U : 0U;
	EXPECT_EQ(links, 2U) << "one name taken, one made";
	// A hundred drawn, all taken: the file is named, and left.
	put_here("notes.txt", dos);
	EXPECT_OUTCOME(
	    run(traced(
		{"-d", "notes.txt"},
		no_swap_and(swap, "inject=linkat:error=EEXIST:when=1..100"))),
	    "", diagnostic("lnfix-inplace", "notes.txt", "EEXIST"), 1);
	EXPECT_BYTES(here("notes.txt"), dos);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

// The lease is taken only on a file to be converted: one that needs no
// change, or is binary, is looked at and let be without one.
TEST_F(InPlaceTraced, OnlyAFileToBeConvertedTakesALease)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	put_here("dos.txt", dos);
	put_here("unix.txt", unix_text);
	put_here("bin.txt", std::string("a\0b\r\n", 5));
	EXPECT_OUTCOME(
	    run(traced({"-d", "unix.txt", "bin.txt", "dos.txt"}, {})), "", "",
	    0);
	std::vector<std::string> leased;
	for (const Call &c : parse_trace(read_file("strace.log")))
		if (c.name.starts_with("fcntl") &&
		    c.line.find("F_SETLEASE, F_RDLCK") != std::string::npos)
			leased.push_back(c.line);
	// dos.txt's alone, which is only asked of once the two files have
	// swapped names.
	EXPECT_EQ(leased.size(), 1U) << testing::PrintToString(leased);
	EXPECT_BYTES(here("dos.txt"), unix_text);
}

// A writer that rewrites the file between the look and the lease, when no
// lease holds it yet, is seen once the lease is taken: the file is not as
// the look read it, and is refused with the writer's bytes in it.
TEST_F(InPlaceTraced, AWriteBetweenTheLookAndTheLeaseIsSeen)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Found look =
	    find(trace({"-d", "notes.txt"}), {on_file, "pread64", 1});
	ASSERT_FALSE(look.call.name.empty());
	put_here("notes.txt", dos);
	Child child;
	const int tracee = start_held({"-d", "notes.txt"}, look, &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	Writer writer(work + "/notes.txt", Write::rewrite, "x\r\ny\r\n",
		      geteuid());
	EXPECT_TRUE(writer.wrote(run_deadline_ms));
	EXPECT_TRUE(writer.end());
	kill(tracee, SIGCONT);
	EXPECT_OUTCOME(finish(child, ""), "",
		       "lnfix-inplace: notes.txt: changed while it was "
		       "converted\n",
		       1);
	EXPECT_BYTES(here("notes.txt"), "x\r\ny\r\n");
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

// A run on notes.txt, in DOS text, held as it takes its lease on the file
// (the first fcntl on it of the run `seen`), and a writer that appends to
// the file meanwhile, held by that lease.
class WriterAtTheLease : public InPlaceTraced {
protected:
	void SetUp() override
	{
		InPlaceTraced::SetUp();
		if (const std::string why = leases_unusable(work); !why.empty())
			GTEST_SKIP() << why;
		REQUIRE_STRACE();
		put_here("notes.txt", dos);
	}
	// The program's pid once both are held, or 0; strace's `more`
	// options besides.
	int start(const std::vector<std::string> &args, const Seen &seen,
		  std::vector<std::string> more = {})
	{
		const Found lease = find(seen, {on_file, "fcntl", 1});
		if (lease.call.line.find("F_SETLEASE, F_RDLCK") ==
		    std::string::npos) {
			ADD_FAILURE() << "no lease: " << lease.call.line;
			return 0;
		}
		put_here("notes.txt", dos);
		const int tracee =
		    start_held(args, lease, &child, std::move(more));
		if (tracee <= 0) {
			ADD_FAILURE() << "the program was never held at its "
					 "lease";
			return 0;
		}
		writer.emplace(work + "/notes.txt", Write::append, "more\r\n",
			       geteuid());
		EXPECT_TRUE(held_by_lease(work + "/notes.txt", run_deadline_ms))
		    << "the writer was never held by the lease";
		return tracee;
	}
	Child child;
	std::optional<Writer> writer;
};

// A writer that opens the file as its lease is taken, while the program is
// held at that call, is let go as soon as the program goes on, not once it
// is done with the file: it writes while the program is held again, at the
// temporary file's creation.  The file is refused with the writer's
// bytes.
TEST_F(WriterAtTheLease, IsLetGoAtOnceAsTheLeaseIsTaken)
{
	const std::vector<std::string> args = {"-d", "notes.txt"};
	const Seen seen = trace(args);
	const Found made = find(seen, {creates_temporary, "openat", 1});
	const int tracee =
	    start(args, seen, {"-e", signal_at(made, "SIGSTOP")});
	ASSERT_GT(tracee, 0);
	kill(tracee, SIGCONT);
	EXPECT_TRUE(writer->wrote(run_deadline_ms))
	    << "the writer waited for the program";
	EXPECT_TRUE(wait_until([&] { return stops(path("strace.log")) > 1; },
			       run_deadline_ms))
	    << "the program was never held at the temporary file";
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	EXPECT_TRUE(writer->end());
	EXPECT_OUTCOME(o, "",
		       std::string("lnfix-inplace: notes.txt: ") +
			   opened_meanwhile + "\n",
		       1);
	EXPECT_BYTES(here("notes.txt"), dos + "more\r\n");
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

// -n takes a lease to see a writer and lets it go at once: a writer that
// opens the file meanwhile, while the program is held at that lease,
// sends SIGIO, which ends no run.
TEST_F(WriterAtTheLease, EndsNoCheckOfARun)
{
	const std::vector<std::string> args = {"-n", "-d", "notes.txt"};
	EXPECT_OUTCOME(run(traced(args, {})), "notes.txt\n", "", 1);
	const int tracee =
	    start(args, seen_in(parse_trace(read_file("strace.log"))));
	ASSERT_GT(tracee, 0);
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	EXPECT_TRUE(writer->end());
	EXPECT_OUTCOME(o, "notes.txt\n", "", 1);
	EXPECT_BYTES(here("notes.txt"), dos + "more\r\n");
}

// A file that can have no lease (its file system refuses it), after one
// that had its own, is converted as such a file is: the lease let go with
// the file before it is not taken for its own.  The first is larger than a
// read, put in place alone, so that the second takes its place.
TEST_F(InPlaceTraced, AFileWithoutALeaseAfterOneWithIsConverted)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	std::string large;
	while (large.size() < 70000)
		large += dos;
	put_here("a.txt", large);
	put_here("b.txt", dos);
	const Seen seen = trace({"-d", "a.txt", "b.txt"});
	std::vector<size_t> leases;
	for (size_t i = 0; i < seen.calls.size(); i++)
		if (seen.calls[i].line.find("F_SETLEASE, F_RDLCK") !=
		    std::string::npos)
			leases.push_back(i);
	ASSERT_EQ(leases.size(), 2U);
	put_here("a.txt", large);
	put_here("b.txt", dos);
	EXPECT_OUTCOME(run(traced({"-d", "a.txt", "b.txt"},
				  {"-e", inject(call_at(seen.calls, leases[1]),
						"EINVAL")})),
		       "", "", 0);
	EXPECT_BYTES(here("b.txt"), unix_text);
	EXPECT_EQ(names_in(work), (std::vector<std::string>{"a.txt", "b.txt"}));
}

} // namespace
