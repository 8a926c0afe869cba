// SPDX-License-Identifier: BSD-2-Clause
// Slips of the hand that must cost no data and no endless run: a failing
// run leaves an existing output file as it was, the same file, FIFO or
// block device on both sides is refused at once, and a reader that has gone
// away ends the conversion.

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libc.h"
#include "model.h"
#include "spawn.h"
#include "usage.h"

namespace {

// Long enough for any run here that works, short enough that a hang fails
// the test instead of stalling the suite.
constexpr int deadline_ms = 20000;

const std::string kept = "every\r\nbyte\nof this\rmust stay\n";

class Safety : public InTempDir {
protected:
	void SetUp() override
	{
		InTempDir::SetUp();
		write_file("in", "one\ntwo\n");
		write_file("keep", kept);
		ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
	}
	Outcome run_as(const char *argv0, std::vector<std::string> args)
	{
		Spawn r;
		r.argv0 = argv0;
		r.args = std::move(args);
		r.timeout_ms = deadline_ms;
		return run_here(r);
	}
	static std::string diagnostic(const std::string &prog,
				      const std::string &name,
				      const std::string &error)
	{
		return prog + ": " + name + ": " + libc_text(error) + "\n";
	}
	static std::string refusal(const std::string &prog,
				   const std::string &name)
	{
		return prog + ": " + name +
		       ": input and output are the same file\n";
	}
};

struct KeepCase {
	const char *argv0;
	std::vector<std::string> args;
	std::string err;
};

// Every run that ends before the input has given anything leaves the output
// file byte for byte as it was.
TEST_F(Safety, FailedRunLeavesTheOutputAsItWas)
{
	ASSERT_EQ(link(path("keep").c_str(), path("hard").c_str()), 0);
	// clang-format off
	const KeepCase cases[] = {
		// argv0     args                        stderr
		{"bsd2dos",  {"missing", "keep"},        diagnostic("bsd2dos", "missing", "ENOENT")},
		{"bsd2dos",  {"nodir/in", "keep"},       diagnostic("bsd2dos", "nodir/in", "ENOENT")},
		{"bsd2dos",  {"dir", "keep"},            diagnostic("bsd2dos", "dir", "EISDIR")},
		{"lnfix",    {"in", "keep"},             usage_text},
		{"BSD2DOS",  {"in", "keep"},             usage_text},
		{"lnfix",    {"missing", "keep"},        diagnostic("lnfix", "missing", "ENOENT")},
		{"bsd2dos",  {"in", "keep", "more"},     usage_text},
		{"bsd2dos",  {"keep", "keep"},           refusal("bsd2dos", "keep")},
		{"bsd2dos",  {"hard", "keep"},           refusal("bsd2dos", "keep")},
		{"dos2bsd",  {"./keep", "dir/../keep"},  refusal("dos2bsd", "dir/../keep")},
	};
	// clang-format on
	for (const KeepCase &c : cases) {
		std::string line = c.argv0;
		for (const std::string &a : c.args)
			line += " " + a;
		SCOPED_TRACE(line);
		expect_outcome(run_as(c.argv0, c.args), "", c.err, 1);
		EXPECT_BYTES(read_file("keep"), kept);
	}
}

// A run killed while it waits for its first byte, as when the user gives
// up on a pipe nobody writes to yet, has not emptied the output.
TEST_F(Safety, RunKilledBeforeItsFirstByteKeepsTheOutput)
{
	int feed[2];
	ASSERT_EQ(pipe(feed), 0);
	Spawn r;
	r.argv0 = "bsd2dos";
	r.args = {"/dev/stdin", "keep"};
	r.stdin_fd = feed[0];
	r.cwd = dir;
	Child child = start(r);
	close(feed[0]);
	// Wait until it is asleep with both operands bound: it has opened
	// the output and waits for the input.
	const std::string proc = "/proc/" + std::to_string(child.pid);
	bool waiting = false;
	for (int tries = 0; tries < 2000 && !waiting; tries++) {
		char target[256] = {};
		const ssize_t n = readlink((proc + "/fd/1").c_str(), target,
					   sizeof target - 1);
		const std::string stat = file_contents(proc + "/stat");
		const size_t paren = stat.rfind(')');
		waiting = n > 0 && std::string(target) == path("keep") &&
			  paren != std::string::npos &&
			  stat.compare(paren, 4, ") S ") == 0;
		if (!waiting)
			usleep(5000);
	}
	EXPECT_TRUE(waiting) << "the program never came to wait for input";
	usleep(100000);
	kill(child.pid, SIGINT);
	const Outcome o = finish(child, "", deadline_ms);
	close(feed[1]);
	expect_outcome(o, "", "", 128 + SIGINT);
	EXPECT_BYTES(read_file("keep"), kept);
}

// A run that goes ahead replaces all of the old content: a result shorter
// than what stood in the file leaves no tail of it behind.
TEST_F(Safety, RunThatGoesAheadReplacesTheWholeFile)
{
	for (const char *filter : filters) {
		SCOPED_TRACE(filter);
		write_file("keep", std::string(10000, 'x'));
		expect_outcome(run_as(filter, {"in", "keep"}), "", "", 0);
		EXPECT_BYTES(read_file("keep"), model(filter, "one\ntwo\n"));
	}
	// The output that did not exist is created, and one that has no
	// content to drop is written as it is.
	expect_outcome(run_as("bsd2dos", {"in", "new"}), "", "", 0);
	EXPECT_BYTES(read_file("new"), "one\r\ntwo\r\n");
	expect_outcome(run_as("bsd2dos", {"in", "/dev/null"}), "", "", 0);
	// An empty input leaves an empty file.
	expect_outcome(run_as("bsd2dos", {"/dev/null", "keep"}), "", "", 0);
	EXPECT_BYTES(read_file("keep"), "");
}

// The same FIFO on both sides would wait for itself for ever, and
// /dev/stdin named twice would read back its own output: both are refused
// before anything is opened, well within the deadline.
TEST_F(Safety, SameFifoIsRefusedAtOnce)
{
	ASSERT_EQ(mkfifo(path("ff").c_str(), 0644), 0);
	ASSERT_EQ(symlink("ff", path("ff-link").c_str()), 0);
	// clang-format off
	const KeepCase cases[] = {
		// argv0     args                          stderr
		{"bsd2dos",  {"ff", "ff"},                 refusal("bsd2dos", "ff")},
		{"mac2bsd",  {"ff-link", "ff"},            refusal("mac2bsd", "ff")},
		{"dos2bsd",  {"/dev/stdin", "/dev/stdin"}, refusal("dos2bsd", "/dev/stdin")},
	};
	// clang-format on
	for (const KeepCase &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.args[1]);
		Spawn r;
		r.argv0 = c.argv0;
		r.args = c.args;
		r.input = "input\n";
		r.timeout_ms = deadline_ms;
		const Outcome o = run_here(r);
		EXPECT_FALSE(o.timed_out);
		expect_outcome(o, "", c.err, 1);
	}

	// A FIFO open for reading and writing, inherited as both streams.
	const int fd = open(path("ff").c_str(), O_RDWR);
	ASSERT_GE(fd, 0) << strerror(errno);
	Spawn r;
	r.argv0 = "bsd2dos";
	r.stdin_fd = fd;
	r.stdout_fd = fd;
	r.timeout_ms = deadline_ms;
	const Outcome o = run_here(r);
	close(fd);
	EXPECT_FALSE(o.timed_out);
	expect_outcome(o, "", refusal("bsd2dos", "stdout"), 1);
}

// A device major number that no driver holds: one of those Linux keeps for
// local and experimental use (240 to 254) that /proc/devices lists neither
// for block nor for character devices, or -1.  A node for it opens to
// ENXIO, so that not a byte can be read or written through it.
int unused_major()
{
	const std::string listed = file_contents("/proc/devices");
	if (listed.empty())
		return -1;
	for (int major = 240; major <= 254; major++) {
		std::string entry = std::to_string(major);
		entry += ' ';
		if (listed.find('\n' + entry) == std::string::npos &&
		    !listed.starts_with(entry))
			return major;
	}
	return -1;
}

// Runs a shell script in a mount namespace of its own, so that what it
// mounts is seen by it and the commands it starts alone, and is gone when
// it ends.  As root the namespace is the machine's users' own; otherwise a
// user namespace maps the caller to root in it, which lets it mount a
// tmpfs but make no device node.  The script gets `args` as $1 and on.
Outcome in_mount_namespace(const std::string &dir, const std::string &script,
			   const std::vector<std::string> &args)
{
	Spawn r;
	r.program = find_in_path("unshare");
	r.argv0 = "unshare";
	r.args = {geteuid() == 0 ? "-m" : "-rm",
		  "--propagation",
		  "private",
		  "sh",
		  "-c",
		  script,
		  "sh"};
	r.args.insert(r.args.end(), args.begin(), args.end());
	r.cwd = dir;
	r.timeout_ms = deadline_ms;
	return run(r);
}

// Whether the namespace could not be had here, and why.
std::string namespace_refused(const Outcome &o)
{
	return o.err.starts_with("unshare: ") || o.err.starts_with("mount: ")
		   ? o.err
		   : "";
}

// A block device is one whatever node names it, on whatever file system
// the nodes stand; converting it onto itself would overwrite it while it is
// read.  Other device numbers, and a character device with the same
// numbers, are other files.  The nodes name a device number no driver
// holds, so that a run that is not refused fails at its open and can never
// touch a device.
TEST_F(Safety, SameBlockDeviceIsRefused)
{
	const int major = unused_major();
	if (major < 0)
		GTEST_SKIP() << "no unused device number among 240 to 254";
	const dev_t same = makedev(static_cast<unsigned>(major), 0);
	const dev_t other = makedev(static_cast<unsigned>(major), 1);
	if (mknod(path("blk").c_str(), S_IFBLK | 0600, same) != 0)
		GTEST_SKIP() << "cannot make a block device node here ("
			     << strerror(errno) << "); it takes root";
	ASSERT_EQ(mknod(path("blk2").c_str(), S_IFBLK | 0600, same), 0);
	ASSERT_EQ(mknod(path("other").c_str(), S_IFBLK | 0600, other), 0);
	ASSERT_EQ(mknod(path("chr").c_str(), S_IFCHR | 0600, same), 0);
	for (const char *node : {"blk", "other", "chr"}) {
		const int fd = open(path(node).c_str(), O_RDONLY | O_NONBLOCK);
		const int error = errno;
		if (fd >= 0)
			close(fd);
		ASSERT_TRUE(fd < 0 && error == ENXIO)
		    << node << " opens: device number " << major
		    << " has a driver here";
	}
	// clang-format off
	const KeepCase cases[] = {
		// argv0     args                stderr
		{"bsd2dos",  {"blk", "blk"},     refusal("bsd2dos", "blk")},
		{"bsd2dos",  {"blk", "blk2"},    refusal("bsd2dos", "blk2")},
		// not the same file: the open of the output fails
		{"bsd2dos",  {"blk", "other"},   diagnostic("bsd2dos", "other", "ENXIO")},
		{"bsd2dos",  {"blk", "chr"},     diagnostic("bsd2dos", "chr", "ENXIO")},
	};
	// clang-format on
	for (const KeepCase &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.args[1]);
		expect_outcome(run_as(c.argv0, c.args), "", c.err, 1);
	}

	// A second node for the device on a tmpfs of its own.
	ASSERT_EQ(mkdir(path("mnt").c_str(), 0755), 0);
	const std::string tmpfs_node = path("mnt") + "/blk";
	const Outcome o = in_mount_namespace(
	    dir,
	    "mount -t tmpfs tmpfs mnt && mknod mnt/blk b $1 0 && "
	    "exec \"$2\" blk \"$3\"",
	    {std::to_string(major), program_dir() + "/bsd2dos", tmpfs_node});
	if (const std::string why = namespace_refused(o); !why.empty())
		GTEST_SKIP() << "no mount namespace here: " << why;
	expect_outcome(o, "", refusal("bsd2dos", tmpfs_node), 1);
}

// Two files on two file systems may have the same inode number, as the
// first file made on each of two fresh tmpfs mounts does: they are two
// files, and one is converted into the other.
TEST_F(Safety, EqualInodesOnTwoFileSystemsAreTwoFiles)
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
	expect_outcome(o, "one\r\ntwo\r\n", "", 0);
}

// A FIFO named as the output is opened for writing alone, as the shell's
// > opens it: the run waits there for a reader, however late it comes,
// and delivers everything to it.  A reader that goes away ends the run,
// since the program is never a reader of its own output.
TEST_F(Safety, FifoAsOutputWaitsForItsReader)
{
	ASSERT_EQ(mkfifo(path("p").c_str(), 0644), 0);
	Spawn r;
	r.argv0 = "bsd2dos";
	r.args = {"in", "p"};
	r.cwd = dir;
	Child child = start(r);
	usleep(200000);
	int status = 0;
	EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0)
	    << "the run ended before a reader came";
	const int reader = open(path("p").c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(reader, 0) << strerror(errno);
	const std::string want = model("bsd2dos", "one\ntwo\n");
	EXPECT_BYTES(read_upto(reader, want.size() + 1, deadline_ms), want);
	close(reader);
	Outcome o = finish(child, "", deadline_ms);
	EXPECT_FALSE(o.timed_out);
	expect_outcome(o, "", "", 0);

	for (const bool ignored : {true, false}) {
		SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
		Spawn endless;
		endless.argv0 = "bsd2dos";
		endless.args = {"/dev/zero", "p"};
		endless.cwd = dir;
		endless.ignore_sigpipe = ignored;
		Child writer = start(endless);
		const int early =
		    open(path("p").c_str(), O_RDONLY | O_NONBLOCK);
		ASSERT_GE(early, 0) << strerror(errno);
		EXPECT_FALSE(read_upto(early, 1, deadline_ms).empty());
		close(early);
		o = finish(writer, "", deadline_ms);
		EXPECT_FALSE(o.timed_out);
		if (ignored)
			expect_outcome(o, "",
				       diagnostic("bsd2dos", "p", "EPIPE"), 1);
		else
			expect_outcome(o, "", "", 128 + SIGPIPE);
	}
}

// A socket or a terminal on both sides is how a service or an interactive
// user runs a filter: allowed, as /dev/null twice is.
TEST_F(Safety, SocketAndTerminalOnBothSidesAreAllowed)
{
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	ASSERT_EQ(write(pair[0], "a\nb\n", 4), 4);
	ASSERT_EQ(shutdown(pair[0], SHUT_WR), 0);
	Spawn r;
	r.argv0 = "bsd2dos";
	r.stdin_fd = pair[1];
	r.stdout_fd = pair[1];
	r.timeout_ms = deadline_ms;
	const Outcome o = run_here(r);
	close(pair[1]);
	std::string back;
	char buf[64];
	ssize_t n;
	while ((n = read(pair[0], buf, sizeof buf)) > 0)
		back.append(buf, static_cast<size_t>(n));
	close(pair[0]);
	expect_outcome(o, "", "", 0);
	EXPECT_BYTES(back, "a\r\nb\r\n");

	Pty pty;
	ASSERT_NO_FATAL_FAILURE(open_raw_pty(&pty));
	termios raw{};
	ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
	raw.c_cc[VMIN] = 0; // a read with nothing typed is the end of input
	raw.c_cc[VTIME] = 1;
	ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
	Spawn t;
	t.argv0 = "bsd2dos";
	t.stdin_fd = pty.slave;
	t.stdout_fd = pty.slave;
	t.timeout_ms = deadline_ms;
	const Outcome typed = run_here(t);
	close(pty.slave);
	close(pty.master);
	expect_outcome(typed, "", "", 0);
}

struct DeadOutputCase {
	const char *what;
	Spawn run;
	std::string err;
};

// An output that will never take another byte ends the run at its first
// failed write, even when the input never ends; the failure is reported
// as every failed write is.
TEST_F(Safety, DeadOutputEndsTheRun)
{
	Spawn zero_to_full;
	zero_to_full.argv0 = "dos2bsd";
	zero_to_full.stdin_file = "/dev/zero";
	zero_to_full.stdout_file = "/dev/full";
	Spawn named = zero_to_full;
	named.stdin_file.clear();
	named.stdout_file.clear();
	named.args = {"/dev/zero", "/dev/full"};
	Spawn closed;
	closed.argv0 = "bsd2dos";
	closed.args = {"/dev/zero"};
	closed.close_stdout = true;
	const DeadOutputCase cases[] = {
	    {"dos2bsd < /dev/zero > /dev/full", zero_to_full,
	     diagnostic("dos2bsd", "stdout", "ENOSPC")},
	    {"dos2bsd /dev/zero /dev/full", named,
	     diagnostic("dos2bsd", "/dev/full", "ENOSPC")},
	    {"bsd2dos /dev/zero >&-", closed,
	     diagnostic("bsd2dos", "stdout", "EBADF")},
	};
	for (DeadOutputCase c : cases) {
		SCOPED_TRACE(c.what);
		c.run.timeout_ms = deadline_ms;
		const Outcome o = run_here(c.run);
		EXPECT_FALSE(o.timed_out);
		expect_outcome(o, "", c.err, 1);
	}

	// An input that stays open, as tail -f keeps it, and has given more
	// than a buffer: the run does not wait for the rest.
	int feed[2];
	ASSERT_EQ(pipe(feed), 0);
	const std::string some = lines(65536);
	Spawn r;
	r.argv0 = "dos2bsd";
	r.stdin_fd = feed[0];
	r.stdout_file = "/dev/full";
	Child child = start(r);
	close(feed[0]);
	// As much as the pipe holds: many buffers' worth, and no end.
	EXPECT_EQ(write(feed[1], some.data(), some.size()),
		  static_cast<ssize_t>(some.size()));
	const Outcome o = finish(child, "", deadline_ms);
	close(feed[1]);
	EXPECT_FALSE(o.timed_out);
	expect_outcome(o, "", diagnostic("dos2bsd", "stdout", "ENOSPC"), 1);
}

// With SIGPIPE ignored, as a parent may leave it, a reader that has gone
// ends the conversion even of an endless input, reported as any failed
// write is.  With SIGPIPE at its default the signal ends the run, without
// a word.
TEST_F(Safety, GoneReaderEndsTheRun)
{
	for (const char *filter : filters) {
		SCOPED_TRACE(filter);
		for (const bool ignored : {true, false}) {
			SCOPED_TRACE(ignored ? "SIGPIPE ignored"
					     : "SIGPIPE default");
			Spawn r;
			r.argv0 = filter;
			r.args = {"/dev/zero"};
			r.ignore_sigpipe = ignored;
			Child child = start(r);
			close(child.out);
			child.out = -1;
			const Outcome o = finish(child, "", deadline_ms);
			EXPECT_FALSE(o.timed_out);
			if (ignored)
				expect_outcome(
				    o, "",
				    diagnostic(filter, "stdout", "EPIPE"), 1);
			else
				expect_outcome(o, "", "", 128 + SIGPIPE);
		}
	}

	// The input a pipe, holding bytes not yet converted when the reader
	// goes: the diagnostic still names the failed write's error, whatever
	// closing the input does with those bytes.
	Spawn r;
	r.argv0 = "bsd2dos";
	r.ignore_sigpipe = true;
	Child child = start(r);
	close(child.out);
	child.out = -1;
	const Outcome o =
	    finish(child, std::string(1 << 20, '\n'), deadline_ms);
	EXPECT_FALSE(o.timed_out);
	expect_outcome(o, "", diagnostic("bsd2dos", "stdout", "EPIPE"), 1);
}

} // namespace
