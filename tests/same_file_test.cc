// SPDX-License-Identifier: BSD-2-Clause
// Converting a file onto itself would destroy it: refused, the file left as
// it was, however the two streams come to name it (another spelling, a hard
// or symbolic link, an inherited descriptor, a FIFO, another node for the
// same block device, a swap between the look and the open).  Devices that
// hold no file to lose, sockets and terminals may stand on both sides.

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "model.h"
#include "outcome.h"
#include "process.h"
#include "spawn.h"
#include "strace.h"

namespace {

using ::PrintTo;

const std::string content = "keep\nme\n";

struct SameFileRow {
	const char *name;
	std::vector<std::string> args;
	const char *stdin_file;  // stdin opened on this file, or ""
	const char *stdout_file; // stdout opened on it for appending, or ""
	const char *named;       // the output, as the diagnostic names it
};

// clang-format off
const SameFileRow same_file_rows[] = {
	// name               args                   < file  >> file  named
	{"twice_the_name",    {"f", "f"},            "",     "",      "f"},
	{"dot_slash",         {"./f", "f"},          "",     "",      "f"},
	{"dot_dot",           {"f", "dir/../f"},     "",     "",      "dir/../f"},
	{"hard_link",         {"f", "hard"},         "",     "",      "hard"},
	{"symlink",           {"soft", "f"},         "",     "",      "f"},
	{"appended_stdout",   {"f"},                 "",     "f",     "stdout"},
	{"both_inherited",    {},                    "f",    "f",     "stdout"},
	{"stdin_then_named",  {"f", "f"},            "f",    "",      "f"},
};
// clang-format on

class SameFile : public InTempDir,
		 public testing::WithParamInterface<SameFileRow> {
protected:
	void SetUp() override
	{
		InTempDir::SetUp();
		write_file("f", content);
		ASSERT_EQ(link(path("f").c_str(), path("hard").c_str()), 0);
		ASSERT_EQ(symlink("f", path("soft").c_str()), 0);
		ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
	}
};

TEST_P(SameFile, IsRefused)
{
	const SameFileRow &c = GetParam();
	Spawn r{.argv0 = "bsd2dos", .args = c.args};
	if (*c.stdin_file != '\0')
		r.stdin_file = path(c.stdin_file);
	if (*c.stdout_file != '\0') {
		r.stdout_file = path(c.stdout_file);
		r.stdout_append = true;
	}
	EXPECT_OUTCOME(run_here(r), "", refusal("bsd2dos", c.named), 1);
	EXPECT_BYTES(read_file("f"), content);
}

INSTANTIATE_TEST_SUITE_P(RegularFile, SameFile,
			 testing::ValuesIn(same_file_rows), RowName());

// The same FIFO on both sides would wait for itself for ever, and
// /dev/stdin named twice would read back its own output: both are refused
// before anything is opened, well within the deadline.
struct FifoRow {
	const char *name;
	const char *argv0;
	std::vector<std::string> args;
	const char *named;
};

// clang-format off
const FifoRow fifo_rows[] = {
	// name                argv0      args                          named
	{"fifo_twice",         "bsd2dos", {"ff", "ff"},                 "ff"},
	{"fifo_and_its_link",  "mac2bsd", {"ff-link", "ff"},            "ff"},
	{"dev_stdin_twice",    "dos2bsd", {"/dev/stdin", "/dev/stdin"}, "/dev/stdin"},
};
// clang-format on

class SameFifo : public InTempDir, public testing::WithParamInterface<FifoRow> {
protected:
	void SetUp() override
	{
		InTempDir::SetUp();
		ASSERT_EQ(mkfifo(path("ff").c_str(), 0644), 0);
		ASSERT_EQ(symlink("ff", path("ff-link").c_str()), 0);
	}
};

TEST_P(SameFifo, IsRefusedAtOnce)
{
	const FifoRow &c = GetParam();
	Spawn r{.argv0 = c.argv0, .args = c.args, .input = "input\n"};
	const Outcome o = run_here(r);
	EXPECT_OUTCOME(o, "", refusal(c.argv0, c.named), 1);
}

INSTANTIATE_TEST_SUITE_P(Fifo, SameFifo, testing::ValuesIn(fifo_rows),
			 RowName());

// A FIFO open for reading and writing, inherited as both streams.
TEST_F(SameFifo, InheritedAsBothStreamsIsRefused)
{
	const int fd = open(path("ff").c_str(), O_RDWR);
	ASSERT_GE(fd, 0) << strerror(errno);
	Spawn r{.argv0 = "bsd2dos", .stdin_fd = fd, .stdout_fd = fd};
	const Outcome o = run_here(r);
	close(fd);
	EXPECT_OUTCOME(o, "", refusal("bsd2dos", "stdout"), 1);
}

// Devices are no files to lose: the same one on both sides is fine.
TEST(SameDevice, NullOnBothSidesIsAllowed)
{
	Spawn r{.argv0 = "lnfix", .args = {"-D", "/dev/null", "/dev/null"}};
	EXPECT_OUTCOME(run(r), "", "", 0);

	r.args = {"-D"};
	r.stdin_file = "/dev/null";
	r.stdout_file = "/dev/null";
	EXPECT_OUTCOME(run(r), "", "", 0);
}

// A socket or a terminal on both sides is how a service or an interactive
// user runs a filter: allowed, as /dev/null twice is.
TEST(SameDevice, SocketOnBothSidesIsAllowed)
{
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	ASSERT_EQ(write(pair[0], "a\nb\n", 4), 4);
	ASSERT_EQ(shutdown(pair[0], SHUT_WR), 0);
	Spawn r{.argv0 = "bsd2dos", .stdin_fd = pair[1], .stdout_fd = pair[1]};
	const Outcome o = run(r);
	close(pair[1]);
	std::string back;
	char buf[64];
	ssize_t n;
	while ((n = read(pair[0], buf, sizeof buf)) > 0)
		back.append(buf, static_cast<size_t>(n));
	close(pair[0]);
	EXPECT_OUTCOME(o, "", "", 0);
	EXPECT_BYTES(back, "a\r\nb\r\n");
}

TEST(SameDevice, TerminalOnBothSidesIsAllowed)
{
	Pty pty;
	ASSERT_NO_FATAL_FAILURE(open_raw_pty(&pty));
	termios raw{};
	ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
	raw.c_cc[VMIN] = 0; // a read with nothing typed is the end of input
	raw.c_cc[VTIME] = 1;
	ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
	Spawn t{
	    .argv0 = "bsd2dos", .stdin_fd = pty.slave, .stdout_fd = pty.slave};
	const Outcome typed = run(t);
	close(pty.slave);
	close(pty.master);
	EXPECT_OUTCOME(typed, "", "", 0);
}

// A block device is one whatever node names it, on whatever file system
// the nodes stand; converting it onto itself would overwrite it while it is
// read.  Other device numbers, and a character device with the same
// numbers, are other files.  The nodes name a device number no driver
// holds, so that a run that is not refused fails at its open and can never
// touch a device.
struct BlockRow {
	const char *name;
	std::vector<std::string> args;
	const char *named; // the output, as the diagnostic names it
	const char *error; // the error of its open, or nullptr: refused
};

// clang-format off
const BlockRow block_rows[] = {
	// name                    args               named    error
	{"same_node_twice",        {"blk", "blk"},    "blk",   nullptr},
	{"two_nodes_one_device",   {"blk", "blk2"},   "blk2",  nullptr},
	// not the same file: the open of the output fails
	{"other_minor",            {"blk", "other"},  "other", "ENXIO"},
	{"character_node",         {"blk", "chr"},    "chr",   "ENXIO"},
};
// clang-format on

class SameBlockDevice : public InTempDir,
			public testing::WithParamInterface<BlockRow> {
protected:
	void SetUp() override
	{
		InTempDir::SetUp();
		major = unused_major();
		if (major < 0)
			GTEST_SKIP()
			    << "no unused device number among 240 to 254";
		const dev_t same = makedev(static_cast<unsigned>(major), 0);
		const dev_t other = makedev(static_cast<unsigned>(major), 1);
		if (mknod(path("blk").c_str(), S_IFBLK | 0600, same) != 0)
			GTEST_SKIP() << "cannot make a block device node here ("
				     << strerror(errno) << "); it takes root";
		ASSERT_EQ(mknod(path("blk2").c_str(), S_IFBLK | 0600, same), 0);
		ASSERT_EQ(mknod(path("other").c_str(), S_IFBLK | 0600, other),
			  0);
		ASSERT_EQ(mknod(path("chr").c_str(), S_IFCHR | 0600, same), 0);
		for (const char *node : {"blk", "other", "chr"}) {
			const int fd =
			    open(path(node).c_str(), O_RDONLY | O_NONBLOCK);
			const int error = errno;
			if (fd >= 0)
				close(fd);
			ASSERT_TRUE(fd < 0 && error == ENXIO)
			    << node << " opens: device number " << major
			    << " has a driver here";
		}
	}
	int major = -1;
};

TEST_P(SameBlockDevice, IsRefused)
{
	const BlockRow &c = GetParam();
	Spawn r{.argv0 = "bsd2dos", .args = c.args};
	EXPECT_OUTCOME(run_here(r), "",
		       c.error == nullptr
			   ? refusal("bsd2dos", c.named)
			   : diagnostic("bsd2dos", c.named, c.error),
		       1);
}

INSTANTIATE_TEST_SUITE_P(BlockDevice, SameBlockDevice,
			 testing::ValuesIn(block_rows), RowName());

// A second node for the device on a tmpfs of its own.
TEST_F(SameBlockDevice, NodeOnAnotherFileSystemIsRefused)
{
	ASSERT_EQ(mkdir(path("mnt").c_str(), 0755), 0);
	const std::string tmpfs_node = path("mnt") + "/blk";
	const Outcome o = in_mount_namespace(
	    dir,
	    "mount -t tmpfs tmpfs mnt && mknod mnt/blk b $1 0 && "
	    "exec \"$2\" blk \"$3\"",
	    {std::to_string(major), program_dir() + "/bsd2dos", tmpfs_node});
	if (const std::string why = namespace_refused(o); !why.empty())
		GTEST_SKIP() << "no mount namespace here: " << why;
	EXPECT_OUTCOME(o, "", refusal("bsd2dos", tmpfs_node), 1);
}

// Two files on two file systems may have the same inode number, as the
// first file made on each of two fresh tmpfs mounts does: they are two
// files, and one is converted into the other.
class TwoFileSystems : public InTempDir {};

TEST_F(TwoFileSystems, EqualInodesAreTwoFiles)
{
	ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
	const Outcome o = in_mount_namespace(
	    dir,
	    "mount -t tmpfs tmpfs a && mount -t tmpfs tmpfs b || exit; "
	    "printf 'one\\ntwo\\n' > a/f && : > b/f || exit; "
	    "[ \"$(stat -c %i a/f)\" = \"$(stat -c %i b/f)\" ] || exit 77; "
	    "\"$1\" a/f b/f && cat b/f",
	    {program_dir() + "/bsd2dos"});
	if (const std::string why = namespace_refused(o); !why.empty())
		GTEST_SKIP() << "no mount namespace here: " << why;
	if (o.status == 77)
		GTEST_SKIP() << "the two tmpfs files have different inodes";
	EXPECT_OUTCOME(o, "one\r\ntwo\r\n", "", 0);
}

// The output is swapped for the input between the first look and its open:
// while the program is held at the open of its output, the output is
// replaced by a hard link to the input.  The files actually opened decide,
// so the run is refused, and the input keeps every byte.
class SameFileTraced : public Traced {};

TEST_F(SameFileTraced, SwapBeforeTheOpenIsRefused)
{
	REQUIRE_STRACE();
	const std::string input = lines(3 * 4096);
	write_file("in", input);
	write_file("out", "old\n");
	ASSERT_EQ(link(path("in").c_str(), path("swap").c_str()), 0);
	Spawn r = by_link("bsd2dos", {"in", "out"});

	// glibc opens with openat, musl with open: find the one that opens
	// the output, and its rank among the calls of that name.
	Found opening;
	const std::vector<Call> calls = trace(r, "open,openat", 64);
	for (size_t i = 0; i < calls.size(); i++)
		if (calls[i].line.find("\"out\"") != std::string::npos)
			opening = call_at(calls, i);
	ASSERT_GT(opening.when, 0) << "no open of the output was traced";
	write_file("out", "old\n"); // the traced run converted into it

	// The program is held at the open for a while, a tenth of a second
	// at first; should the swap come only after the open went ahead (the
	// test was not scheduled in time), the run is made again, held ten
	// times as long.
	for (int held_ms = 100; held_ms <= 100000; held_ms *= 10) {
		const std::string log = path("held.log");
		Spawn held = r;
		under_strace(held,
			     {"-o", log, "-s", "64", "-e",
			      "trace=" + opening.call.name, "-e",
			      "inject=" + opening.call.name + ":delay_enter=" +
				  std::to_string(held_ms * 1000) +
				  ":when=" + std::to_string(opening.when)});
		held.cwd = dir;
		Child child = start(held);
		// strace logs the call as it enters it, before the delay, and
		// finishes its line with the result once the call returns.
		const auto opening_line = [&] {
			const std::string trace = read_file("held.log");
			const size_t at = trace.find("\"out\"");
			if (at == std::string::npos)
				return std::string();
			return trace.substr(at, trace.find('\n', at) - at);
		};
		EXPECT_TRUE(wait_until([&] { return !opening_line().empty(); },
				       run_deadline_ms))
		    << "the open of the output was never reached";
		ASSERT_EQ(rename(path("swap").c_str(), path("out").c_str()), 0);
		const bool in_time =
		    opening_line().find(" = ") == std::string::npos;
		const Outcome o = finish(child, "", held_ms + run_deadline_ms);
		if (!in_time && held_ms < 100000) {
			// Put the files back as they were, and try again.
			ASSERT_EQ(unlink(path("out").c_str()), 0);
			write_file("in", input);
			write_file("out", "old\n");
			ASSERT_EQ(
			    link(path("in").c_str(), path("swap").c_str()), 0);
			continue;
		}
		EXPECT_OUTCOME(o, "", refusal("bsd2dos", "out"), 1);
		EXPECT_BYTES(read_file("in"), input);
		return;
	}
}

} // namespace
