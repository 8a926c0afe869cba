// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace under strace: the order of its calls (the sync before the
// rename, nothing by a name that is not its directory's), each call that
// can fail failing, a signal after each step, a kill after every call, a
// file changed while it is converted, and another user changing the
// directory between the steps.  Which call to choose is read off a first
// traced run of the same command, never assumed.

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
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

TEST_F(InPlaceTraced, SyncsBeforeTheRenameAndSetsNothingByName)
{
	REQUIRE_STRACE();
	SKIP_WITHOUT_SYNCS(work, "fsync");
	put_here("notes.txt", dos, 04755);
	const Seen seen = trace({"-d", "notes.txt"});
	ASSERT_GE(seen.directory, 0) << "no directory opened";
	ASSERT_GE(seen.temporary, 0) << "no temporary file made";
	size_t last_write = 0, mode = 0, sync = 0, rename = 0, dir_sync = 0;
	size_t directory_opened = 0;
	for (size_t i = 0; i < seen.calls.size(); i++) {
		const Call &c = seen.calls[i];
		if (directory_opened == 0 &&
		    c.line.find("O_DIRECTORY") != std::string::npos)
			directory_opened = i;
		else if (is_kind(c.name, "write") && c.fd == seen.temporary)
			last_write = i;
		else if (c.name == "fchmod" && c.fd == seen.temporary &&
			 c.line.find("04755") != std::string::npos)
			mode = i;
		else if (c.name == "fsync" && c.fd == seen.temporary)
			sync = i;
		else if (c.name.starts_with("rename"))
			rename = i;
		else if (c.name == "fsync" && c.fd == seen.directory)
			dir_sync = i;
		// Once the directory is open, every name is looked up in it,
		// and every other call on a file is on a descriptor.
		if (directory_opened != 0 && i > directory_opened &&
		    takes_a_name(c.name) && c.fd != seen.directory &&
		    c.line.find("AT_EMPTY_PATH") == std::string::npos)
			ADD_CASE_FAILURE("a call by a name outside the "
					 "directory's descriptor: " +
					 c.line);
	}
	EXPECT_NE(last_write, 0U) << "no write to the temporary file";
	EXPECT_NE(mode, 0U) << "no fchmod(temporary, 04755)";
	EXPECT_NE(sync, 0U) << "no fsync of the temporary file";
	EXPECT_NE(rename, 0U) << "no rename";
	EXPECT_NE(dir_sync, 0U) << "no fsync of the directory";
	EXPECT_LT(last_write, mode) << "the mode is set after the last write";
	EXPECT_LT(mode, sync) << "the mode is synced with the data";
	EXPECT_LT(sync, rename) << "the data is synced before the rename";
	EXPECT_LT(rename, dir_sync) << "the directory is synced after it";
	EXPECT_BYTES(here("notes.txt"), unix_text);
}

// Each directory is synced after the last of its renames, before the run
// moves on to another (whose descriptor may take the same number) and at
// the end, so that every new name outlasts a crash, whichever directory a
// run comes back to.
// Every rename is followed by a sync of its directory before that
// directory's descriptor is closed or the run ends.
void expect_each_rename_synced(const Seen &seen)
{
	for (size_t i = 0; i < seen.calls.size(); i++) {
		const Call &rename = seen.calls[i];
		if (!rename.name.starts_with("rename"))
			continue;
		bool synced = false;
		for (size_t j = i + 1; j < seen.calls.size() && !synced; j++) {
			const Call &c = seen.calls[j];
			if (c.fd != rename.fd)
				continue;
			if (c.name == "fsync")
				synced = true;
			else if (c.name == "close")
				break;
		}
		if (!synced)
			ADD_CASE_FAILURE("no fsync of the directory after " +
					 rename.line +
					 " before it was closed "
					 "or the run ended");
	}
}

// A file of many MiB is handed to the disk as it is written, a few MiB at a
// time and each part once, so that the sync before its rename has little
// left to wait for; a small one in its batch is not.
TEST_F(InPlaceTraced, ALargeFileIsWrittenBackAsItIsWritten)
{
	REQUIRE_STRACE();
	SKIP_WITHOUT_SYNCS(work, "fsync");
	std::string large, converted;
	while (large.size() < (14U << 20)) {
		large += "a line of a large file\r\n";
		converted += "a line of a large file\n";
	}
	put_here("large.txt", large);
	put_here("small.txt", dos);
	EXPECT_OUTCOME(run(traced({"-d", "large.txt", "small.txt"}, {"-f"})),
		       "", "", 0);
	const std::vector<Call> calls =
	    parse_threads_trace(read_file("strace.log"));
	// The large file's temporary file is the one made first.
	const Found made =
	    find(seen_in(calls), {creates_temporary, "openat", 1});
	const long temporary = made.call.result;
	long long next = 0;
	size_t asked = 0;
	bool synced = false;
	for (const Call &c : calls) {
		if (c.name == "fsync" && c.fd == temporary)
			synced = true;
		if (c.name != "sync_file_range")
			continue;
		long long offset = -1, length = -1;
		EXPECT_EQ(sscanf(c.line.c_str(),
				 "sync_file_range(%*d, %lld, %lld", &offset,
				 &length),
			  2)
		    << c.line;
		EXPECT_EQ(c.fd, temporary) << c.line;
		EXPECT_EQ(offset, next)
		    << "not where the last ended: " << c.line;
		EXPECT_GE(length, 4LL << 20) << c.line;
		EXPECT_NE(c.line.find("SYNC_FILE_RANGE_WRITE"),
			  std::string::npos)
		    << c.line;
		EXPECT_FALSE(synced) << "after the sync: " << c.line;
		next = offset + length;
		asked++;
	}
	// All but what the last few MiB and a buffer hold.
	EXPECT_GE(next, static_cast<long long>(large.size() - (5U << 20)));
	EXPECT_LE(next, static_cast<long long>(large.size()));
	EXPECT_NE(asked, 0U) << "nothing written back before the sync";
	EXPECT_TRUE(synced) << "no sync of the large file's temporary file";
	EXPECT_BYTES(here("large.txt"), converted);
	EXPECT_BYTES(here("small.txt"), unix_text);
}

TEST_F(InPlaceTraced, EachDirectoryIsSyncedAfterItsRenames)
{
	REQUIRE_STRACE();
	for (const char *d : {"a", "b", "c"})
		ASSERT_EQ(mkdir((work + "/" + d).c_str(), 0755), 0);
	for (const char *f : {"a/f", "a/g", "b/h", "a/i"})
		put_here(f, dos);
	put_here("c/unix", unix_text);
	// A directory left is synced with the next directory's files, by
	// whichever thread takes it.
	EXPECT_OUTCOME(
	    run(traced({"-d", "a/f", "a/g", "c/unix", "b/h", "a/i", "c/unix"},
		       {"-f"})),
	    "", "", 0);
	const Seen seen = seen_in(parse_threads_trace(read_file("strace.log")));
	// Each time it is opened, the directory c takes no rename, and no sync.
	for (size_t i = 0; i < seen.calls.size(); i++) {
		const Call &open = seen.calls[i];
		if (open.line.find("\"c\", ") == std::string::npos ||
		    open.line.find("O_DIRECTORY") == std::string::npos)
			continue;
		for (size_t j = i + 1; j < seen.calls.size(); j++) {
			const Call &c = seen.calls[j];
			if (c.fd != open.result)
				continue;
			if (c.name == "close")
				break;
			if (c.name == "fsync")
				ADD_CASE_FAILURE("a sync of a directory that "
						 "took no rename: " +
						 c.line);
		}
	}
	size_t renames = 0;
	for (const Call &c : seen.calls)
		renames += c.name.starts_with("rename") ? 1U : 0U;
	EXPECT_EQ(renames, 4U);
	expect_each_rename_synced(seen);
	for (const char *f : {"a/f", "a/g", "b/h", "a/i"})
		EXPECT_BYTES(here(f), unix_text);
}

// A directory left for the next one, whose sync goes with the next files'
// and fails, is named, and the run fails; the files of both are converted.
// So too in a walk.  (strace fails the calls on the directory t/a alone.)
// Under a limit of 22 open files no directory is kept for a batch, and
// t/a's file is put in place as the run leaves it; under the test's own,
// t/a is kept for the batch, and synced as the run ends.
TEST_F(InPlaceTraced, ADirectoryLeftWhoseSyncFailsIsNamed)
{
	REQUIRE_STRACE();
	for (const char *d : {"t", "t/a", "t/b"})
		ASSERT_EQ(mkdir((work + "/" + d).c_str(), 0755), 0);
	const std::vector<std::string> fail = {"-f", "-P", work + "/t/a", "-e",
					       "inject=fsync:error=EIO"};
	for (const int limit : {22, -1})
		for (const auto &args :
		     {std::vector<std::string>{"-d", "t/a/f", "t/b/g"},
		      std::vector<std::string>{"-dR", "t"}}) {
			SCOPED_TRACE(args[1] + " under " +
				     std::to_string(limit));
			for (const char *f : {"t/a/f", "t/b/g"})
				put_here(f, dos);
			Spawn r = traced(args, fail);
			r.open_files = limit;
			EXPECT_OUTCOME(
			    run(r), "",
			    diagnostic("lnfix-inplace", "t/a", "EIO"), 1);
			for (const char *f : {"t/a/f", "t/b/g"})
				EXPECT_BYTES(here(f), unix_text);
		}
}

// So too in a walk: a directory whose file was renamed before the walk
// went down into one below it, which took no rename, is synced.
TEST_F(InPlaceTraced, EachWalkedDirectoryIsSyncedAfterItsRenames)
{
	REQUIRE_STRACE();
	for (const char *d : {"t", "t/s"})
		ASSERT_EQ(mkdir((work + "/" + d).c_str(), 0755), 0);
	put_here("t/a", dos);
	put_here("t/s/b", unix_text);
	const Seen seen = trace({"-dR", "t"});
	expect_each_rename_synced(seen);
	EXPECT_BYTES(here("t/a"), unix_text);
}

// However the new file took the old one's name (by a swap; by a rename
// while the old file keeps a second name, where the file system cannot
// swap; by a plain rename, where it gives no lease), the directory is
// synced after its last rename, so that the new name outlives a crash; so
// too a directory that is descriptor 0.
struct SyncedRenames {
	const char *name;
	bool no_swap;  // the swap fails with EINVAL
	bool no_lease; // the lease fails with EINVAL
	bool close_stdin;
};

// clang-format off
const SyncedRenames synced_renames[] = {
	// name                  no_swap  no_lease  close_stdin
	{"by_a_swap",            false,   false,    false},
	{"old_file_aside",       true,    false,    false},
	{"without_a_lease",      false,   true,     false},
	{"directory_is_stdin",   false,   false,    true},
};
// clang-format on

class DirectorySync : public InPlaceTraced,
		      public testing::WithParamInterface<SyncedRenames> {};

TEST_P(DirectorySync, FollowsTheLastRename)
{
	REQUIRE_STRACE();
	const SyncedRenames &row = GetParam();
	put_here("a.txt", dos);
	std::vector<std::string> options = {"-e", "trace=all"};
	if (row.no_lease) {
		const Found lease =
		    find(trace({"-d", "a.txt"}), {on_file, "fcntl", 1});
		ASSERT_NE(lease.call.line.find("F_SETLEASE"),
			  std::string::npos);
		put_here("a.txt", dos);
		options.insert(options.end(), {"-e", inject(lease, "EINVAL")});
	}
	if (row.no_swap)
		options.insert(options.end(),
			       {"-e", "inject=renameat2:error=EINVAL"});
	Spawn r = traced({"-d", "a.txt"}, options);
	r.close_stdin = row.close_stdin;
	EXPECT_OUTCOME(run(r), "", "", 0);
	EXPECT_BYTES(here("a.txt"), unix_text);
	const Seen seen = seen_in(parse_trace(read_file("strace.log")));
	if (row.close_stdin) {
		EXPECT_EQ(seen.directory, 0);
	}
	size_t last_rename = 0;
	size_t synced = 0;
	for (size_t i = 0; i < seen.calls.size(); i++) {
		const Call &c = seen.calls[i];
		if (c.name.rfind("rename", 0) == 0 && c.result == 0)
			last_rename = i + 1;
		if ((c.name == "fsync" || c.name == "fdatasync") &&
		    c.fd == seen.directory && c.result == 0)
			synced = i + 1;
	}
	ASSERT_GT(last_rename, 0U) << "no rename";
	EXPECT_GT(synced, last_rename)
	    << "the directory, descriptor " << seen.directory
	    << ", is not synced after its rename";
}

INSTANTIATE_TEST_SUITE_P(InPlace, DirectorySync,
			 testing::ValuesIn(synced_renames), RowName());

// The files named in one directory are looked for in the one descriptor of
// it, whatever number it has: the first the program opens, when it starts
// without its standard streams.
TEST_F(InPlaceTraced, OneDirectoryIsOpenedOnceForItsFiles)
{
	REQUIRE_STRACE();
	for (const char *f : {"a.txt", "b.txt", "c.txt"})
		put_here(f, dos);
	for (const bool closed : {false, true}) {
		Spawn r = traced({"-d", "a.txt", "b.txt", "c.txt"}, {});
		r.close_stdin = closed;
		r.close_stdout = closed;
		EXPECT_OUTCOME(run(r), "", "", 0);
		size_t opened = 0;
		int fd = -1;
		for (const Call &c : parse_trace(read_file("strace.log")))
			if (c.line.find("O_DIRECTORY") != std::string::npos) {
				opened++;
				fd = static_cast<int>(c.result);
			}
		EXPECT_EQ(opened, 1U)
		    << "directories opened, standard streams "
		    << (closed ? "closed" : "open") << ", the first as " << fd;
		for (const char *f : {"a.txt", "b.txt", "c.txt"}) {
			EXPECT_BYTES(here(f), unix_text);
			put_here(f, dos);
		}
	}
}

// A file too large to be read whole, and the program held at the first
// write to its temporary file, which `temporary` then names: the pid of
// the program, or 0.
class HeldAtItsWrite : public InPlaceTraced {
protected:
	int hold(Child *child, std::string *temporary)
	{
		std::string big;
		for (int line = 0; line < 25000; line++)
			big += "ab\r\n";
		put_here("notes.txt", big, 0644);
		const Seen seen = trace({"-d", "notes.txt"});
		const Found made = find(seen, {creates_temporary, "openat", 1});
		EXPECT_NE(made.call.line.find(", 0600)"), std::string::npos)
		    << made.call.line;
		put_here("notes.txt", big, 0644);
		const int tracee =
		    start_held({"-d", "notes.txt"},
			       find(seen, {on_temporary, "write", 1}), child);
		for (const std::string &name : names_in(work))
			if (name.starts_with(".lnfix-"))
				*temporary = work + "/" + name;
		return tracee;
	}
	void go_on(int tracee, Child &child) const
	{
		kill(tracee, SIGCONT);
		EXPECT_OUTCOME(finish(child, ""), "", "", 0);
		EXPECT_EQ(Mode{look("work/notes.txt").st_mode & 07777},
			  Mode{0644});
	}
};

// While it is written, the temporary file is the user's alone: made 0600,
// the user's own; the original's mode comes after the last write.
TEST_F(HeldAtItsWrite, TheTemporaryFileIsTheUsersAlone)
{
	REQUIRE_STRACE();
	Child child;
	std::string temporary;
	const int tracee = hold(&child, &temporary);
	ASSERT_GT(tracee, 0) << "the program was never held at its write";
	struct stat sb {};
	EXPECT_EQ(lstat(temporary.c_str(), &sb), 0) << "no temporary file";
	EXPECT_EQ(Mode{sb.st_mode & 07777}, Mode{0600})
	    << "the temporary file's mode";
	EXPECT_EQ(sb.st_uid, geteuid()) << "the temporary file's owner";
	go_on(tracee, child);
}

// Nor can another user read it then.
TEST_F(HeldAtItsWrite, AnotherUserCannotReadTheTemporaryFile)
{
	REQUIRE_STRACE();
	if (const std::string why = nobody_unusable(); !why.empty())
		GTEST_SKIP() << why;
	Child child;
	std::string temporary;
	const int tracee = hold(&child, &temporary);
	ASSERT_GT(tracee, 0) << "the program was never held at its write";
	Spawn cat{.argv0 = "setpriv",
		  .args = {"--reuid=65534", "--regid=65534", "--clear-groups",
			   "--", "/bin/cat", temporary},
		  .program = find_in_path("setpriv")};
	const Outcome o = run(cat);
	EXPECT_NE(o.status, 0) << "uid 65534 read the temporary file";
	EXPECT_BYTES(o.out, "");
	go_on(tracee, child);
}

// The calls of the program itself in a trace that began in setpriv: those
// after its last execve.
std::vector<Call> programs_own(const std::vector<Call> &calls)
{
	size_t from = 0;
	for (size_t i = 0; i < calls.size(); i++)
		if (calls[i].name == "execve")
			from = i + 1;
	return {calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()};
}

// A user converting files of their own gives the new files no owner: the
// new file is made with the user's own, which match.
TEST_F(InPlaceTraced, OnesOwnFilesAreGivenNoOwner)
{
	REQUIRE_STRACE();
	const bool as_other = nobody_unusable().empty();
	const uid_t owner = as_other ? nobody : geteuid();
	if (as_other) {
		ASSERT_EQ(chown(work.c_str(), nobody, nobody), 0);
	}
	for (const char *f : {"a.txt", "b.txt", "c.txt"})
		put("work/" + std::string(f), dos, 0644, owner, owner);
	Spawn r = inplace({"-d", "a.txt", "b.txt", "c.txt"},
			  as_other ? as_nobody : as_us);
	under_strace(r, {"-o", path("strace.log")});
	r.cwd = work;
	EXPECT_OUTCOME(run(r), "", "", 0);
	for (const Call &c : programs_own(parse_trace(read_file("strace.log"))))
		if (c.name.starts_with("fchown"))
			ADD_CASE_FAILURE("an owner given to one's own file: " +
					 c.line);
	for (const char *f : {"a.txt", "b.txt", "c.txt"})
		EXPECT_BYTES(here(f), unix_text);
}

// A group no user of the machine has, which the set-group-ID directory
// hands its new files.
constexpr gid_t strangers = 4242;

struct GroupsFile {
	const char *name;
	uid_t owner;
	gid_t group;
	mode_t mode;
};

// clang-format off
const GroupsFile groups_files[] = {
	// name                  owner   group   mode
	{"roots_own_file",       0,      0,      0640},
	{"roots_writable_file",  0,      0,      0660},
	{"another_users_file",   nobody, nobody, 0660},
};
// clang-format on

std::string octal(unsigned mode)
{
	char text[16];
	(void)snprintf(text, sizeof text, "%04o", mode);
	return text;
}

class SetGroupIdDirectory : public InPlaceTraced,
			    public testing::WithParamInterface<GroupsFile> {};

// Root converts a file in a set-group-ID directory of a group that the file
// does not trust.  Killed as any call returns, from the temporary file's
// creation to its rename, the run leaves no temporary file that the
// directory's group, or anyone else the original keeps out, may read or
// write: the new file is the original's owner's and group's before it is
// given any mode of theirs.
TEST_P(SetGroupIdDirectory, NeverOpensTheFileToItsGroup)
{
	REQUIRE_STRACE();
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: only root hands a directory to a "
				"group it is not in";
	const GroupsFile &file = GetParam();
	ASSERT_EQ(chown(work.c_str(), 0, strangers), 0);
	ASSERT_EQ(chmod(work.c_str(), 02775), 0);
	const std::string secret = "top secret\r\n";
	const auto fresh = [&] {
		for (const std::string &name : names_in(work))
			ASSERT_EQ(unlink((work + "/" + name).c_str()), 0);
		put("work/secret.txt", secret, file.mode, file.owner,
		    file.group);
	};
	fresh();
	const Seen seen = trace({"-d", "secret.txt"});
	ASSERT_EQ(look("work/secret.txt").st_gid, file.group);
	size_t made = 0, renamed = 0;
	for (size_t i = 0; i < seen.calls.size(); i++) {
		if (made == 0 && matches(seen, seen.calls[i],
					 {creates_temporary, "openat", 0}))
			made = i;
		if (seen.calls[i].name.starts_with("rename"))
			renamed = i;
	}
	ASSERT_GT(made, 0U) << "no temporary file made";
	ASSERT_GT(renamed, made) << "no rename";
	for (size_t i = made; i <= renamed; i++) {
		fresh();
		const Found call = call_at(seen.calls, i);
		const Outcome o = run(traced(
		    {"-d", "secret.txt"}, {"-e", signal_at(call, "SIGKILL")}));
		const std::string where = "killed after call " +
					  std::to_string(i) + ", " +
					  call.call.line + ": ";
		for (const std::string &name : names_in(work)) {
			struct stat sb {};
			ASSERT_EQ(lstat((work + "/" + name).c_str(), &sb), 0);
			const bool groups = sb.st_gid == file.group;
			const bool owners =
			    sb.st_uid == file.owner || sb.st_uid == 0;
			if ((!groups && (sb.st_mode & 070) != 0) || !owners ||
			    (sb.st_mode & 07 & ~file.mode) != 0)
				ADD_CASE_FAILURE(
				    where + name + " is " +
				    std::to_string(sb.st_uid) + ":" +
				    std::to_string(sb.st_gid) + " " +
				    octal(sb.st_mode & 07777));
		}
		if (o.status != 128 + SIGKILL && o.status != 0)
			ADD_CASE_FAILURE(where + "exit status " +
					 std::to_string(o.status));
	}
	fresh();
	EXPECT_OUTCOME(convert({"-d", "work/secret.txt"}), "", "", 0);
	const struct stat sb = look("work/secret.txt");
	EXPECT_EQ(sb.st_uid, file.owner);
	EXPECT_EQ(sb.st_gid, file.group);
	EXPECT_EQ(Mode{sb.st_mode & 07777}, Mode{file.mode});
	EXPECT_BYTES(here("secret.txt"), "top secret\n");
}

INSTANTIATE_TEST_SUITE_P(InPlace, SetGroupIdDirectory,
			 testing::ValuesIn(groups_files), RowName());

// A file system that says it gave the new file the original's group, and
// did not (strace makes the change succeed without making it), refuses the
// file rather than hand it to the directory's group.
TEST_F(InPlaceTraced, AGroupTheFileSystemDidNotGiveIsRefused)
{
	REQUIRE_STRACE();
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: only root hands a directory to a "
				"group it is not in";
	ASSERT_EQ(chown(work.c_str(), 0, strangers), 0);
	ASSERT_EQ(chmod(work.c_str(), 02775), 0);
	put("work/secret.txt", "top secret\r\n", 0640, 0, 0);
	EXPECT_OUTCOME(run(traced({"-d", "secret.txt"},
				  {"-e", "inject=fchown,fchown32:retval=0"})),
		       "",
		       "lnfix-inplace: secret.txt: owned by another user or "
		       "group, which a new file cannot keep\n",
		       1);
	EXPECT_BYTES(here("secret.txt"), "top secret\r\n");
	EXPECT_EQ(names_in(work), std::vector<std::string>{"secret.txt"});
	// Seen before the mode would open the new file to that group.
	for (const Call &c : parse_trace(read_file("strace.log")))
		EXPECT_FALSE(c.name.starts_with("fchmod")) << c.line;
}

// A file that needs no change is looked at by its name, opened, read and
// closed: what it is is asked of its descriptor only where it is to be
// converted.
TEST_F(InPlaceTraced, AFileThatNeedsNoChangeTakesFourCalls)
{
	REQUIRE_STRACE();
	ASSERT_EQ(mkdir((work + "/w").c_str(), 0755), 0);
	// Named, and in a walk, which looks at no entry whose kind its
	// directory told.
	const std::vector<std::string> runs[] = {
	    {"-d", "a_unix.txt", "b_dos.txt"}, {"-dR", "w"}};
	for (const std::vector<std::string> &args : runs) {
		SCOPED_TRACE(args.back());
		const std::string in = args.back() == "w" ? "w/" : "";
		put_here(in + "a_unix.txt", "a\nb\n");
		put_here(in + "b_dos.txt", dos);
		EXPECT_OUTCOME(run(traced(args, {})), "", "", 0);
		std::vector<std::string> on_unix;
		long fd = -1;
		for (const Call &c : parse_trace(read_file("strace.log"))) {
			if (c.name == "execve")
				continue;
			if (c.line.find("b_dos.txt\"") != std::string::npos)
				break;
			if (c.line.find("a_unix.txt\"") != std::string::npos) {
				on_unix.push_back(c.name);
				if (c.name.starts_with("open"))
					fd = c.result;
			} else if (fd >= 0 && c.fd == fd) {
				on_unix.push_back(c.name);
			}
		}
		ASSERT_EQ(on_unix.size(), 4U)
		    << testing::PrintToString(on_unix);
		EXPECT_TRUE(is_kind(on_unix[0], "fstat")) << on_unix[0];
		EXPECT_TRUE(on_unix[1].starts_with("open")) << on_unix[1];
		EXPECT_NE(on_unix[2].find("read"), std::string::npos)
		    << on_unix[2];
		EXPECT_EQ(on_unix[3], "close");
		EXPECT_BYTES(here(in + "b_dos.txt"), unix_text);
	}
}

// A large file's new file is written a buffer at a time, whatever makes
// its bytes: each swapped for another, or line ends made one by one from a
// run of CRs at its end.
TEST_F(InPlaceTraced, ALargeFileIsWrittenABufferAtATime)
{
	REQUIRE_STRACE();
	const struct {
		const char *conversion;
		std::string bytes;
	} files[] = {
	    {"-m", std::string(1 << 20, '\r')},
	    {"unix", "a" + std::string(1 << 20, '\r')},
	};
	for (const auto &f : files) {
		SCOPED_TRACE(f.conversion);
		put_here("big.txt", f.bytes);
		std::vector<std::string> args = {"-f", f.conversion, "big.txt"};
		if (f.conversion[0] != '-')
			args.insert(args.begin() + 1, "-t");
		EXPECT_OUTCOME(run(traced(args, {"-e", "trace=openat,write"})),
			       "", "", 0);
		long temporary = -1;
		size_t writes = 0;
		for (const Call &c : parse_trace(read_file("strace.log"))) {
			if (c.name == "openat" &&
			    c.line.find("\".lnfix-") != std::string::npos)
				temporary = c.result;
			else if (c.name == "write" && c.fd == temporary)
				writes++;
		}
		// 1 MiB, and a buffer holds 128 KiB.
		EXPECT_GT(writes, 0U);
		EXPECT_LE(writes, 9U);
	}
}

// A file put at the name once it was looked at, and so opened in its
// place, is looked at itself before it is converted: one of other hard
// links is refused as such, a new file of one name as not the file looked
// at; neither is changed.
TEST_F(InPlaceTraced, AFileThatTookTheNameAfterItsLookIsLookedAtAgain)
{
	REQUIRE_STRACE();
	for (const bool linked : {true, false}) {
		SCOPED_TRACE(linked ? "linked" : "of one name");
		put_here("notes.txt", dos);
		const Found hold =
		    find(trace({"-d", "notes.txt"}), {names_file, "fstat", 1});
		put_here("notes.txt", dos);
		Child child;
		const int tracee =
		    start_held({"-d", "notes.txt"}, hold, &child);
		ASSERT_GT(tracee, 0) << "the program was never held";
		const std::string name = work + "/notes.txt";
		ASSERT_EQ(rename(name.c_str(), (work + "/old").c_str()), 0);
		put_here("notes.txt", dos + dos);
		if (linked) {
			ASSERT_EQ(link(name.c_str(), (work + "/other").c_str()),
				  0);
		}
		kill(tracee, SIGCONT);
		EXPECT_OUTCOME(finish(child, ""), "",
			       std::string("lnfix-inplace: notes.txt: ") +
				   (linked ? "has other hard links"
					   : "changed while it was converted") +
				   "\n",
			       1);
		EXPECT_BYTES(here("notes.txt"), dos + dos);
		EXPECT_BYTES(here("old"), dos);
		(void)unlink((work + "/other").c_str());
		(void)unlink((work + "/old").c_str());
	}
}

// A mode that the file system takes without setting it is seen before the
// rename: the file is refused, not given another mode.
TEST_F(InPlaceTraced, AModeTheFileSystemDidNotSetIsRefused)
{
	REQUIRE_STRACE();
	put_here("notes.txt", dos, 0644);
	EXPECT_OUTCOME(
	    run(traced({"-d", "notes.txt"}, {"-e", "inject=fchmod:retval=0"})),
	    "", "lnfix-inplace: notes.txt: its mode cannot be kept\n", 1);
	EXPECT_BYTES(here("notes.txt"), dos);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

// A file capability, which a change of owner clears, is given to the new
// file after its owner and group, and so kept in a set-group-ID directory.
TEST_F(InPlaceTraced, ACapabilityIsKeptInASetGroupIdDirectory)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: only root sets a file capability";
	ASSERT_EQ(chown(work.c_str(), 0, strangers), 0);
	ASSERT_EQ(chmod(work.c_str(), 02775), 0);
	put("work/tool", "#!/bin/sh\r\n", 0755, 0, 0);
	// Version 2 of the attribute, effective: CAP_NET_BIND_SERVICE (10)
	// permitted, nothing inheritable.
	const unsigned char capability[20] = {0x01, 0x00, 0x00,
					      0x02, 0x00, 0x04};
	const std::string file = work + "/tool";
	if (setxattr(file.c_str(), "security.capability", capability,
		     sizeof capability, 0) != 0)
		GTEST_SKIP()
		    << "no file capabilities here: " << std::strerror(errno);
	EXPECT_OUTCOME(convert({"-d", "work/tool"}), "", "", 0);
	unsigned char kept[sizeof capability] = {};
	EXPECT_EQ(
	    getxattr(file.c_str(), "security.capability", kept, sizeof kept),
	    static_cast<ssize_t>(sizeof kept))
	    << "the capability was lost";
	EXPECT_EQ(std::memcmp(kept, capability, sizeof kept), 0);
	EXPECT_EQ(look("work/tool").st_gid, 0U);
	EXPECT_BYTES(here("tool"), "#!/bin/sh\n");
}

// Each temporary file of a run has a name of its own, and a name found
// taken is drawn again.
TEST_F(InPlaceTraced, EachTemporaryFileHasANewName)
{
	REQUIRE_STRACE();
	for (const char *f : {"a.txt", "b.txt", "c.txt"})
		put_here(f, dos);
	const Seen seen = trace({"-d", "a.txt", "b.txt", "c.txt"});
	std::vector<std::string> names;
	for (const Call &c : seen.calls)
		if (matches(seen, c, {creates_temporary, "openat", 0}))
			names.push_back(
			    c.line.substr(c.line.find("\".lnfix-"), 17));
	ASSERT_EQ(names.size(), 3U);
	EXPECT_NE(names[0], names[1]);
	EXPECT_NE(names[1], names[2]);
	EXPECT_NE(names[0], names[2]);

	put_here("a.txt", dos);
	const Found first =
	    find(trace({"-d", "a.txt"}), {creates_temporary, "openat", 1});
	put_here("a.txt", dos);
	const Outcome o =
	    run(traced({"-d", "a.txt"}, {"-e", inject(first, "EEXIST")}));
	EXPECT_OUTCOME(o, "", "", 0);
	EXPECT_BYTES(here("a.txt"), unix_text);
	std::vector<std::string> tried;
	for (const Call &c : parse_trace(read_file("strace.log")))
		if (c.line.find("\".lnfix-") != std::string::npos &&
		    c.line.find("O_CREAT") != std::string::npos)
			tried.push_back(
			    c.line.substr(c.line.find("\".lnfix-"), 17));
	ASSERT_EQ(tried.size(), 2U) << "one name taken, one made";
	EXPECT_NE(tried[0], tried[1]) << "the taken name drawn again";
	// A hundred names drawn, all taken: the file is named, and left.
	put_here("a.txt", dos);
	EXPECT_OUTCOME(run(traced({"-d", "a.txt"},
				  {"-e", "inject=" + first.call.name +
					     ":error=EEXIST:when=" +
					     std::to_string(first.when) + ".." +
					     std::to_string(first.when + 99)})),
		       "",
		       diagnostic("lnfix-inplace",
				  "a.txt: cannot create a file in .", "EEXIST"),
		       1);
	EXPECT_BYTES(here("a.txt"), dos);
	EXPECT_EQ(names_in(work),
		  (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// The four signals that remove the temporary file are blocked while it is
// made, so that a signal finds it there and known, or not yet made; and
// they are let through again once it is.
TEST_F(InPlaceTraced, TheSignalsAreBlockedWhileTheTemporaryIsMade)
{
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Seen seen = trace({"-d", "notes.txt"});
	const std::string blocked = "SIG_BLOCK, [HUP INT QUIT TERM]";
	size_t made = 0;
	for (size_t i = 0; i < seen.calls.size(); i++)
		if (matches(seen, seen.calls[i],
			    {creates_temporary, "openat", 0}))
			made = i;
	ASSERT_GT(made, 0U) << "no temporary file made";
	// The mask last set before the file is made, and the next one.
	std::string before = "none", after = "none";
	for (size_t i = made; i-- > 0;)
		if (seen.calls[i].name == "rt_sigprocmask") {
			before = seen.calls[i].line;
			break;
		}
	for (size_t i = made + 1; i < seen.calls.size(); i++)
		if (seen.calls[i].name == "rt_sigprocmask") {
			after = seen.calls[i].line;
			break;
		}
	EXPECT_NE(before.find(blocked), std::string::npos)
	    << "the mask as the temporary file is made: " << before;
	EXPECT_NE(after.find("SIG_SETMASK"), std::string::npos)
	    << "the mask once it is made: " << after;
}

// The swap and the removal of the old file, which the swap leaves under the
// temporary name, are held off from the signals and the leases' breaks
// together, once: no mask is set between them.
TEST_F(InPlaceTraced, TheSignalsAreHeldOnceForTheSwapAndTheOldFilesRemoval)
{
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Seen seen = trace({"-d", "notes.txt"});
	size_t swapped = 0, removed = 0;
	for (size_t i = 0; i < seen.calls.size(); i++) {
		const Call &c = seen.calls[i];
		if (c.name == "renameat2" &&
		    c.line.find("RENAME_EXCHANGE") != std::string::npos)
			swapped = i;
		if (c.name == "unlinkat" &&
		    c.line.find("\".lnfix-") != std::string::npos)
			removed = i;
	}
	if (swapped == 0)
		GTEST_SKIP() << "this file system swaps no names";
	ASSERT_GT(removed, swapped)
	    << "the old file not removed after the swap";
	std::string before = "none", between = "none", after = "none";
	for (size_t i = swapped; i-- > 0;)
		if (seen.calls[i].name == "rt_sigprocmask") {
			before = seen.calls[i].line;
			break;
		}
	for (size_t i = swapped + 1; i < seen.calls.size(); i++) {
		if (seen.calls[i].name != "rt_sigprocmask")
			continue;
		if (i < removed) {
			between = seen.calls[i].line;
		} else {
			after = seen.calls[i].line;
			break;
		}
	}
	EXPECT_NE(before.find("SIG_BLOCK, [HUP INT QUIT TERM IO]"),
		  std::string::npos)
	    << "the mask as the files swap: " << before;
	EXPECT_EQ(between, "none") << "a mask set between the swap and the "
				      "old file's removal";
	EXPECT_NE(after.find("SIG_SETMASK"), std::string::npos)
	    << "the mask once the old file is removed: " << after;
}

// A file too large to be read whole is read and written in blocks of 64
// KiB, not in the C library's small default ones: 8-bit text, and UTF-16,
// which goes through streams.  Both in one run, one after the other in
// the same place, are converted.
TEST_F(InPlaceTraced, ALargeFileGoesInLargeBlocks)
{
	REQUIRE_STRACE();
	std::string big;
	std::string wide = "\xff\xfe";
	std::string wide_unix = wide;
	for (int line = 0; line < 100000; line++) {
		big += "abcdefgh\r\n";
		wide += std::string("a\0b\0c\0d\0\r\0\n\0", 12);
		wide_unix += std::string("a\0b\0c\0d\0\n\0", 10);
	}
	for (const std::string &bytes : {big, wide}) {
		SCOPED_TRACE(bytes.size());
		put_here("notes.txt", bytes);
		const Seen seen = trace({"-d", "notes.txt"});
		size_t reads = 0, writes = 0;
		for (const Call &c : seen.calls) {
			if (is_kind(c.name, "read") && c.fd == seen.file)
				reads++;
			if (is_kind(c.name, "write") && c.fd == seen.temporary)
				writes++;
		}
		EXPECT_LE(reads, bytes.size() / 65536 + 2)
		    << "reads of the file";
		EXPECT_LE(writes, bytes.size() / 65536 + 2)
		    << "writes of its temporary";
		EXPECT_GT(writes, 0U);
	}
	put_here("wide.txt", wide);
	put_here("notes.txt", big);
	Spawn both = inplace({"-d", "wide.txt", "notes.txt"});
	both.cwd = work;
	EXPECT_OUTCOME(run(both), "", "", 0);
	EXPECT_BYTES(here("wide.txt"), wide_unix);
	EXPECT_EQ(here("notes.txt").size(), big.size() - 100000);
}

struct FailingCall {
	const char *name;
	Where where;
	const char *error;
	const char *named;              // the name the diagnostic gives
	bool large;                     // a file larger than one read of it
	bool converted;                 // the failure comes after the rename
	const char *file = "notes.txt"; // the file converted
	bool attribute = false;         // which has an extended attribute
	bool walked = false;            // its directory named, with -R
};

// clang-format off
const FailingCall failing_calls[] = {
	// name                       target              kind          nth  error     named        large  converted
	{"temporary_cannot_be_made",  {creates_temporary, "openat",     1},  "EACCES", "notes.txt: cannot create a file in .", false, false},
	{"temporary_cannot_be_made_in_sub", {creates_temporary, "openat", 1}, "EACCES", "s\\033[1m/notes.txt: cannot create a file in s\\033[1m", false, false, "s\x1b[1m/notes.txt"},
	{"full_disk",                 {on_temporary,      "write",      1},  "ENOSPC", "notes.txt", false, false},
	{"full_disk_large",           {on_temporary,      "write",      2},  "ENOSPC", "notes.txt", true,  false},
	{"over_quota",                {on_temporary,      "write",      1},  "EDQUOT", "notes.txt", false, false},
	{"first_read_fails",          {on_file,           "pread64",    1},  "EIO",    "notes.txt", false, false},
	{"conversion_read_fails",     {on_file,           "read",       1},  "EIO",    "notes.txt", true,  false},
	{"attributes_cannot_be_read", {on_file,           "flistxattr", 1},  "EIO",    "notes.txt", false, false},
	{"mode_cannot_be_set",        {on_temporary,      "fchmod",     1},  "EPERM",  "notes.txt", false, false},
	{"sync_fails",                {on_temporary,      "fsync",      1},  "EIO",    "notes.txt", false, false},
	{"rename_fails",              {names_temporary,   "rename",     1},  "EXDEV",  "notes.txt", false, false},
	{"directory_sync_fails",      {on_directory,      "fsync",      1},  "EIO",    ".",         false, true},
	{"subdirectory_sync_fails",   {on_directory,      "fsync",      1},  "EIO",    "sub",       false, true,  "sub/notes.txt"},
	{"walked_directory_sync_fails", {on_directory,    "fsync",      1},  "EIO",    "sub",       false, true,  "sub/notes.txt", false, true},
	{"temporary_close_fails",     {on_temporary,      "close",      1},  "EIO",    "notes.txt", false, false},
	{"temporary_close_fails_large", {on_temporary,    "close",      1},  "EIO",    "notes.txt", true,  false},
	{"attribute_cannot_be_read",  {on_file,           "fgetxattr",  1},  "EIO",    "notes.txt: extended attribute user.lnfix", false, false, "notes.txt", true},
	{"attribute_cannot_be_set",   {on_temporary,      "fsetxattr",  1},  "EIO",    "notes.txt: extended attribute user.lnfix", false, false, "notes.txt", true},
};
// clang-format on

class FailingSteps : public InPlaceTraced,
		     public testing::WithParamInterface<FailingCall> {};

// The file is named with the call's error, and is as it was; or, after the
// rename, converted, and its directory named.  No temporary file is left.
TEST_P(FailingSteps, NameTheFileAndKeepIt)
{
	REQUIRE_STRACE();
	const FailingCall &f = GetParam();
	if (f.where.target == on_temporary)
		SKIP_WITHOUT_SYNCS(work, f.where.kind);
	std::string before = dos;
	std::string after = unix_text;
	for (int line = 0; f.large && line < 50000; line++) {
		before += dos;
		after += unix_text;
	}
	const std::string file = f.file;
	const size_t slash = file.rfind('/');
	const std::string where = slash == std::string::npos
				      ? work
				      : work + "/" + file.substr(0, slash);
	if (slash != std::string::npos) {
		ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
	}
	const auto make = [&] {
		put_here(file, before);
		return !f.attribute || setxattr((work + "/" + file).c_str(),
						"user.lnfix", "v", 1, 0) == 0;
	};
	if (!make())
		GTEST_SKIP() << "no user extended attributes here";
	const std::vector<std::string> args =
	    f.walked ? std::vector<std::string>{"-dR", file.substr(0, slash)}
		     : std::vector<std::string>{"-d", file};
	const Found found = find(trace(args), f.where);
	ASSERT_FALSE(found.call.name.empty());
	ASSERT_TRUE(make());
	const std::string kept = listing(work);
	const Outcome o = run(traced(args, {"-e", inject(found, f.error)}));
	EXPECT_OUTCOME(o, "", diagnostic("lnfix-inplace", f.named, f.error), 1);
	if (f.converted)
		EXPECT_BYTES(here(file), after);
	else
		EXPECT_LINES(listing(work), kept);
	EXPECT_EQ(names_in(where), std::vector<std::string>{"notes.txt"});
}

INSTANTIATE_TEST_SUITE_P(InPlace, FailingSteps,
			 testing::ValuesIn(failing_calls), RowName());

// A default access list that the directory's owner sets while a run goes
// on is inherited by the temporary files made after it, and kept by none:
// each one's own list is looked at, whatever the directory was when the
// run opened it, and what it inherited goes before its mode is set.
TEST_F(InPlaceTraced, ADefaultAclSetMeanwhileIsNotKept)
{
	REQUIRE_STRACE();
	// The files are made outside the directory, and moved in with no list.
	const auto put_plain = [&](const std::string &name) {
		put("plain", dos, 0660);
		ASSERT_EQ(
		    rename(path("plain").c_str(), (work + "/" + name).c_str()),
		    0);
	};
	put_plain("a.txt");
	put_plain("b.txt");
	const Found first = find(trace({"-d", "a.txt", "b.txt"}),
				 {creates_temporary, "openat", 1});
	ASSERT_FALSE(first.call.name.empty());
	put_plain("a.txt");
	put_plain("b.txt");
	Child child;
	const int tracee = start_held({"-d", "a.txt", "b.txt"}, first, &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	const std::string why = give_default_acl(work);
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	if (!why.empty())
		GTEST_SKIP() << why;
	EXPECT_OUTCOME(o, "", "", 0);
	for (const char *f : {"a.txt", "b.txt"}) {
		EXPECT_BYTES(here(f), unix_text);
		EXPECT_BYTES(attribute_names(work + "/" + f), "");
		EXPECT_EQ(Mode{look("work/" + std::string(f)).st_mode & 07777},
			  Mode{0660});
	}
}

// A temporary file that cannot be removed after a failure is named too.
TEST_F(InPlaceTraced, ATemporaryFileLeftBehindIsNamed)
{
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Found write =
	    find(trace({"-d", "notes.txt"}), {on_temporary, "write", 1});
	ASSERT_FALSE(write.call.name.empty());
	put_here("notes.txt", dos);
	const Outcome o = run(traced({"-d", "notes.txt"},
				     {"-e", inject(write, "ENOSPC"), "-e",
				      "inject=unlinkat:error=EPERM:when=1"}));
	const Seen seen = seen_in(parse_trace(read_file("strace.log")));
	ASSERT_FALSE(seen.temporary_name.empty());
	EXPECT_OUTCOME(
	    o, "",
	    diagnostic("lnfix-inplace", "notes.txt", "ENOSPC") +
		diagnostic("lnfix-inplace", seen.temporary_name, "EPERM"),
	    1);
	EXPECT_BYTES(here("notes.txt"), dos);
	EXPECT_EQ(names_in(work),
		  (std::vector<std::string>{seen.temporary_name, "notes.txt"}));
}

struct Interrupt {
	const char *name;
	Where where;
	int signal;
	bool then_another; // a second signal during the clean-up
	bool converted;    // the signal came once the rename was done
};

// The signal is sent as the call named returns.
// clang-format off
const Interrupt interrupts[] = {
	// name                               target              kind        nth  signal   then_another converted
	{"int_after_the_temporary_is_made",   {creates_temporary, "openat",   1},  SIGINT,  false,       false},
	{"int_mid_conversion",                {on_temporary,      "write",    1},  SIGINT,  false,       false},
	{"int_after_the_sync",                {on_temporary,      "fsync",    1},  SIGINT,  false,       false},
	{"int_just_before_the_rename",        {names_temporary,   "fstat",    1},  SIGINT,  false,       false},
	{"int_at_the_rename",                 {names_temporary,   "rename",   1},  SIGINT,  false,       true},
	{"hup_mid_conversion",                {on_temporary,      "write",    1},  SIGHUP,  false,       false},
	{"quit_mid_conversion",               {on_temporary,      "write",    1},  SIGQUIT, false,       false},
	{"term_mid_conversion",               {on_temporary,      "write",    1},  SIGTERM, false,       false},
	{"int_then_term_in_the_clean_up",     {on_temporary,      "write",    1},  SIGINT,  true,        false},
	{"term_then_int_in_the_clean_up",     {on_temporary,      "fsync",    1},  SIGTERM, true,        false},
};
// clang-format on

class Interrupts : public InPlaceTraced,
		   public testing::WithParamInterface<Interrupt> {};

// The program ends by the signal, the file is whole (as it was, or
// converted once the rename was done), and no temporary file is left.
TEST_P(Interrupts, RemoveTheTemporaryFile)
{
	REQUIRE_STRACE();
	const Interrupt &i = GetParam();
	SKIP_WITHOUT_SYNCS(work, i.where.kind);
	// Large enough that the conversion writes more than once.
	std::string big;
	std::string converted;
	for (int line = 0; line < 25000; line++) {
		big += "ab\r\n";
		converted += "ab\n";
	}
	put_here("notes.txt", big);
	const Found found = find(trace({"-d", "notes.txt"}), i.where);
	ASSERT_FALSE(found.call.name.empty());
	put_here("notes.txt", big);
	std::vector<std::string> options{
	    "-e", signal_at(found, signal_name(i.signal))};
	if (i.then_another) {
		options.emplace_back("-e");
		options.emplace_back(
		    std::string("inject=unlinkat:signal=") +
		    (i.signal == SIGINT ? "SIGTERM" : "SIGINT"));
	}
	const Outcome o = run(traced({"-d", "notes.txt"}, options));
	EXPECT_OUTCOME(o, "", "", 128 + i.signal);
	EXPECT_BYTES(here("notes.txt"), i.converted ? converted : big);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

INSTANTIATE_TEST_SUITE_P(InPlace, Interrupts, testing::ValuesIn(interrupts),
			 RowName());

// Of three files, the one being converted is kept, the one before it stays
// converted, and the one after it is not begun.  Each is UTF-16 larger than
// a read, and so is put in place on its own, not in a batch (for those, see
// Interrupted below).
TEST_F(InPlaceTraced, AnInterruptKeepsTheFilesAlreadyConverted)
{
	REQUIRE_STRACE();
	std::string big = "\xff\xfe";
	std::string converted = big;
	for (int line = 0; line < 25000; line++) {
		big += std::string("a\0b\0\r\0\n\0", 8);
		converted += std::string("a\0b\0\n\0", 6);
	}
	for (const char *f : {"a.txt", "b.txt", "c.txt"})
		put_here(f, big);
	const Found second = find(trace({"-d", "a.txt", "b.txt", "c.txt"}),
				  {creates_temporary, "openat", 2});
	for (const char *f : {"a.txt", "b.txt", "c.txt"})
		put_here(f, big);
	const Outcome o = run(traced({"-d", "a.txt", "b.txt", "c.txt"},
				     {"-e", signal_at(second, "SIGINT")}));
	EXPECT_OUTCOME(o, "", "", 128 + SIGINT);
	EXPECT_BYTES(here("a.txt"), converted);
	EXPECT_BYTES(here("b.txt"), big);
	EXPECT_BYTES(here("c.txt"), big);
	EXPECT_EQ(names_in(work),
		  (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// The files of a run of several batches, and its arguments: with 22
// descriptors, a batch holds three files.
const std::vector<std::string> seven = {"a.txt", "b.txt", "c.txt", "d.txt",
					"e.txt", "f.txt", "g.txt"};
const std::vector<std::string> seven_args = {
    "-d", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt"};
constexpr int batch_descriptors = 22;
constexpr size_t files_a_batch = 3;

// A run of the seven files in batches of three, which strace runs with
// `options`.
Spawn in_batches(const Spawn &traced_run)
{
	Spawn r = traced_run;
	r.open_files = batch_descriptors;
	return r;
}

struct Interruption {
	const char *name;
	int temporary; // the signal comes as this temporary file is made
	size_t kept;   // how many files were converted before it
};

// clang-format off
const Interruption interruptions[] = {
	// name                     temporary kept
	{"in_the_first_batch",      2,        0},
	{"in_the_second_batch",     5,        3},
};
// clang-format on

class Interrupted : public InPlaceTraced,
		    public testing::WithParamInterface<Interruption> {};

// An interrupt removes each temporary file of the batch under way, keeps
// the files of the batches already put in place, and begins no other.
TEST_P(Interrupted, KeepsTheBatchesAlreadyPutInPlace)
{
	REQUIRE_STRACE();
	if (const std::string why = batches_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	const Interruption &i = GetParam();
	for (const std::string &f : seven)
		put_here(f, dos);
	const Found made = find(trace_run(in_batches(traced(seven_args, {}))),
				{creates_temporary, "openat", i.temporary});
	ASSERT_FALSE(made.call.name.empty());
	for (const std::string &f : seven)
		put_here(f, dos);
	const Outcome o = run(
	    in_batches(traced(seven_args, {"-e", signal_at(made, "SIGINT")})));
	EXPECT_OUTCOME(o, "", "", 128 + SIGINT);
	for (size_t f = 0; f < seven.size(); f++) {
		SCOPED_TRACE(seven[f]);
		EXPECT_BYTES(here(seven[f]), f < i.kept ? unix_text : dos);
	}
	EXPECT_EQ(names_in(work), seven);
}

INSTANTIATE_TEST_SUITE_P(InPlace, Interrupted, testing::ValuesIn(interruptions),
			 RowName());

// An interrupt once directories are left, their renames not yet synced,
// syncs them before the run ends.  Here a batch of two directories' files
// is put in place as a/f is named again, and the run is interrupted as the
// next directory's file is opened.
TEST_F(InPlaceTraced, AnInterruptSyncsTheDirectoriesLeftUnsynced)
{
	REQUIRE_STRACE();
	if (const std::string why = batches_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	for (const char *d : {"a", "b", "c"})
		ASSERT_EQ(mkdir((work + "/" + d).c_str(), 0755), 0);
	const std::vector<std::string> args = {"-d", "a/f", "b/g", "a/f",
					       "c/h"};
	for (const char *f : {"a/f", "b/g", "c/h"})
		put_here(f, dos);
	const Seen first = trace_run(traced(args, {}));
	Found next;
	for (size_t i = 0; i < first.calls.size(); i++)
		if (first.calls[i].name == "openat" &&
		    first.calls[i].line.find("\"h\"") != std::string::npos)
			next = call_at(first.calls, i);
	ASSERT_FALSE(next.call.name.empty()) << "c/h never opened";
	for (const char *f : {"a/f", "b/g", "c/h"})
		put_here(f, dos);
	const Outcome o = run(traced(args, {"-e", signal_at(next, "SIGINT")}));
	EXPECT_OUTCOME(o, "", "", 128 + SIGINT);
	EXPECT_BYTES(here("a/f"), unix_text);
	EXPECT_BYTES(here("b/g"), unix_text);
	EXPECT_BYTES(here("c/h"), dos);
	const Seen seen = seen_in(parse_trace(read_file("strace.log")));
	expect_each_rename_synced(seen);
}

// Killed as any of its calls returns, a run of seven files in batches of
// three leaves each file whole, old or new, none new before one named
// before it, and no more temporary files beside them than a batch holds;
// that many are left at some call, as a batch holds them.
TEST_F(InPlaceTraced, AKillAtAnyCallLeavesEachFileWhole)
{
	REQUIRE_STRACE();
	if (const std::string why = batches_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	for (const std::string &f : seven)
		put_here(f, dos);
	const Seen seen = trace_run(in_batches(traced(seven_args, {})));
	size_t most_left = 0;
	for (size_t i = 0; i < seen.calls.size(); i++) {
		const Found call = call_at(seen.calls, i);
		for (const std::string &name : names_in(work))
			ASSERT_EQ(unlink((work + "/" + name).c_str()), 0);
		for (const std::string &f : seven)
			put_here(f, dos);
		const Outcome o = run(in_batches(
		    traced(seven_args, {"-e", signal_at(call, "SIGKILL")})));
		const std::string where = "killed after call " +
					  std::to_string(i) + ", " +
					  call.call.line + ": ";
		bool older = false;
		for (const std::string &f : seven) {
			const std::string bytes = here(f);
			if (bytes != dos && bytes != unix_text)
				ADD_CASE_FAILURE(where + f + " is neither");
			if (bytes == unix_text && older)
				ADD_CASE_FAILURE(where + f +
						 " converted before one "
						 "named before it");
			older = older || bytes == dos;
		}
		size_t temporaries = 0;
		size_t others = 0;
		for (const std::string &name : names_in(work))
			if (name.starts_with(".lnfix-"))
				temporaries++;
			else if (std::find(seven.begin(), seven.end(), name) ==
				 seven.end())
				others++;
		most_left = std::max(most_left, temporaries);
		if (temporaries > files_a_batch || others > 0)
			ADD_CASE_FAILURE(where + "left " + listing(work));
		if (o.status != 128 + SIGKILL && o.status != 0)
			ADD_CASE_FAILURE(where + "exit status " +
					 std::to_string(o.status));
	}
	EXPECT_EQ(most_left, files_a_batch) << "the temporary files left";
}

struct Change {
	const char *name;
	const char *change; // what another process does meanwhile
};

const Change changes[] = {
    {"appended", "append"},
    {"rewritten_to_the_same_size", "rewrite"},
    {"mode_changed", "chmod"},
};

class ChangedMeanwhile : public InPlaceTraced,
			 public testing::WithParamInterface<Change> {};

// Held after its sync, the program finds the file changed by another
// process, and refuses it: the change stays, and no temporary file.  Where
// the program holds a lease on the file, a writer waits in its open until
// the program goes on, and lets go; a change of mode opens nothing.
TEST_P(ChangedMeanwhile, IsRefused)
{
	REQUIRE_STRACE();
	SKIP_WITHOUT_SYNCS(work, "fsync");
	const std::string change = GetParam().change;
	put_here("notes.txt", dos);
	const Found sync =
	    find(trace({"-d", "notes.txt"}), {on_temporary, "fsync", 1});
	put_here("notes.txt", dos);
	Child child;
	const int tracee = start_held({"-d", "notes.txt"}, sync, &child);
	ASSERT_GT(tracee, 0) << "the program was never held after its sync";
	const std::string file = work + "/notes.txt";
	const bool leases = leases_unusable(work).empty();
	std::string want = dos;
	std::string why = "changed while it was converted";
	std::optional<Writer> writer;
	if (change == "chmod") {
		ASSERT_EQ(chmod(file.c_str(), 0600), 0);
	} else {
		const std::string bytes =
		    change == "append" ? "more\r\n" : "x\r\ny\r\n";
		want = change == "append" ? dos + bytes : bytes;
		writer.emplace(
		    file, change == "append" ? Write::append : Write::rewrite,
		    bytes, geteuid());
		if (leases)
			why = "opened for writing by another process as it "
			      "was converted";
		EXPECT_TRUE(leases ? held_by_lease(file, run_deadline_ms)
				   : writer->wrote(run_deadline_ms));
	}
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	if (writer) {
		EXPECT_TRUE(writer->end());
	}
	EXPECT_OUTCOME(o, "", "lnfix-inplace: notes.txt: " + why + "\n", 1);
	EXPECT_BYTES(here("notes.txt"), want);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

INSTANTIATE_TEST_SUITE_P(InPlace, ChangedMeanwhile, testing::ValuesIn(changes),
			 RowName());

struct Race {
	const char *name;
	Where hold;     // the program is held as this call returns
	bool original;  // the file's name becomes a link to a root-only file
	bool temporary; // the temporary file's, a link to a root-owned one
	const char *refused; // why the file is refused; nullptr: converted
	// why, where the program holds a lease on the file and so swaps the
	// two names, when that is not the same
	const char *leased = nullptr;
	// under a lease, the old file swapped back: its bytes at its name
	bool kept = false;
};

// clang-format off
const Race races[] = {
	// name                               hold: target        kind        nth  original temporary refused  leased
	{"original_after_the_look",           {names_file,        "fstat",    1},  true,    false,    "is a symbolic link"},
	{"original_after_the_open",           {names_file,        "openat",   1},  true,    false,    nullptr, "replaced by another file as it was converted"},
	{"both_after_the_temporary_is_made",  {creates_temporary, "openat",   1},  true,    true,     "changed while it was converted"},
	{"temporary_after_it_is_made",        {creates_temporary, "openat",   1},  false,   true,     "its temporary file was replaced"},
	{"both_mid_conversion",               {on_temporary,      "write",    1},  true,    true,     "changed while it was converted"},
	{"both_after_the_sync",               {on_temporary,      "fsync",    1},  true,    true,     "changed while it was converted"},
	{"temporary_after_the_sync",          {on_temporary,      "fsync",    1},  false,   true,     "its temporary file was replaced"},
	{"both_just_before_the_rename",       {names_temporary,   "fstat",    1},  true,    true,     "replaced by another file as it was converted"},
	{"temporary_just_before_the_rename",  {names_temporary,   "fstat",    1},  false,   true,     "replaced by another file as it was converted", nullptr, true},
	{"original_after_the_rename",         {names_temporary,   "rename",   1},  true,    false,    "replaced by another file as it was converted", nullptr, true},
};
// clang-format on

class Races : public InPlaceTraced, public testing::WithParamInterface<Race> {
protected:
	// What the other user does while the program is held: each entry
	// moved aside and its name made a symbolic link.
	void swap_for_link(const std::string &name, const std::string &target,
			   const std::string &aside) const
	{
		const std::string at = work + "/" + name;
		ASSERT_EQ(rename(at.c_str(), (work + "/" + aside).c_str()), 0)
		    << name;
		ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << name;
	}
};

// Root converts a file in a directory that uid 65534 owns, and that user
// replaces names in it between the steps: the root-owned files the links
// point to keep their bytes, mode and owner, no byte of the root-only one
// reaches that user's directory, and the program either converts the file
// it opened or refuses it in one line.  Renaming the file aside changes its
// times, and so it is refused as changed, once opened.  Under a lease the
// new file swaps names with whatever the name holds, which is swapped back
// unless it is the file opened.
TEST_P(Races, TouchNothingButTheFileAndItsTemporary)
{
	REQUIRE_STRACE();
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: the race is one against root";
	const Race &race = GetParam();
	SKIP_WITHOUT_SYNCS(work, race.hold.kind);
	ASSERT_EQ(chown(work.c_str(), nobody, nobody), 0);
	put("secret", "SECRET\r\n", 0600, 0, 0);
	put("victim", "VICTIM\r\n", 0644, 0, 0);
	put("work/notes.txt", dos, 0644, nobody, nobody);
	const Found hold = find(trace({"-d", "notes.txt"}), race.hold);
	put("work/notes.txt", dos, 0644, nobody, nobody);
	const std::string root_files =
	    file_contents(path("secret")) + file_contents(path("victim"));
	struct stat secret_sb {};
	struct stat victim_sb {};
	ASSERT_EQ(stat(path("secret").c_str(), &secret_sb), 0);
	ASSERT_EQ(stat(path("victim").c_str(), &victim_sb), 0);

	Child child;
	const int tracee = start_held({"-d", "notes.txt"}, hold, &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	int n = 0;
	if (race.temporary)
		for (const std::string &name : names_in(work))
			if (name.starts_with(".lnfix-"))
				swap_for_link(name, path("victim"),
					      "temporary.moved." +
						  std::to_string(++n));
	if (race.original)
		swap_for_link("notes.txt", path("secret"), "notes.moved");
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");

	struct stat secret_after {};
	struct stat victim_after {};
	ASSERT_EQ(stat(path("secret").c_str(), &secret_after), 0);
	ASSERT_EQ(stat(path("victim").c_str(), &victim_after), 0);
	EXPECT_BYTES(file_contents(path("secret")) +
			 file_contents(path("victim")),
		     root_files);
	EXPECT_EQ(Mode{secret_after.st_mode}, Mode{secret_sb.st_mode})
	    << "secret's mode";
	EXPECT_EQ(Mode{victim_after.st_mode}, Mode{victim_sb.st_mode})
	    << "victim's mode";
	EXPECT_EQ(secret_after.st_uid, 0U) << "secret's owner";
	EXPECT_EQ(victim_after.st_uid, 0U) << "victim's owner";
	EXPECT_EQ(secret_after.st_ino, secret_sb.st_ino) << "secret's inode";
	EXPECT_EQ(victim_after.st_ino, victim_sb.st_ino) << "victim's inode";
	for (const std::string &name : names_in(work)) {
		struct stat sb {};
		const std::string p = work + "/" + name;
		if (lstat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) &&
		    file_contents(p).find("SECRET") != std::string::npos)
			ADD_CASE_FAILURE("the root-only bytes reached " + name);
	}
	const bool leased = leases_unusable(work).empty();
	const char *const refused =
	    race.leased != nullptr && leased ? race.leased : race.refused;
	if (race.kept && leased) {
		EXPECT_BYTES(here("notes.txt"), dos);
	}
	if (refused == nullptr) {
		EXPECT_OUTCOME(o, "", "", 0);
		struct stat sb {};
		EXPECT_EQ(lstat((work + "/notes.txt").c_str(), &sb), 0);
		EXPECT_TRUE(S_ISREG(sb.st_mode)) << "notes.txt is no file";
		EXPECT_BYTES(here("notes.txt"), unix_text);
	} else {
		EXPECT_OUTCOME(
		    o, "",
		    "lnfix-inplace: notes.txt: " + std::string(refused) + "\n",
		    1);
	}
}

INSTANTIATE_TEST_SUITE_P(InPlace, Races, testing::ValuesIn(races), RowName());

// Root converts two files in a tree that uid 65534 owns, and once the first
// is converted, as the second's path is about to be walked, that user
// moves a directory on it away and puts a link to a root-only directory in
// its place: the second file is refused, naming the link, and root's file
// there keeps its bytes.
TEST_F(InPlaceTraced, AParentSwappedForALinkLeadsNowhere)
{
	REQUIRE_STRACE();
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: the race is one against root";
	ASSERT_EQ(chown(work.c_str(), nobody, nobody), 0);
	ASSERT_EQ(mkdir(path("rootonly").c_str(), 0700), 0);
	ASSERT_EQ(mkdir(path("rootonly/etc").c_str(), 0700), 0);
	put("rootonly/etc/notes.txt", "ROOT\r\n", 0600, 0, 0);
	const auto tree = [&] {
		put("work/a.txt", dos, 0644, nobody, nobody);
		ASSERT_EQ(mkdir((work + "/z").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((work + "/z/etc").c_str(), 0755), 0);
		ASSERT_EQ(chown((work + "/z").c_str(), nobody, nobody), 0);
		ASSERT_EQ(chown((work + "/z/etc").c_str(), nobody, nobody), 0);
		put("work/z/etc/notes.txt", dos, 0644, nobody, nobody);
	};
	tree();
	const std::vector<std::string> args = {"-d", "a.txt",
					       "z/etc/notes.txt"};
	const Seen first = trace(args);
	Found before_z;
	for (size_t i = 1; i < first.calls.size() && before_z.when == 0; i++)
		if (first.calls[i].name == "openat" &&
		    first.calls[i].line.find("\"z\", ") != std::string::npos)
			before_z = call_at(first.calls, i - 1);
	ASSERT_NE(before_z.when, 0) << "z never opened";
	for (const std::string &name : names_in(work))
		std::filesystem::remove_all(work + "/" + name);
	tree();
	Child child;
	const int tracee = start_held(args, before_z, &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	ASSERT_EQ(::rename((work + "/z").c_str(), (work + "/z.moved").c_str()),
		  0);
	ASSERT_EQ(symlink(path("rootonly").c_str(), (work + "/z").c_str()), 0);
	ASSERT_EQ(lchown((work + "/z").c_str(), nobody, nobody), 0);
	kill(tracee, SIGCONT);
	EXPECT_OUTCOME(finish(child, ""), "",
		       "lnfix-inplace: z/etc/notes.txt: z is a symbolic link "
		       "that another user can change\n",
		       1);
	EXPECT_BYTES(file_contents(path("rootonly/etc/notes.txt")), "ROOT\r\n");
	EXPECT_BYTES(here("a.txt"), unix_text);
}

struct Climb {
	const char *name;
	bool moved; // the directory ".." climbs out of is moved meanwhile
};

// clang-format off
const Climb climbs[] = {
	// name                    moved
	{"out_of_anothers",        false},
	{"out_of_one_moved_away",  true},
};
// clang-format on

class Climbs : public InPlaceTraced,
	       public testing::WithParamInterface<Climb> {};

// Root converts dd/a/../x.txt in a tree that uid 65534 owns, who may move
// the directory a between root's steps into it and out of it: into a
// sticky directory that everyone writes, say, where another user's x.txt
// waits, which uid 65534 may not write.  The ".." is refused, naming the
// directory it climbs out of, whether or not it was moved, and neither
// x.txt changes.
TEST_P(Climbs, OutOfADirectoryAnotherUserCanMoveAreRefused)
{
	REQUIRE_STRACE();
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: the race is one against root";
	const Climb &climb = GetParam();
	const uid_t another = nobody - 1;
	ASSERT_EQ(chown(work.c_str(), nobody, nobody), 0);
	ASSERT_EQ(mkdir(path("public").c_str(), 0755), 0);
	ASSERT_EQ(chmod(path("public").c_str(), 01777), 0);
	const auto tree = [&] {
		std::filesystem::remove_all(work + "/dd");
		std::filesystem::remove_all(path("public/a"));
		ASSERT_EQ(mkdir((work + "/dd").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((work + "/dd/a").c_str(), 0755), 0);
		ASSERT_EQ(chown((work + "/dd").c_str(), nobody, nobody), 0);
		ASSERT_EQ(chown((work + "/dd/a").c_str(), nobody, nobody), 0);
		put("work/dd/x.txt", dos, 0644, nobody, nobody);
		put("public/x.txt", dos, 0644, another, another);
	};
	tree();
	const std::vector<std::string> args = {"-d", "dd/a/../x.txt"};
	const std::string refusal = "lnfix-inplace: dd/a/../x.txt: .. climbs "
				    "out of a, which another user can move\n";
	if (!climb.moved) {
		EXPECT_OUTCOME(run(traced(args, {})), "", refusal, 1);
	} else {
		// Held as the open of a returns, before its "..".
		Spawn r = traced(args, {});
		const Outcome first = run(r);
		const std::vector<Call> calls =
		    parse_trace(read_file("strace.log"));
		Found open_a;
		for (size_t i = 0; i < calls.size(); i++)
			if (calls[i].line.find("\"a\", ") !=
				std::string::npos &&
			    calls[i].line.find("O_DIRECTORY") !=
				std::string::npos)
				open_a = call_at(calls, i);
		ASSERT_GT(open_a.when, 0) << "a was never opened";
		tree();
		Child child;
		const int tracee = start_held(args, open_a, &child);
		ASSERT_GT(tracee, 0) << "the program was never held";
		ASSERT_EQ(::rename((work + "/dd/a").c_str(),
				   path("public/a").c_str()),
			  0);
		kill(tracee, SIGCONT);
		EXPECT_OUTCOME(finish(child, ""), "", refusal, 1);
		EXPECT_EQ(first.status, 1);
	}
	EXPECT_BYTES(here("dd/x.txt"), dos);
	EXPECT_BYTES(file_contents(path("public/x.txt")), dos);
	EXPECT_EQ(look("public/x.txt").st_uid, another);
}

INSTANTIATE_TEST_SUITE_P(InPlace, Climbs, testing::ValuesIn(climbs), RowName());

// Each ".." refused closes the directories it opened: a dozen of them
// under a limit of twelve open files, and then a file to convert.
TEST_F(InPlaceTraced, RefusedClimbsLeaveNoDirectoryOpen)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: the climb is refused to root";
	ASSERT_EQ(chown(work.c_str(), nobody, nobody), 0);
	ASSERT_EQ(mkdir((work + "/a").c_str(), 0755), 0);
	ASSERT_EQ(chown((work + "/a").c_str(), nobody, nobody), 0);
	put_here("x.txt", dos);
	put_here("a/y.txt", dos);
	std::vector<std::string> args = {"-d"};
	std::string said;
	for (int n = 0; n < 12; n++) {
		args.push_back("a/../x.txt");
		said += "lnfix-inplace: a/../x.txt: .. climbs out of a, which "
			"another user can move\n";
	}
	args.push_back("a/y.txt");
	Spawn r = inplace(args);
	r.cwd = work;
	r.open_files = 12;
	EXPECT_OUTCOME(run(r), "", said, 1);
	EXPECT_BYTES(here("x.txt"), dos);
	EXPECT_BYTES(here("a/y.txt"), unix_text);
}

// The directory's default access list, which the temporary file is given,
// goes, and the original's own attribute stays, an empty one among them.
TEST_F(InPlaceTraced, ADefaultAclGoesAndTheFilesOwnAttributesStay)
{
	put_here("notes.txt", dos, 0640);
	const std::string file = work + "/notes.txt";
	if (setxattr(file.c_str(), "user.kept", "v", 1, 0) != 0 ||
	    setxattr(file.c_str(), "user.empty", "", 0, 0) != 0)
		GTEST_SKIP() << "no user extended attributes here";
	if (const std::string why = give_default_acl(work); !why.empty())
		GTEST_SKIP() << why;
	Spawn r = inplace({"-d", "notes.txt"});
	r.cwd = work;
	EXPECT_OUTCOME(run(r), "", "", 0);
	EXPECT_BYTES(here("notes.txt"), unix_text);
	std::string names = attribute_names(file);
	std::vector<std::string> listed;
	for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1)
		listed.push_back(names.c_str() + at);
	std::sort(listed.begin(), listed.end());
	EXPECT_EQ(listed,
		  (std::vector<std::string>{"user.empty", "user.kept"}));
	EXPECT_EQ(Mode{look("work/notes.txt").st_mode & 07777}, Mode{0640});
}

// Where the file system has no inode flags, by any of the errors that say
// so, the file is converted all the same.
TEST_F(InPlaceTraced, NoInodeFlagsHereIsNoFailure)
{
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const Found flags =
	    find(trace({"-d", "notes.txt"}), {on_file, "ioctl", 1});
	ASSERT_FALSE(flags.call.name.empty());
	for (const char *error : {"ENOTTY", "EOPNOTSUPP", "EINVAL", "ENOSYS"}) {
		SCOPED_TRACE(error);
		put_here("notes.txt", dos);
		EXPECT_OUTCOME(run(traced({"-d", "notes.txt"},
					  {"-e", inject(flags, error)})),
			       "", "", 0);
		EXPECT_BYTES(here("notes.txt"), unix_text);
	}
}

// A file whose inode flags cannot be given to its new file (a no-dump flag,
// FS_IOC_SETFLAGS failing; FS_IOC32_SETFLAGS, as strace names it, for a
// 32-bit program) is named so, and left as it was.
TEST_F(InPlaceTraced, InodeFlagsThatCannotBeKeptAreNamed)
{
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	// FS_IOC_GETFLAGS, then FS_IOC_SETFLAGS with no-dump (0x40) added.
	const int fd = open((work + "/notes.txt").c_str(), O_RDONLY);
	int value = 0;
	bool flagged = fd >= 0 && ioctl(fd, _IOR('f', 1, long), &value) == 0;
	value |= 0x40;
	flagged = flagged && ioctl(fd, _IOW('f', 2, long), &value) == 0;
	close(fd);
	if (!flagged)
		GTEST_SKIP() << "no inode flags here";
	const Seen seen = trace({"-d", "notes.txt"});
	size_t set = seen.calls.size();
	for (size_t i = 0; i < seen.calls.size() && set == seen.calls.size();
	     i++)
		if (seen.calls[i].line.find("SETFLAGS") != std::string::npos)
			set = i;
	ASSERT_LT(set, seen.calls.size()) << "the flags were never set";
	put_here("notes.txt", dos);
	EXPECT_OUTCOME(
	    run(traced({"-d", "notes.txt"},
		       {"-e", inject(call_at(seen.calls, set), "EPERM")})),
	    "",
	    diagnostic("lnfix-inplace",
		       "notes.txt: its inode flags cannot be kept", "EPERM"),
	    1);
	EXPECT_BYTES(here("notes.txt"), dos);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

// A file larger than one read, refused once converted, is looked at again
// from its start for the line to name; a read that fails then names the
// file with its error, and leaves it as it was.
TEST_F(InPlaceTraced, TheSecondLookFailingNamesTheFile)
{
	REQUIRE_STRACE();
	const std::string late =
	    std::string(70000, 'x') + "\n" + std::string(70000, 'y') + "\rz";
	put_here("notes.txt", late);
	Spawn clean = traced({"-d", "notes.txt"}, {});
	const Outcome refused = run(clean);
	EXPECT_EQ(refused.status, 1) << refused.err;
	const Seen seen = seen_in(parse_trace(read_file("strace.log")));
	Found second;
	for (size_t i = 0; i < seen.calls.size(); i++)
		if (seen.calls[i].name == "pread64" &&
		    seen.calls[i].fd == seen.file &&
		    seen.calls[i].line.find(", 0) = ") != std::string::npos)
			second = call_at(seen.calls, i);
	ASSERT_GT(second.when, 1) << "no second look from the start";
	put_here("notes.txt", late);
	EXPECT_OUTCOME(
	    run(traced({"-d", "notes.txt"}, {"-e", inject(second, "EIO")})), "",
	    diagnostic("lnfix-inplace", "notes.txt", "EIO"), 1);
	EXPECT_BYTES(here("notes.txt"), late);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

// The call that gives the new file the old one's name failing names the
// file with its error, and leaves it as it was, with no temporary file
// beside it: a swap that fails for another reason than a file system that
// cannot swap (the rename with the old file aside is only for that), or
// the rename of a file that has no lease.
struct FailedRename {
	const char *name;
	bool no_lease; // the lease fails with EINVAL
	const char *inject;
};

// clang-format off
const FailedRename failed_renames[] = {
	// name                   no_lease  inject
	{"swap",                  false,    "inject=renameat2:error=EIO"},
	{"rename_without_lease",  true,     "inject=renameat:error=EIO"},
};
// clang-format on

class FailedRenames : public InPlaceTraced,
		      public testing::WithParamInterface<FailedRename> {};

TEST_P(FailedRenames, NameTheFileAndLeaveItAsItWas)
{
	REQUIRE_STRACE();
	const FailedRename &row = GetParam();
	put_here("notes.txt", dos);
	std::vector<std::string> options = {"-e", row.inject};
	if (row.no_lease) {
		const Found lease =
		    find(trace({"-d", "notes.txt"}), {on_file, "fcntl", 1});
		ASSERT_NE(lease.call.line.find("F_SETLEASE"),
			  std::string::npos);
		put_here("notes.txt", dos);
		options.insert(options.end(), {"-e", inject(lease, "EINVAL")});
	}
	EXPECT_OUTCOME(run(traced({"-d", "notes.txt"}, options)), "",
		       diagnostic("lnfix-inplace", "notes.txt", "EIO"), 1);
	EXPECT_BYTES(here("notes.txt"), dos);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
	for (const Call &c : parse_trace(read_file("strace.log")))
		EXPECT_NE(c.name, "linkat") << c.line;
}

INSTANTIATE_TEST_SUITE_P(InPlace, FailedRenames,
			 testing::ValuesIn(failed_renames), RowName());

// A look at the file opened that fails names the file with its error and
// leaves it as it was: its status, which decides what the file is, and the
// read of a file read whole once more under its lease, which must show
// what the look read.
struct FailedLook {
	const char *name;
	const char *kind; // of the call on the file that fails
	int nth;
};

// clang-format off
const FailedLook failed_looks[] = {
	// name                      kind       nth
	{"status_of_the_file",       "fstat",   1},
	{"read_again_under_lease",   "pread64", 2},
};
// clang-format on

class FailedLooks : public InPlaceTraced,
		    public testing::WithParamInterface<FailedLook> {};

TEST_P(FailedLooks, NameTheFileAndLeaveItAsItWas)
{
	REQUIRE_STRACE();
	const FailedLook &row = GetParam();
	put_here("notes.txt", dos);
	const Found call =
	    find(trace({"-d", "notes.txt"}), {on_file, row.kind, row.nth});
	ASSERT_FALSE(call.call.name.empty());
	put_here("notes.txt", dos);
	EXPECT_OUTCOME(
	    run(traced({"-d", "notes.txt"}, {"-e", inject(call, "EIO")})), "",
	    diagnostic("lnfix-inplace", "notes.txt", "EIO"), 1);
	EXPECT_BYTES(here("notes.txt"), dos);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

INSTANTIATE_TEST_SUITE_P(InPlace, FailedLooks, testing::ValuesIn(failed_looks),
			 RowName());

// A path of forty directories, each reached one at a time and its
// descriptor closed once the next is open, under a limit of twelve open
// files.
TEST_F(InPlaceTraced, ADeepPathUnderALowLimitOnOpenFiles)
{
	std::string deep;
	for (int i = 0; i < 40; i++) {
		deep += "d/";
		ASSERT_EQ(mkdir((work + "/" + deep).c_str(), 0755), 0);
	}
	put_here(deep + "notes.txt", dos);
	Spawn r = inplace({"-d", deep + "notes.txt", deep + "../notes.txt"});
	put_here(deep + "../notes.txt", dos);
	r.cwd = work;
	r.open_files = 12;
	EXPECT_OUTCOME(run(r), "", "", 0);
	EXPECT_BYTES(here(deep + "notes.txt"), unix_text);
	EXPECT_BYTES(here(deep + "../notes.txt"), unix_text);
}

// Each diagnostic goes out whole in one write, however the C library puts
// it together, so that runs side by side never mix within a line.
TEST_F(InPlaceTraced, EachDiagnosticIsOneWrite)
{
	REQUIRE_STRACE();
	put_here("mac.txt", "a\rb\r");
	ASSERT_EQ(mkdir((work + "/sub").c_str(), 0755), 0);
	const Outcome o = run(traced({"-d", "mac.txt", "gone", "sub"},
				     {"-e", "trace=write,writev"}));
	const std::string said =
	    "lnfix-inplace: mac.txt: Mac text (line 1 ends in CR alone): "
	    "convert it with -m, or force -d with -f\n" +
	    diagnostic("lnfix-inplace", "gone", "ENOENT") +
	    "lnfix-inplace: sub: is not a regular file\n";
	EXPECT_OUTCOME(o, "", said, 1);
	size_t writes = 0;
	for (const Call &c : parse_trace(read_file("strace.log")))
		if ((c.name == "write" || c.name == "writev") && c.fd == 2)
			writes++;
	EXPECT_EQ(writes, 3U) << "three lines in as many writes";
}

// A list of attributes that grows between the call that asks its length
// and the one that reads it is read again, whole.
TEST_F(InPlaceTraced, AnAttributeListThatGrewIsReadAgain)
{
	REQUIRE_STRACE();
	put_here("notes.txt", dos);
	const std::string file = work + "/notes.txt";
	if (setxattr(file.c_str(), "user.kept", "v", 1, 0) != 0)
		GTEST_SKIP() << "no user extended attributes here";
	const Seen seen = trace({"-d", "notes.txt"});
	const Found read = find(seen, {on_file, "flistxattr", 2});
	ASSERT_FALSE(read.call.name.empty());
	// One that did not grow is read once its length is known: two calls
	// for each of the original's two listings (for its copy, and to be
	// compared with once the new file holds its name).
	size_t lists = 0;
	for (const Call &c : seen.calls)
		lists += matches(seen, c, {on_file, "flistxattr", 0}) ? 1U : 0U;
	EXPECT_EQ(lists, 4U) << "the original's attributes listed";
	put_here("notes.txt", dos);
	ASSERT_EQ(setxattr(file.c_str(), "user.kept", "v", 1, 0), 0);
	EXPECT_OUTCOME(
	    run(traced({"-d", "notes.txt"}, {"-e", inject(read, "ERANGE")})),
	    "", "", 0);
	EXPECT_BYTES(here("notes.txt"), unix_text);
	EXPECT_BYTES(attribute_names(file), std::string("user.kept\0", 10));
}

// A signal the program was started with ignored, as nohup starts it,
// stays ignored: a hang-up as its temporary file is made leaves the run to
// go on, and convert the file.
TEST_F(InPlaceTraced, ASignalIgnoredFromTheStartStaysIgnored)
{
	REQUIRE_STRACE();
	const auto ignoring = [&](std::vector<std::string> options) {
		Spawn r = traced({"-d", "notes.txt"}, std::move(options));
		r.ignore_sighup = true;
		return r;
	};
	put_here("notes.txt", dos);
	const Found made =
	    find(trace_run(ignoring({})), {creates_temporary, "openat", 1});
	ASSERT_FALSE(made.call.name.empty());
	put_here("notes.txt", dos);
	Child child;
	const int tracee = start_held_run(
	    ignoring({"-e", signal_at(made, "SIGSTOP")}), &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	kill(tracee, SIGHUP);
	kill(tracee, SIGCONT);
	EXPECT_OUTCOME(finish(child, ""), "", "", 0);
	EXPECT_BYTES(here("notes.txt"), unix_text);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

// A file larger than one read, whose first block holds no CR, is looked
// at on for one; a read that fails then names the file with its error, and
// leaves it as it was.
TEST_F(InPlaceTraced, TheLookForTheByteFailingNamesTheFile)
{
	REQUIRE_STRACE();
	const std::string late = std::string(70000, 'x') + "\r\n";
	put_here("notes.txt", late);
	const Found next =
	    find(trace({"-d", "notes.txt"}), {on_file, "pread64", 2});
	ASSERT_FALSE(next.call.name.empty());
	put_here("notes.txt", late);
	EXPECT_OUTCOME(
	    run(traced({"-d", "notes.txt"}, {"-e", inject(next, "EIO")})), "",
	    diagnostic("lnfix-inplace", "notes.txt", "EIO"), 1);
	EXPECT_BYTES(here("notes.txt"), late);
	EXPECT_EQ(names_in(work), std::vector<std::string>{"notes.txt"});
}

// A directory of the walk that cannot be opened, or whose entries cannot
// be read, is named with the error, as it was named to the walk, and none
// of its files is converted; the walk goes on past it.  The first two reads are
// the top directory's (its entries, then their end), the third the one below
// it.
TEST_F(InPlaceTraced, AWalkedDirectoryThatCannotBeOpenedOrReadIsNamed)
{
	REQUIRE_STRACE();
	ASSERT_EQ(mkdir((work + "/sub").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((work + "/sub/deeper").c_str(), 0755), 0);
	put_here("sub/deeper/b.txt", dos);
	// Which read fails, the directory named, and what becomes of a.txt.
	struct Failed {
		int when;
		const char *named;
		const std::string &a_then;
	};
	for (const Failed &f :
	     {Failed{1, "sub", dos},
	      // Its entries read, the read that finds their
	      // end failing.
	      Failed{2, "sub", dos}, Failed{3, "sub/deeper", unix_text}}) {
		SCOPED_TRACE(f.when);
		put_here("sub/a.txt", dos);
		EXPECT_OUTCOME(
		    run(traced({"-dR", "sub"},
			       {"-e", "inject=getdents64:error=EIO:when=" +
					  std::to_string(f.when)})),
		    "", diagnostic("lnfix-inplace", f.named, "EIO"), 1);
		EXPECT_BYTES(here("sub/a.txt"), f.a_then);
		EXPECT_BYTES(here("sub/deeper/b.txt"), dos);
	}
	EXPECT_EQ(names_in(work + "/sub"),
		  (std::vector<std::string>{"a.txt", "deeper"}));
	// The directory named, which cannot be opened.
	put_here("sub/a.txt", dos);
	const Seen seen = trace({"-dR", "sub"});
	size_t opened = seen.calls.size();
	for (size_t i = 0; i < seen.calls.size() && opened == seen.calls.size();
	     i++)
		if (seen.calls[i].line.find("\"sub\", ") != std::string::npos &&
		    seen.calls[i].line.find("O_DIRECTORY") != std::string::npos)
			opened = i;
	ASSERT_LT(opened, seen.calls.size());
	put_here("sub/a.txt", dos);
	EXPECT_OUTCOME(
	    run(traced({"-dR", "sub"},
		       {"-e", inject(call_at(seen.calls, opened), "EACCES")})),
	    "", diagnostic("lnfix-inplace", "sub", "EACCES"), 1);
	EXPECT_BYTES(here("sub/a.txt"), dos);
}

} // namespace
