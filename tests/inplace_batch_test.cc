// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace's batches: every temporary file of a batch synced before
// any of its renames, the renames in the order the files were named, a
// failed sync refusing its file alone, the pool of threads that cannot
// start, runs of several batches under a low limit on open files, and a
// writer on a file of a later batch.

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "inplace.h"
#include "inplace_calls.h"
#include "inplace_traced.h"
#include "model.h"
#include "outcome.h"
#include "process.h"
#include "spawn.h"
#include "strace.h"
#include "writer.h"

namespace {

using ::PrintTo;

const std::string dos = "a\r\nb\r\n";
const std::string unix_text = "a\nb\n";

// The refusal of a file that a writer opened as it was converted.
std::string opened_meanwhile(const std::string &file)
{
	return "lnfix-inplace: " + file +
	       ": opened for writing by another process as it was "
	       "converted\n";
}

// With 22 descriptors, a batch holds three files.
constexpr int three_a_batch = 22;

// strace's options that keep the program from starting any thread, so that
// its one thread syncs every file, in the order named.
const std::vector<std::string> no_threads = {
    "-e", "inject=clone,clone3:error=EAGAIN"};

std::vector<std::string> names(const std::string &prefix, int count)
{
	std::vector<std::string> made;
	for (int i = 0; i < count; i++)
		made.push_back(prefix + std::to_string(10 + i) + ".txt");
	return made;
}

class Batches : public InPlaceTraced {
protected:
	void SetUp() override
	{
		InPlaceTraced::SetUp();
		if (const std::string why = batches_unusable(work);
		    !why.empty())
			GTEST_SKIP() << why;
	}
	void put_all(const std::vector<std::string> &files) const
	{
		for (const std::string &f : files)
			put_here(f, dos);
	}
	static std::vector<std::string> args(std::vector<std::string> files)
	{
		files.insert(files.begin(), "-d");
		return files;
	}
	// A run of `files`, three a batch, traced with `options`.
	Spawn batched(const std::vector<std::string> &files,
		      std::vector<std::string> options) const
	{
		Spawn r = traced(args(files), std::move(options));
		r.open_files = three_a_batch;
		return r;
	}
	// A run of `arguments` under a limit of `open_files` (-1: the test's
	// own), whose opens and renames strace logs.
	Spawn renames_traced(std::vector<std::string> arguments,
			     int open_files) const
	{
		Spawn r =
		    traced(std::move(arguments),
			   {"-e", "trace=openat,rename,renameat,renameat2"});
		r.open_files = open_files;
		return r;
	}
	// Of the run that strace logged: the temporary files it made before its
	// first rename, and the names its renames gave, in order.
	struct Renames {
		size_t made_before = 0;
		std::vector<std::string> names;
	};
	Renames renames_logged() const
	{
		Renames seen;
		for (const Call &c : parse_trace(read_file("strace.log"))) {
			if (c.name.starts_with("rename")) {
				const size_t quote = c.line.rfind(", \"");
				seen.names.push_back(c.line.substr(
				    quote + 3,
				    c.line.find('"', quote + 3) - quote - 3));
			} else if (seen.names.empty() &&
				   c.line.find("\".lnfix-") !=
				       std::string::npos) {
				seen.made_before++;
			}
		}
		return seen;
	}
};

// Every thread followed, the temporary files of each batch of seven files,
// three a batch, are all synced before the first of that batch's renames,
// and the renames come in the order the files were named.
TEST_F(Batches, AreSyncedWholeBeforeTheirRenamesInTheOrderNamed)
{
	REQUIRE_STRACE();
	const std::vector<std::string> files = names("f", 7);
	put_all(files);
	EXPECT_OUTCOME(
	    run(batched(files, {"-f", "-e",
				"trace=openat,fsync,fdatasync,rename,renameat,"
				"renameat2,close"})),
	    "", "", 0);
	std::map<long, bool> synced; // by temporary file's descriptor
	std::map<int, long> syncing; // by thread: the sync under way
	std::vector<std::string> renamed;
	for (const ThreadLine &l : thread_lines(read_file("strace.log"))) {
		const std::string &c = l.call;
		if (c.starts_with("openat(") &&
		    c.find("\".lnfix-") != std::string::npos &&
		    c.find("O_CREAT") != std::string::npos) {
			synced[atol(c.c_str() + c.rfind(" = ") + 3)] = false;
		} else if (c.starts_with("fsync(")) {
			const long fd = atol(c.c_str() + 6);
			if (c.find("<unfinished") != std::string::npos)
				syncing[l.pid] = fd;
			else if (synced.count(fd) != 0)
				synced[fd] = true;
		} else if (c.starts_with("<... fsync resumed>") &&
			   syncing.count(l.pid) != 0) {
			if (synced.count(syncing[l.pid]) != 0)
				synced[syncing[l.pid]] = true;
			syncing.erase(l.pid);
		} else if (c.starts_with("rename")) {
			for (const auto &[fd, done] : synced)
				if (!done)
					ADD_CASE_FAILURE(
					    "a rename before the sync of "
					    "temporary file " +
					    std::to_string(fd) + ": " + c);
			const size_t quote = c.rfind(", \"");
			renamed.push_back(c.substr(
			    quote + 3, c.find('"', quote + 3) - quote - 3));
		} else if (c.starts_with("close(")) {
			// A temporary file closed after its sync: its
			// descriptor may be taken by the next batch's.
			const long fd = atol(c.c_str() + 6);
			if (synced.count(fd) != 0 && synced[fd])
				synced.erase(fd);
		}
	}
	EXPECT_EQ(renamed, files) << "the renames, in their order";
	for (const std::string &f : files)
		EXPECT_BYTES(here(f), unix_text);
}

// A batch holds as many files as the limit on open files leaves room for,
// two descriptors each, sixteen kept for the rest: the temporary files made
// before the first rename.
TEST_F(Batches, HoldAsManyFilesAsTheDescriptorsAllow)
{
	REQUIRE_STRACE();
	const std::vector<std::string> files = names("f", 6);
	for (const auto &[limit, held] :
	     {std::pair{19, 1U}, std::pair{20, 2U}, std::pair{22, 3U}}) {
		SCOPED_TRACE(limit);
		put_all(files);
		EXPECT_OUTCOME(run(renames_traced(args(files), limit)), "", "",
			       0);
		EXPECT_EQ(renames_logged().made_before, held);
	}
}

// A batch goes on from one directory to the next, each kept open for its
// files, as many as the descriptors left beyond a full batch allow, one in
// eight of them (four at 560, one at 536, none at 528 or fewer); otherwise
// a batch is of one directory's files.  The temporary files made before the
// first rename, and the renames in the order named.
TEST_F(Batches, HoldTheFilesOfSeveralDirectoriesWhereTheDescriptorsAllow)
{
	REQUIRE_STRACE();
	std::vector<std::string> files;
	for (const char *d : {"a", "b", "c", "d"}) {
		ASSERT_EQ(mkdir((work + "/" + d).c_str(), 0755), 0);
		for (const std::string &f : names(std::string(d) + "/f", 3))
			files.push_back(f);
	}
	for (const auto &[limit, held] :
	     {std::pair{560, 12U}, std::pair{536, 6U}, std::pair{22, 3U}}) {
		SCOPED_TRACE(limit);
		put_all(files);
		EXPECT_OUTCOME(run(renames_traced(args(files), limit)), "", "",
			       0);
		const Renames seen = renames_logged();
		EXPECT_EQ(seen.made_before, held);
		std::vector<std::string> bases;
		for (const std::string &f : files)
			bases.push_back(f.substr(2));
		EXPECT_EQ(seen.names, bases) << "the renames, in their order";
		for (const std::string &f : files)
			EXPECT_BYTES(here(f), unix_text);
	}
}

// So too in a walk of a tree: the directories left are kept, and the names
// of their files with them, which each file's line of -v shows once it is
// in place.  A directory that the walk goes down from puts the batch in
// place first where files of its own wait in it.
TEST_F(Batches, AWalkHoldsTheFilesOfSeveralDirectoriesWhereTheDescriptorsAllow)
{
	REQUIRE_STRACE();
	std::vector<std::string> files;
	ASSERT_EQ(mkdir((work + "/t").c_str(), 0755), 0);
	for (const char *d : {"t/a", "t/b", "t/c"}) {
		ASSERT_EQ(mkdir((work + "/" + d).c_str(), 0755), 0);
		for (const std::string &f : names(std::string(d) + "/f", 3))
			files.push_back(f);
	}
	// t/m.txt waits as the walk goes down to t/n.
	ASSERT_EQ(mkdir((work + "/t/n").c_str(), 0755), 0);
	for (const char *f : {"t/m.txt", "t/n/f.txt", "t/z.txt"})
		files.emplace_back(f);
	std::string told;
	for (const std::string &f : files)
		told += "converted\t" + f + "\n";
	for (const auto &[limit, held] :
	     {std::pair{560, 10U}, std::pair{22, 3U}}) {
		SCOPED_TRACE(limit);
		put_all(files);
		EXPECT_OUTCOME(run(renames_traced({"-v", "-dR", "t"}, limit)),
			       told, "", 0);
		EXPECT_EQ(renames_logged().made_before, held);
		for (const std::string &f : files)
			EXPECT_BYTES(here(f), unix_text);
	}
}

// Files larger than a read wait in the batch too, up to 64 MiB of them: one
// that takes them past that ends the batch, and so does one of UTF-16 (read
// through a stream of its own).  The temporary files made before the first
// rename.
struct LargeFiles {
	int count;
	std::string bytes;
	std::string converted;
};

struct LargeBatch {
	const char *name;
	std::vector<LargeFiles> files;
	size_t held;
};

std::string repeated(const std::string &line, size_t times)
{
	std::string bytes;
	for (size_t i = 0; i < times; i++)
		bytes += line;
	return bytes;
}

// 8-bit text of `size` bytes or a little more, and UTF-16 of `lines` lines.
LargeFiles large(int count, size_t size)
{
	const size_t lines = size / 8 + 1;
	return {count, repeated("a line\r\n", lines),
		repeated("a line\n", lines)};
}

LargeFiles wide(size_t lines)
{
	std::string bytes = "\xff\xfe";
	std::string converted = bytes;
	bytes.append(repeated(std::string("a\0\r\0\n\0", 6), lines));
	converted.append(repeated(std::string("a\0\n\0", 4), lines));
	return {1, bytes, converted};
}

const LargeFiles small_dos = {1, dos, unix_text};

const LargeBatch large_batches[] = {
    {"wait_together", {large(3, 70000)}, 3},
    {"past_64_mib_ends_the_batch", {large(6, 13U << 20)}, 5},
    {"utf16_ends_the_batch", {small_dos, wide(20000), small_dos}, 2},
};

class LargeBatches : public Batches,
		     public testing::WithParamInterface<LargeBatch> {};

TEST_P(LargeBatches, WaitUpToTheirShare)
{
	REQUIRE_STRACE();
	std::vector<std::string> files;
	std::vector<std::string> wants;
	for (const LargeFiles &some : GetParam().files)
		for (int i = 0; i < some.count; i++) {
			files.push_back(
			    names("f", static_cast<int>(files.size() + 1))
				.back());
			put_here(files.back(), some.bytes);
			wants.push_back(some.converted);
		}
	EXPECT_OUTCOME(run(renames_traced(args(files), -1)), "", "", 0);
	EXPECT_EQ(renames_logged().made_before, GetParam().held);
	for (size_t i = 0; i < files.size(); i++)
		EXPECT_BYTES(here(files[i]), wants[i]);
}

INSTANTIATE_TEST_SUITE_P(InPlace, LargeBatches,
			 testing::ValuesIn(large_batches), RowName());

// Where no thread can be had, the program's one thread syncs every file,
// each before the first rename of its batch; threads are asked for once.
TEST_F(Batches, AreSyncedWithoutThreads)
{
	REQUIRE_STRACE();
	const std::vector<std::string> files = names("f", 7);
	put_all(files);
	std::vector<std::string> options = no_threads;
	options.insert(options.end(),
		       {"-e", "trace=openat,fsync,rename,renameat,renameat2,"
			      "clone,clone3"});
	EXPECT_OUTCOME(run(batched(files, options)), "", "", 0);
	const Seen seen = seen_in(parse_trace(read_file("strace.log")));
	size_t syncs = 0;
	size_t renames = 0;
	size_t asked = 0;
	for (const Call &c : seen.calls) {
		if (c.name == "fsync" && c.result == 0)
			syncs++;
		if (c.name.starts_with("rename")) {
			renames++;
			if (syncs < std::min<size_t>(7, (renames + 2) / 3 * 3))
				ADD_CASE_FAILURE("a rename before its batch "
						 "was synced: " +
						 c.line);
		}
		if (c.name.starts_with("clone") && c.result >= 0)
			ADD_CASE_FAILURE("a thread started: " + c.line);
		asked += c.name.starts_with("clone") ? 1U : 0U;
	}
	EXPECT_EQ(asked, 1U) << "threads asked for once, not for each batch";
	EXPECT_EQ(renames, files.size());
	for (const std::string &f : files)
		EXPECT_BYTES(here(f), unix_text);
}

struct FailedSync {
	const char *name;
	int nth; // whose sync fails: the nth file of a batch of three
};

// clang-format off
const FailedSync failed_syncs[] = {
	// name     nth
	{"first",   1},
	{"middle",  2},
	{"last",    3},
};
// clang-format on

class FailedSyncs : public Batches,
		    public testing::WithParamInterface<FailedSync> {};

// A sync that fails refuses that file alone, which is named and left as it
// was, with no temporary file beside it; the others of its batch are put in
// place.
TEST_P(FailedSyncs, RefuseThatFileAlone)
{
	REQUIRE_STRACE();
	const FailedSync &row = GetParam();
	const std::vector<std::string> files = names("f", 3);
	put_all(files);
	std::vector<std::string> options = no_threads;
	options.insert(options.end(), {"-e", "inject=fsync:error=EIO:when=" +
						 std::to_string(row.nth)});
	const std::string failed = files[static_cast<size_t>(row.nth - 1)];
	EXPECT_OUTCOME(run(batched(files, options)), "",
		       diagnostic("lnfix-inplace", failed, "EIO"), 1);
	for (const std::string &f : files)
		EXPECT_BYTES(here(f), f == failed ? dos : unix_text);
	EXPECT_EQ(names_in(work), files);
}

INSTANTIATE_TEST_SUITE_P(InPlace, FailedSyncs, testing::ValuesIn(failed_syncs),
			 RowName());

// So too where the pool's threads sync the batch: each file whose sync
// failed is named with the sync's own error, whichever thread it was.
// (strace counts the calls of each thread apart: the first sync of each
// fails, the directory's too where the main thread synced no file.)
TEST_F(Batches, AFailedSyncInThePoolRefusesThatFileAlone)
{
	REQUIRE_STRACE();
	const std::vector<std::string> files = names("f", 3);
	put_all(files);
	const Outcome o =
	    run(batched(files, {"-e", "inject=fsync:error=EIO:when=1"}));
	EXPECT_EQ(o.status, 1) << o.err;
	std::vector<std::string> failed;
	size_t start = 0;
	for (size_t end; (end = o.err.find('\n', start)) != std::string::npos;
	     start = end + 1) {
		const std::string line = o.err.substr(start, end - start + 1);
		bool known = false;
		for (const std::string &f : files)
			if (line == diagnostic("lnfix-inplace", f, "EIO")) {
				failed.push_back(f);
				known = true;
			}
		if (line == diagnostic("lnfix-inplace", ".", "EIO"))
			known = true;
		EXPECT_TRUE(known) << "said: " << line;
	}
	EXPECT_FALSE(failed.empty()) << "no file named: " << o.err;
	for (const std::string &f : files)
		EXPECT_BYTES(here(f), std::find(failed.begin(), failed.end(),
						f) != failed.end()
					  ? dos
					  : unix_text);
	EXPECT_EQ(names_in(work), files);
	bool threads = false;
	for (const Call &c : parse_trace(read_file("strace.log")))
		threads =
		    threads || (c.name.starts_with("clone") && c.result > 0);
	EXPECT_TRUE(threads) << "no thread synced the batch";
}

// Forty files in batches of three, each of which holds two descriptors
// until it is put in place: a descriptor that is never closed would run the
// limit out within a few batches (or files, where each is a batch of one).
TEST_F(InPlaceTraced, ManyBatchesUnderALowLimitOnOpenFiles)
{
	const std::vector<std::string> files = names("f", 40);
	for (const std::string &f : files)
		put_here(f, dos);
	std::vector<std::string> arguments = files;
	arguments.insert(arguments.begin(), "-d");
	Spawn r = inplace(arguments);
	r.cwd = work;
	r.open_files = three_a_batch;
	EXPECT_OUTCOME(run(r), "", "", 0);
	for (const std::string &f : files)
		EXPECT_BYTES(here(f), unix_text);
}

// Files too large to be read whole, each a batch of one under a limit of
// ten open files, have each original closed once its file is renamed
// over, by the program itself while no pool of threads has been started:
// a descriptor kept open would soon leave none for the next file.
TEST_F(Batches, LargeFilesUnderALowLimitOnOpenFiles)
{
	const std::vector<std::string> files = names("f", 24);
	std::string large;
	while (large.size() < 70000)
		large += "a line of a large file\r\n";
	// With a pool, and where no thread can be had (all closed by the
	// program's one thread then).
	for (const bool threads : {true, false}) {
		SCOPED_TRACE(threads ? "threads" : "no threads");
		if (!threads && !strace_unusable().empty())
			break;
		for (const std::string &f : files)
			put_here(f, large);
		Spawn r = threads ? inplace(args(files))
				  : traced(args(files), no_threads);
		r.cwd = work;
		r.open_files = 10;
		EXPECT_OUTCOME(run(r), "", "", 0);
		const std::string want = model("dos2bsd", large);
		for (const std::string &f : files)
			EXPECT_BYTES(here(f), want);
	}
}

// In a run of more files than two batches hold, a writer that opens one of
// the last files while its temporary file is made is held by its lease,
// let go, and keeps its bytes; that file alone is refused.
TEST_F(Batches, AWriterOnALaterBatchsFileLosesNoByte)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	const std::vector<std::string> files = names("f", 8);
	put_all(files);
	const Seen seen = trace_run(batched(files, {}));
	const Found made = find(seen, {creates_temporary, "openat", 8});
	ASSERT_FALSE(made.call.name.empty());
	put_all(files);
	Child child;
	const int tracee = start_held_run(
	    batched(files, {"-e", signal_at(made, "SIGSTOP")}), &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	const std::string last = work + "/" + files.back();
	Writer writer(last, Write::append, "more\r\n", geteuid());
	EXPECT_TRUE(held_by_lease(last, run_deadline_ms))
	    << "the writer was never held by a lease";
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	EXPECT_TRUE(writer.end());
	EXPECT_OUTCOME(o, "", opened_meanwhile(files.back()), 1);
	for (const std::string &f : files)
		EXPECT_BYTES(here(f),
			     f == files.back() ? dos + "more\r\n" : unix_text);
	EXPECT_EQ(names_in(work), files);
}

// The syncs of a batch are made at once, from a pool of threads: while the
// first is slow (strace holds each sync a fifth of a second), the others'
// are taken by other threads, those of the second batch too, whose threads
// wait from the first.
TEST_F(Batches, AreSyncedBySeveralThreadsAtOnce)
{
	REQUIRE_STRACE();
	const std::vector<std::string> files = names("f", 6);
	put_all(files);
	EXPECT_OUTCOME(
	    run(batched(files, {"-f", "-e", "trace=openat,fsync", "-e",
				"inject=fsync:delay_exit=200000"})),
	    "", "", 0);
	// Each temporary file, in the order made: its descriptor and the
	// thread that synced it.
	std::vector<std::pair<long, int>> made;
	for (const ThreadLine &l : thread_lines(read_file("strace.log"))) {
		const std::string &c = l.call;
		if (c.starts_with("openat(") &&
		    c.find("\".lnfix-") != std::string::npos &&
		    c.find("O_CREAT") != std::string::npos) {
			made.emplace_back(atol(c.c_str() + c.rfind(" = ") + 3),
					  0);
		} else if (c.starts_with("fsync(")) {
			const long fd = atol(c.c_str() + 6);
			for (auto &[temporary, pid] : made)
				if (temporary == fd && pid == 0)
					pid = l.pid;
		}
	}
	ASSERT_EQ(made.size(), 6U);
	for (size_t batch = 0; batch < 2; batch++) {
		std::vector<int> threads;
		for (size_t i = 3 * batch; i < 3 * batch + 3; i++)
			if (std::find(threads.begin(), threads.end(),
				      made[i].second) == threads.end())
				threads.push_back(made[i].second);
		EXPECT_GE(threads.size(), 2U)
		    << "batch " << batch + 1
		    << ": its three syncs were made by one thread";
	}
	for (const std::string &f : files)
		EXPECT_BYTES(here(f), unix_text);
}

// Each original of a run that `files` names, in the order opened, as a log
// strace wrote following every thread shows it: its name and descriptor,
// whether its name has been renamed over, and which thread closed it
// (0: none).  `at_rename` is told, at each rename, how many originals
// are renamed over and not yet closed.
struct Opened {
	std::string name;
	long fd;
	bool renamed = false;
	int closed_by = 0;
};

std::vector<Opened>
originals_in(const std::vector<ThreadLine> &lines,
	     const std::vector<std::string> &files,
	     const std::function<void(const std::string &, size_t)> &at_rename)
{
	std::vector<Opened> opened;
	const auto names_one = [](const std::string &call,
				  const std::string &name) {
		return call.find("\"" + name + "\"") != std::string::npos;
	};
	for (const ThreadLine &l : lines) {
		const std::string &c = l.call;
		if (c.starts_with("openat(") &&
		    c.find("O_RDONLY") != std::string::npos) {
			for (const std::string &f : files)
				if (names_one(c, f))
					opened.push_back(
					    {f, atol(c.c_str() +
						     c.rfind(" = ") + 3)});
		} else if (c.starts_with("rename")) {
			size_t unclosed = 0;
			for (Opened &o : opened) {
				o.renamed = o.renamed || names_one(c, o.name);
				unclosed +=
				    o.renamed && o.closed_by == 0 ? 1U : 0U;
			}
			at_rename(c, unclosed);
		} else if (c.starts_with("close(")) {
			for (Opened &o : opened) {
				if (o.closed_by != 0 ||
				    o.fd != atol(c.c_str() + 6))
					continue;
				EXPECT_TRUE(o.renamed)
				    << o.name << " closed before its rename";
				o.closed_by = l.pid;
			}
		}
	}
	return opened;
}

// On a disk each replaced original is closed (and so freed) by a thread of
// the pool, not by the thread that goes on renaming: only once its name
// holds the new file, and with no more of them waiting to be closed than
// the descriptors left by a full batch: here four.
TEST_F(Batches, TheReplacedOriginalsAreClosedByThePool)
{
	REQUIRE_STRACE();
	constexpr size_t waiting_at_most = 4;
	const std::vector<std::string> files = names("f", 12);
	put_all(files);
	Spawn r = traced(args(files), {"-f", "-e",
				       "trace=openat,close,rename,"
				       "renameat,renameat2"});
	r.open_files = 16 + 2 * 256 + static_cast<int>(waiting_at_most);
	EXPECT_OUTCOME(run(r), "", "", 0);
	const std::vector<ThreadLine> lines =
	    thread_lines(read_file("strace.log"));
	ASSERT_FALSE(lines.empty());
	const int main_thread = lines.front().pid;
	const std::vector<Opened> opened = originals_in(
	    lines, files, [](const std::string &call, size_t unclosed) {
		    // The one just renamed is not yet handed over.
		    EXPECT_LE(unclosed, waiting_at_most + 1)
			<< "originals waiting to be closed at " << call;
	    });
	ASSERT_EQ(opened.size(), files.size());
	for (const Opened &o : opened) {
		EXPECT_NE(o.closed_by, 0) << o.name << " never closed";
		EXPECT_NE(o.closed_by, main_thread)
		    << o.name << " closed by the main thread";
	}
	for (const std::string &f : files)
		EXPECT_BYTES(here(f), unix_text);
}

// Files too large to be read whole, in one batch, have their originals
// closed too, each once renamed over: the first few by the program's one
// thread, the rest by the pool or, where no thread can be had, by that
// thread still.  Two may wait to be closed here.
TEST_F(Batches, TheOriginalsOfLargeFilesAreClosedWithOrWithoutThreads)
{
	REQUIRE_STRACE();
	const std::vector<std::string> files = names("f", 20);
	std::string large;
	while (large.size() < 70000)
		large += "a line of a large file\r\n";
	const std::string want = model("dos2bsd", large);
	for (const bool threads : {true, false}) {
		SCOPED_TRACE(threads ? "threads" : "no threads");
		for (const std::string &f : files)
			put_here(f, large);
		// Only a call traced is failed as asked.
		std::vector<std::string> options = {
		    "-f", "-e",
		    "trace=openat,close,rename,renameat,renameat2,clone,"
		    "clone3"};
		if (!threads)
			options.insert(options.end(), no_threads.begin(),
				       no_threads.end());
		Spawn r = traced(args(files), options);
		r.open_files = 16 + 2 * 256 + 2;
		EXPECT_OUTCOME(run(r), "", "", 0);
		const std::vector<Opened> opened =
		    originals_in(thread_lines(read_file("strace.log")), files,
				 [](const std::string &, size_t) {});
		EXPECT_EQ(opened.size(), files.size());
		for (const Opened &o : opened)
			EXPECT_NE(o.closed_by, 0) << o.name << " never closed";
		for (const std::string &f : files)
			EXPECT_BYTES(here(f), want);
	}
}

// On a file system that keeps its files in memory, where a sync costs
// nothing, no file waits for another: each is renamed before the next
// one's temporary file is made.
TEST_F(InPlaceTraced, OnTmpfsEachFileGoesAlone)
{
	REQUIRE_STRACE();
	ASSERT_EQ(mkdir(path("mem").c_str(), 0755), 0);
	const Outcome o = in_mount_namespace(
	    dir,
	    "mount -t tmpfs tmpfs mem || exit; cd mem || exit; "
	    "printf 'a\\r\\n' > a && printf 'b\\r\\n' > b || exit; "
	    // LeakSanitizer cannot work under ptrace, as under_strace says.
	    "\"$1\" -qq -E ASAN_OPTIONS=detect_leaks=0 -o ../strace.log "
	    "-e trace=openat,rename,renameat,renameat2 "
	    "-- \"$2\" -d a b || exit; cat a b; "
	    // And walked.
	    "printf 'a\\r\\n' > a && printf 'b\\r\\n' > b || exit; "
	    "\"$1\" -qq -E ASAN_OPTIONS=detect_leaks=0 -o ../walked.log "
	    "-e trace=openat,rename,renameat,renameat2 "
	    "-- \"$2\" -dR . || exit; cat a b",
	    {find_in_path("strace"), program_dir() + "/lnfix-inplace"});
	if (const std::string why = namespace_refused(o); !why.empty())
		GTEST_SKIP() << "no mount namespace here: " << why;
	EXPECT_OUTCOME(o, "a\nb\na\nb\n", "", 0);
	for (const char *log : {"strace.log", "walked.log"}) {
		SCOPED_TRACE(log);
		std::vector<std::string> order;
		for (const Call &c : parse_trace(read_file(log))) {
			if (c.line.find("\".lnfix-") == std::string::npos)
				continue;
			order.push_back(c.name.starts_with("rename") ? "rename"
								     : "made");
		}
		EXPECT_EQ(order, (std::vector<std::string>{"made", "rename",
							   "made", "rename"}));
	}
}

// Once a batch is put in place without swaps (a file system that cannot
// swap names: the swap fails with EINVAL), a writer that opens a file of
// the next batch is let go at once, not when its file's turn comes: the
// program, held again at that file's sync, finds it has written.
TEST_F(Batches, AWriterIsLetGoAtOnceAfterABatchWithoutSwaps)
{
	if (const std::string why = leases_unusable(work); !why.empty())
		GTEST_SKIP() << why;
	REQUIRE_STRACE();
	const std::vector<std::string> files = names("f", 4);
	put_all(files);
	std::vector<std::string> options = no_threads;
	options.insert(options.end(), {"-e", "inject=renameat2:error=EINVAL"});
	const Seen seen = seen_in(parse_trace([&] {
		EXPECT_OUTCOME(run(batched(files, options)), "", "", 0);
		return read_file("strace.log");
	}()));
	const Found made = find(seen, {creates_temporary, "openat", 4});
	// The last file's sync: the first on its temporary file once made.
	Found sync;
	bool after = false;
	for (size_t i = 0; i < seen.calls.size() && sync.when == 0; i++) {
		const Call &c = seen.calls[i];
		after = after ||
			(c.name == made.call.name && c.line == made.call.line);
		if (after && c.name == "fsync" && c.fd == made.call.result)
			sync = call_at(seen.calls, i);
	}
	ASSERT_GT(sync.when, 0) << "no sync of the last temporary file";
	put_all(files);
	std::vector<std::string> held = options;
	held.insert(held.end(), {"-e", signal_at(made, "SIGSTOP"), "-e",
				 signal_at(sync, "SIGSTOP")});
	Child child;
	const int tracee = start_held_run(batched(files, held), &child);
	ASSERT_GT(tracee, 0) << "the program was never held";
	const std::string last = work + "/" + files.back();
	Writer writer(last, Write::append, "more\r\n", geteuid());
	EXPECT_TRUE(held_by_lease(last, run_deadline_ms))
	    << "the writer was never held by a lease";
	kill(tracee, SIGCONT);
	EXPECT_TRUE(wait_until([&] { return stops(path("strace.log")) == 2; },
			       run_deadline_ms))
	    << "the program was never held at the last file's sync";
	EXPECT_TRUE(writer.wrote(2000)) << "the writer waited for its turn";
	kill(tracee, SIGCONT);
	const Outcome o = finish(child, "");
	EXPECT_TRUE(writer.end());
	EXPECT_OUTCOME(o, "", opened_meanwhile(files.back()), 1);
	EXPECT_BYTES(here(files.back()), dos + "more\r\n");
}

} // namespace
