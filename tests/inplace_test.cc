// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace on files it converts, whatever their mode and name, as their
// owner root and as a user without privileges; on files it refuses, each
// left as it was; on lists of files; and its usage text.

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <string.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "inplace.h"
#include "libc.h"
#include "outcome.h"
#include "process.h"
#include "spawn.h"
#include "usage.h"

namespace {

using ::PrintTo;

std::string every_byte()
{
	std::string bytes;
	for (int b = 0; b < 256; b++)
		bytes += static_cast<char>(b);
	return bytes;
}

std::string every_byte_but_cr()
{
	std::string bytes = every_byte();
	bytes.erase(bytes.find('\r'), 1);
	return bytes;
}

std::string x(size_t n)
{
	return std::string(n, 'x');
}

struct Converted {
	const char *name;
	const char *option;
	std::string file;
	mode_t mode;
	std::string before;
	std::string after;
};

// clang-format off
const Converted converted[] = {
	// name              option  file                       mode    before           after
	{"dos2bsd",          "-d",   "notes.txt",               0644,   "a\r\nb\r\n",    "a\nb\n"},
	{"bsd2dos",          "-D",   "notes.txt",               0644,   "a\nb\n",        "a\r\nb\r\n"},
	{"bsd2dos_forced",   "-fD",  "notes.txt",               0644,   "a\nb\r\n",      "a\r\nb\r\r\n"},
	{"bsd2mac",          "-M",   "notes.txt",               0644,   "a\nb\n",        "a\rb\r"},
	{"bsd2mac_forced",   "-fM",  "notes.txt",               0644,   "a\nb\r\n",      "a\rb\r\r"},
	{"mac2bsd",          "-m",   "notes.txt",               0644,   "a\rb\r",        "a\nb\n"},
	{"mac2bsd_forced",   "-fm",  "notes.txt",               0644,   "a\rb\r\n",      "a\nb\n\n"},
	{"every_byte",       "-fd",  "notes.txt",               0644,   every_byte(),    every_byte_but_cr()},
	{"no_last_line_end", "-d",   "notes.txt",               0644,   "a\r\nb",        "a\nb"},
	{"mode_0640",        "-d",   "notes.txt",               0640,   "a\r\n",         "a\n"},
	{"mode_0600",        "-d",   "notes.txt",               0600,   "a\r\n",         "a\n"},
	{"mode_0444",        "-d",   "notes.txt",               0444,   "a\r\n",         "a\n"},
	{"mode_0400",        "-d",   "notes.txt",               0400,   "a\r\n",         "a\n"},
	{"mode_0555",        "-d",   "notes.txt",               0555,   "a\r\n",         "a\n"},
	{"mode_4755",        "-d",   "notes.txt",               04755,  "a\r\n",         "a\n"},
	{"mode_2755",        "-d",   "notes.txt",               02755,  "a\r\n",         "a\n"},
	{"mode_6755",        "-d",   "notes.txt",               06755,  "a\r\n",         "a\n"},
	{"mode_4555",        "-d",   "notes.txt",               04555,  "a\r\n",         "a\n"},
	{"mode_1644",        "-d",   "notes.txt",               01644,  "a\r\n",         "a\n"},
	{"name_dash",        "-d",   "-n.txt",                  0644,   "a\r\n",         "a\n"},
	{"name_dash_0444",   "-d",   "-n.txt",                  0444,   "a\r\n",         "a\n"},
	{"name_newline",     "-d",   "new\nline.txt",           0644,   "a\r\n",         "a\n"},
	{"name_tab",         "-d",   "tab\tname.txt",           0644,   "a\r\n",         "a\n"},
	{"name_backslash",   "-d",   "back\\slash.txt",         0644,   "a\r\n",         "a\n"},
	{"name_blank",       "-d",   "with space.txt",          0644,   "a\r\n",         "a\n"},
	{"name_not_utf8",    "-d",   "\xff\xfe\x80.txt",        0644,   "a\r\n",         "a\n"},
	{"name_255_bytes",   "-d",   std::string(255, 'n'),     0644,   "a\r\n",         "a\n"},
	{"in_a_directory",   "-d",   "sub dir/notes.txt",       0644,   "a\r\n",         "a\n"},
	// The byte to change as the last of the file, of its first read, and
	// of a later read and of the streams' buffers.
	{"cr_last",          "-fd",  "notes.txt",               0644,   "abc\r",         "abc"},
	{"lf_last",          "-D",   "notes.txt",               0644,   "abc\n",         "abc\r\n"},
	{"cr_ends_a_read",   "-fd",  "notes.txt",               0644,   x(65535) + "\ryz", x(65535) + "yz"},
	{"crlf_across_a_read", "-d", "notes.txt",               0644,   x(65535) + "\r\nyz", x(65535) + "\nyz"},
	{"exactly_a_read",   "-d",   "notes.txt",               0644,   x(65534) + "\r\n", x(65534) + "\n"},
	{"cr_ends_a_buffer", "-m",   "notes.txt",               0644,   x(131071) + "\r", x(131071) + "\n"},
};
// clang-format on

class Converts : public InPlace, public testing::WithParamInterface<Converted> {
protected:
	// The row's file converted by `user`, who owns it and its directory:
	// it holds the conversion, keeps its mode and owner, is a new file,
	// and nothing else is left in its directory.
	void check(User user)
	{
		const Converted &c = GetParam();
		const uid_t owner = user == as_nobody ? nobody : geteuid();
		const size_t slash = c.file.rfind('/');
		const std::string where = slash == std::string::npos
					      ? dir
					      : path(c.file.substr(0, slash));
		if (slash != std::string::npos) {
			ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
			ASSERT_EQ(chown(where.c_str(), owner, owner), 0);
		}
		if (user == as_nobody)
			give_to_nobody();
		put(c.file, c.before, c.mode, owner, owner);
		const struct stat before = look(c.file);

		std::vector<std::string> args{c.option};
		if (c.file[0] == '-')
			args.emplace_back("--");
		args.push_back(c.file);
		EXPECT_OUTCOME(convert(args, user), "", "", 0);

		EXPECT_BYTES(read_file(c.file), c.after);
		const struct stat after = look(c.file);
		EXPECT_EQ(Mode{after.st_mode}, Mode{before.st_mode}) << "mode";
		EXPECT_EQ(after.st_uid, before.st_uid) << "owner";
		EXPECT_EQ(after.st_gid, before.st_gid) << "group";
		EXPECT_NE(after.st_ino, before.st_ino) << "a new file";
		const std::string name = c.file.substr(slash + 1);
		EXPECT_EQ(names_in(where), std::vector<std::string>{name})
		    << "what the file's directory holds";
	}
};

TEST_P(Converts, AsOwner)
{
	check(as_us);
}

TEST_P(Converts, AsNobody)
{
	if (const std::string why = nobody_unusable(); !why.empty())
		GTEST_SKIP() << why;
	check(as_nobody);
}

INSTANTIATE_TEST_SUITE_P(InPlace, Converts, testing::ValuesIn(converted),
			 RowName());

// What a refused file is, made by the test before the run.
enum Setup {
	symlink_to_a_file,
	dangling_symlink,
	fifo,
	directory,
	unix_socket,
	char_device,
	hard_link,
	missing,
	missing_directory,
	through_a_file,
	trailing_slash,
	others_file,
	others_group,
	unreadable,
	read_only_directory,
};

struct Refused {
	const char *name;
	Setup setup;
	User user;
	const char *arg;
	const char *why;   // the refusal's text, or nullptr for ...
	const char *error; // ... the system's text for this error
};

// One byte past the longest name a directory takes.
const std::string name_256_bytes(256, 'n');

// clang-format off
const Refused refused[] = {
	// name                   setup                user        arg          why                                                           error
	{"fifo",                  fifo,                as_us,      "fifo",      "is not a regular file",                                      nullptr},
	{"directory",             directory,           as_us,      "sub",       "is not a regular file",                                      nullptr},
	{"socket",                unix_socket,         as_us,      "sock",      "is not a regular file",                                      nullptr},
	{"char_device",           char_device,         as_us,      "dev",       "is not a regular file",                                      nullptr},
	{"hard_link",             hard_link,           as_us,      "notes.txt", "has other hard links",                                       nullptr},
	{"missing",               missing,             as_us,      "gone.txt",  nullptr,                                                      "ENOENT"},
	{"missing_directory",     missing_directory,   as_us,      "no/f.txt",  nullptr,                                                      "ENOENT"},
	{"name_256_bytes",        missing,             as_us,      name_256_bytes.c_str(), nullptr,                                           "ENAMETOOLONG"},
	{"through_a_file",        through_a_file,      as_us,      "notes.txt/f", nullptr,                                                    "ENOTDIR"},
	{"trailing_slash",        trailing_slash,      as_us,      "sub/",      "is not a regular file",                                      nullptr},
	{"others_file",           others_file,         as_nobody,  "notes.txt", "owned by another user or group, which a new file cannot keep", nullptr},
	{"others_group",          others_group,        as_nobody,  "notes.txt", "owned by another user or group, which a new file cannot keep", nullptr},
	{"unreadable",            unreadable,          as_nobody,  "notes.txt", nullptr,                                                      "EACCES"},
	{"read_only_directory",   read_only_directory, as_nobody,  "ro/f.txt",  "cannot create a file in ro",                                 "EACCES"},
};
// clang-format on

class Refuses : public InPlace, public testing::WithParamInterface<Refused> {
protected:
	// Makes the row's file: why it cannot be had here, or "".
	std::string unmade(const Refused &r)
	{
		if (r.user == as_nobody) {
			if (std::string why = nobody_unusable(); !why.empty())
				return why;
		}
		return make(r) ? "" : "cannot be made here";
	}
	// Makes the row's file; false where it cannot be had here.
	bool make(const Refused &r)
	{
		const uid_t owner = r.user == as_nobody ? nobody : geteuid();
		if (r.user == as_nobody)
			give_to_nobody();
		const std::string dos = "a\r\nb\r\n";
		switch (r.setup) {
		case symlink_to_a_file:
			put("target.txt", dos, 0644, owner, owner);
			EXPECT_EQ(symlink("target.txt", path("link").c_str()),
				  0);
			break;
		case dangling_symlink:
			EXPECT_EQ(symlink("nowhere", path("link").c_str()), 0);
			break;
		case fifo:
			EXPECT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
			break;
		case directory:
		case trailing_slash:
			EXPECT_EQ(mkdir(path("sub").c_str(), 0755), 0);
			break;
		case unix_socket: {
			const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
			sockaddr_un addr{};
			addr.sun_family = AF_UNIX;
			const std::string name = path("sock");
			if (name.size() >= sizeof addr.sun_path)
				return false;
			name.copy(addr.sun_path, name.size());
			EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr),
				       sizeof addr),
				  0);
			close(fd);
			break;
		}
		case char_device: {
			const int major = unused_major();
			if (geteuid() != 0 || major < 0)
				return false;
			EXPECT_EQ(
			    mknod(path("dev").c_str(), S_IFCHR | 0600,
				  makedev(static_cast<unsigned>(major), 0)),
			    0);
			break;
		}
		case hard_link:
			put("notes.txt", dos);
			EXPECT_EQ(link(path("notes.txt").c_str(),
				       path("other.txt").c_str()),
				  0);
			break;
		case missing:
		case missing_directory:
			break;
		case through_a_file:
			put("notes.txt", dos);
			break;
		case others_file:
			put("notes.txt", dos, 0666, 0, 0);
			break;
		case others_group:
			put("notes.txt", dos, 0664, nobody, 0);
			break;
		case unreadable:
			put("notes.txt", dos, 0200, nobody, nobody);
			break;
		case read_only_directory:
			EXPECT_EQ(mkdir(path("ro").c_str(), 0755), 0);
			put("ro/f.txt", dos, 0644, nobody, nobody);
			EXPECT_EQ(chown(path("ro").c_str(), nobody, nobody), 0);
			EXPECT_EQ(chmod(path("ro").c_str(), 0555), 0);
			break;
		}
		return true;
	}
};

// The file is named in one line, the status is 1, and the directory is as
// it was, to the inode and the times of each entry: nothing written,
// nothing left behind.  -n refuses it in the same line.
TEST_P(Refuses, LeavesItAsItWas)
{
	const Refused &r = GetParam();
	if (const std::string why = unmade(r); !why.empty())
		GTEST_SKIP() << why;
	const std::string before = listing(dir);
	const std::string err =
	    r.error == nullptr
		? "lnfix-inplace: " + std::string(r.arg) + ": " + r.why + "\n"
	    : r.why == nullptr
		? diagnostic("lnfix-inplace", r.arg, r.error)
		: diagnostic("lnfix-inplace", std::string(r.arg) + ": " + r.why,
			     r.error);
	EXPECT_OUTCOME(convert({"-d", r.arg}, r.user), "", err, 1);
	EXPECT_LINES(listing(dir), before);
	// -n makes the run's checks, and says what it says, exit status 2.
	EXPECT_OUTCOME(convert({"-nd", r.arg}, r.user), "", err, 2);
	EXPECT_LINES(listing(dir), before);
}

INSTANTIATE_TEST_SUITE_P(InPlace, Refuses, testing::ValuesIn(refused),
			 RowName());

// clang-format off
const Refused skipped[] = {
	// name                   setup                user        arg          why  error
	{"symlink",               symlink_to_a_file,   as_us,      "link",      "",  nullptr},
	{"symlink_as_nobody",     symlink_to_a_file,   as_nobody,  "link",      "",  nullptr},
	{"dangling_symlink",      dangling_symlink,    as_us,      "link",      "",  nullptr},
};
// clang-format on

class Skips : public Refuses {};

// A symbolic link named is skipped, not refused: a tree holds them, and the
// file a link leads to is converted where it is named itself.  Nothing is
// said but with -v, and the status is 0; the directory is as it was.
TEST_P(Skips, LeaveItAsItWas)
{
	const Refused &r = GetParam();
	if (const std::string why = unmade(r); !why.empty())
		GTEST_SKIP() << why;
	const std::string before = listing(dir);
	EXPECT_OUTCOME(convert({"-d", r.arg}, r.user), "", "", 0);
	EXPECT_OUTCOME(convert({"-vd", r.arg}, r.user),
		       std::string("skipped, a symbolic link\t") + r.arg + "\n",
		       "", 0);
	EXPECT_OUTCOME(convert({"-n", "-t", "unix", r.arg}, r.user), "", "", 0);
	EXPECT_LINES(listing(dir), before);
}

INSTANTIATE_TEST_SUITE_P(InPlace, Skips, testing::ValuesIn(skipped), RowName());

struct Misused {
	const char *name;
	std::vector<std::string> args;
	const char *said; // before the usage text
	int status = 1;   // 2 with -n, as cmp(1) exits for trouble
};

// clang-format off
const Misused misused[] = {
	// name              args                     said
	{"no_arguments",     {},                      ""},
	{"no_file",          {"-d"},                  ""},
	{"no_option",        {"notes.txt"},           ""},
	{"unknown_option",   {"-x", "notes.txt"},     "lnfix-inplace: unknown option -- x\n"},
	{"unknown_grouped",  {"-dx", "notes.txt"},    "lnfix-inplace: unknown option -- x\n"},
	{"unknown_escape",   {"-\x1b", "notes.txt"},  "lnfix-inplace: unknown option -- \\033\n"},
	{"unknown_c1",       {"-d\x9b", "notes.txt"}, "lnfix-inplace: unknown option -- \\233\n"},
	{"no_target",        {"-t"},                  "lnfix-inplace: option requires an argument -- t\n"},
	{"unknown_target",   {"-t", "win", "notes.txt"}, "lnfix-inplace: -t win: the target is unix, dos or mac\n"},
	{"target_escaped",   {"-t\x1b[2J", "notes.txt"}, "lnfix-inplace: -t \\033[2J: the target is unix, dos or mac\n"},
	{"none_then_target", {"-t", "win", "-t", "unix", "notes.txt"}, "lnfix-inplace: -t win: the target is unix, dos or mac\n"},
	{"target_listed",    {"-l", "-t", "unix", "notes.txt"}, ""},
	{"dry_run_no_file",  {"-n", "-d"},            "",                                       2},
	{"dry_run_after",    {"-x", "-n", "-d", "notes.txt"}, "lnfix-inplace: unknown option -- x\n", 2},
	{"dry_run_listed",   {"-n", "-l", "notes.txt"}, "",                                     2},
};
// clang-format on

class Misuse : public InPlace, public testing::WithParamInterface<Misused> {};

TEST_P(Misuse, TouchesNoFile)
{
	const Misused &m = GetParam();
	put("notes.txt", "a\r\n");
	const std::string before = listing(dir);
	EXPECT_OUTCOME(convert(m.args), "", m.said + inplace_usage, m.status);
	EXPECT_LINES(listing(dir), before);
}

INSTANTIATE_TEST_SUITE_P(InPlace, Misuse, testing::ValuesIn(misused),
			 RowName());

// Files larger than a read whose binary byte comes late, each found binary
// as it is converted, once its temporary file is made: under a limit of
// ten open files, each temporary file is closed as it is removed.
TEST_F(InPlace, FilesFoundBinaryLateUnderALowLimitOnOpenFiles)
{
	const std::string late =
	    std::string(70000, 'x') + "\r\n" + std::string(1, '\0');
	std::vector<std::string> args{"-d"};
	for (int i = 0; i < 20; i++) {
		args.push_back(std::to_string(10 + i) + ".bin");
		put(args.back(), late);
	}
	Spawn r = inplace(args);
	r.open_files = 10;
	EXPECT_OUTCOME(run_here(r), "", "", 0);
	for (size_t i = 1; i < args.size(); i++)
		EXPECT_BYTES(read_file(args[i]), late);
	EXPECT_EQ(names_in(dir).size(), 20U);
}

// Every file is tried, in order: the good ones are converted, each bad one
// named and left as it was, a link passed by, and the status says that one
// failed.
TEST_F(InPlace, GoodAndBadFiles)
{
	put("a.txt", "a\r\n");
	put("b.txt", "b\r\n");
	ASSERT_EQ(symlink("b.txt", path("link").c_str()), 0);
	EXPECT_OUTCOME(convert({"-d", "a.txt", "link", "gone", "b.txt"}), "",
		       diagnostic("lnfix-inplace", "gone", "ENOENT"), 1);
	EXPECT_BYTES(read_file("a.txt"), "a\n");
	EXPECT_BYTES(read_file("b.txt"), "b\n");
	EXPECT_EQ(names_in(dir),
		  (std::vector<std::string>{"a.txt", "b.txt", "link"}));
}

// A file the conversion would not change is not written: the same inode,
// the same times.
TEST_F(InPlace, AFileThatNeedsNoChangeIsNotRewritten)
{
	put("unix.txt", "a\nb\n");
	put("mac.txt", "a\rb\r");
	put("dos.txt", "a\r\nb\r\n");
	const std::string before = listing(dir);
	EXPECT_OUTCOME(convert({"-d", "unix.txt"}), "", "", 0);
	EXPECT_OUTCOME(convert({"-m", "unix.txt"}), "", "", 0);
	EXPECT_OUTCOME(convert({"-D", "dos.txt"}), "", "", 0);
	EXPECT_OUTCOME(convert({"-M", "mac.txt"}), "", "", 0);
	EXPECT_OUTCOME(convert({"-t", "unix", "unix.txt"}), "", "", 0);
	EXPECT_OUTCOME(convert({"-t", "dos", "dos.txt"}), "", "", 0);
	EXPECT_OUTCOME(convert({"-t", "mac", "mac.txt"}), "", "", 0);
	EXPECT_LINES(listing(dir), before);
	// The same files again, each with the byte its conversion rewrites
	// far past the first block that is looked at.
	put("late.txt", std::string(100000, 'x') + "\r\n");
	EXPECT_OUTCOME(convert({"-d", "late.txt"}), "", "", 0);
	EXPECT_BYTES(read_file("late.txt"), std::string(100000, 'x') + "\n");
}

// A file of other hard links is refused whether or not it needs a change,
// and is not opened: its name says as much.
TEST_F(InPlace, AFileOfOtherHardLinksIsRefusedWithNothingToChange)
{
	put("unix.txt", "a\nb\n");
	ASSERT_EQ(link(path("unix.txt").c_str(), path("other").c_str()), 0);
	const std::string before = listing(dir);
	EXPECT_OUTCOME(convert({"-d", "unix.txt"}), "",
		       "lnfix-inplace: unix.txt: has other hard links\n", 1);
	EXPECT_LINES(listing(dir), before);
}

// Whether -n says a file would be converted (status 1) or refused for its
// owner and group (status 2), as the run would: root keeps any; another
// user only their own file, with a group that is theirs, the first or a
// supplementary one.
struct DryOwner {
	const char *name;
	bool as_root;       // run as root, or as uid 65534
	gid_t group;        // the file's group; its owner is uid 65534
	const char *groups; // 65534's supplementary groups, for setpriv
	bool converts;
};

// clang-format off
const DryOwner dry_owners[] = {
	// name                    as_root  group   groups   converts
	{"root_and_anothers_file", true,    nobody, nullptr, true},
	{"own_file",               false,   nobody, nullptr, true},
	{"own_file_others_group",  false,   4242,   nullptr, false},
	{"own_file_second_group",  false,   4242,   "4242",  true},
	{"own_file_not_that_one",  false,   4242,   "4343",  false},
};
// clang-format on

class DryOwners : public InPlace,
		  public testing::WithParamInterface<DryOwner> {};

TEST_P(DryOwners, AreJudgedAsTheRunJudgesThem)
{
	if (const std::string why = nobody_unusable(); !why.empty())
		GTEST_SKIP() << why;
	const DryOwner &row = GetParam();
	give_to_nobody();
	put("notes.txt", "a\r\n", 0644, nobody, row.group);
	Spawn r = inplace({"-nv", "-d", "notes.txt"},
			  row.as_root ? as_us : as_nobody);
	if (row.groups != nullptr)
		for (std::string &a : r.args)
			if (a == "--clear-groups")
				a = std::string("--groups=") + row.groups;
	const std::string refusal = "lnfix-inplace: notes.txt: owned by "
				    "another user or group, which a new file "
				    "cannot keep\n";
	const Outcome o = run_here(r);
	if (row.converts)
		EXPECT_OUTCOME(o, "would convert\tnotes.txt\n", "", 1);
	else
		EXPECT_OUTCOME(o, "", refusal, 2);
	EXPECT_BYTES(read_file("notes.txt"), "a\r\n");
	// And the run itself.
	r.args.erase(std::find(r.args.begin(), r.args.end(), "-nv"));
	const Outcome done = run_here(r);
	if (row.converts) {
		EXPECT_OUTCOME(done, "", "", 0);
		EXPECT_BYTES(read_file("notes.txt"), "a\n");
	} else {
		EXPECT_OUTCOME(done, "", refusal, 1);
		EXPECT_BYTES(read_file("notes.txt"), "a\r\n");
	}
}

INSTANTIATE_TEST_SUITE_P(InPlace, DryOwners, testing::ValuesIn(dry_owners),
			 RowName());

TEST_F(InPlace, TheLastLetterWinsAndOptionsEndAtTheFirstFile)
{
	put("notes.txt", "a\r\n");
	EXPECT_OUTCOME(convert({"-D", "-d", "notes.txt", "-D"}), "",
		       diagnostic("lnfix-inplace", "-D", "ENOENT"), 1);
	EXPECT_BYTES(read_file("notes.txt"), "a\n");
	EXPECT_OUTCOME(convert({"-Dm", "--", "notes.txt"}), "", "", 0);
	EXPECT_BYTES(read_file("notes.txt"), "a\n");
}

// An absolute name, and one in the root directory's own form.
TEST_F(InPlace, AbsoluteNames)
{
	put("notes.txt", "a\r\n");
	EXPECT_OUTCOME(convert({"-d", path("notes.txt")}), "", "", 0);
	EXPECT_BYTES(read_file("notes.txt"), "a\n");
	EXPECT_OUTCOME(convert({"-d", "/"}), "",
		       "lnfix-inplace: /: is not a regular file\n", 1);
}

// Extended attributes come along, and none that the original lacks.
TEST_F(InPlace, ExtendedAttributesAreKept)
{
	put("notes.txt", "a\r\n");
	const std::string value = "kept\n";
	if (setxattr(path("notes.txt").c_str(), "user.lnfix", value.data(),
		     value.size(), 0) != 0)
		GTEST_SKIP() << "no user extended attributes here";
	EXPECT_OUTCOME(convert({"-d", "notes.txt"}), "", "", 0);
	EXPECT_BYTES(read_file("notes.txt"), "a\n");
	char got[64] = {};
	const ssize_t n =
	    getxattr(path("notes.txt").c_str(), "user.lnfix", got, sizeof got);
	EXPECT_BYTES(std::string(got, n > 0 ? static_cast<size_t>(n) : 0),
		     value);
	char names[256] = {};
	const ssize_t length =
	    listxattr(path("notes.txt").c_str(), names, sizeof names);
	EXPECT_BYTES(
	    std::string(names, length > 0 ? static_cast<size_t>(length) : 0),
	    std::string("user.lnfix", sizeof "user.lnfix"));
}

// At a terminal, a read-only file is converted and nothing is asked.
TEST_F(InPlace, NothingIsAskedAtATerminal)
{
	Pty pty;
	open_raw_pty(&pty);
	ASSERT_GE(pty.slave, 0);
	put("notes.txt", "a\r\n", 0444);
	Spawn r = inplace({"-d", "notes.txt"});
	r.stdin_fd = pty.slave;
	const Outcome o = run_here(r);
	close(pty.slave);
	EXPECT_OUTCOME(o, "", "", 0);
	EXPECT_BYTES(read_upto(pty.master, 1, 100), "");
	close(pty.master);
	EXPECT_BYTES(read_file("notes.txt"), "a\n");
	EXPECT_EQ(Mode{look("notes.txt").st_mode & 07777}, Mode{0444});
}

// A directory that takes no removal nor rename (chattr +a, as root): the
// rename fails, and so does the removal of the temporary file, which is
// named in a line of its own.
TEST_F(InPlace, ATemporaryFileThatCannotBeRemovedIsNamed)
{
	if (geteuid() != 0 || find_in_path("chattr").empty())
		GTEST_SKIP() << "needs root and chattr";
	ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
	put("d/notes.txt", "a\r\n");
	Spawn chattr{.argv0 = "chattr",
		     .args = {"+a", path("d")},
		     .program = find_in_path("chattr")};
	if (run(chattr).status != 0)
		GTEST_SKIP()
		    << "no append-only directories on this file system";
	const Outcome o = convert({"-d", "d/notes.txt"});
	const std::vector<std::string> left = names_in(path("d"));
	chattr.args[0] = "-a";
	ASSERT_EQ(run(chattr).status, 0);
	ASSERT_EQ(left.size(), 2U) << "no temporary file left";
	EXPECT_OUTCOME(o, "",
		       diagnostic("lnfix-inplace", "d/notes.txt", "EPERM") +
			   diagnostic("lnfix-inplace", "d/" + left[0], "EPERM"),
		       1);
	EXPECT_BYTES(read_file("d/notes.txt"), "a\r\n");
}

// A run of more files than the descriptor limit leaves room for: each
// file's descriptors, and each directory's, are closed once it is done, on
// every path: converted (read whole or through a stream), in no need of a
// change, or refused once opened.  In one directory, and one directory a
// file.
TEST_F(InPlace, MoreFilesThanOpenDescriptors)
{
	const std::string large = std::string(70000, 'x') + "\r\n";
	std::vector<std::string> args{"-d"};
	std::string err;
	ASSERT_EQ(mkdir(path("one").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("many").c_str(), 0755), 0);
	for (int i = 0; i < 20; i++) {
		const std::string n = std::to_string(i);
		put("one/dos" + n, "a\r\n");
		put("one/unix" + n, "a\n");
		put("one/large" + n, large);
		put("one/linked" + n, "a\r\n");
		ASSERT_EQ(link(path("one/linked" + n).c_str(),
			       path("one/link" + n).c_str()),
			  0);
		ASSERT_EQ(mkdir(path("many/" + n).c_str(), 0755), 0);
		put("many/" + n + "/dos", "a\r\n");
		put("many/" + n + "/unix", "a\n");
		// A directory that takes no rename.
		ASSERT_EQ(mkdir(path("many/" + n + "u").c_str(), 0755), 0);
		put("many/" + n + "u/unix", "a\n");
		for (const char *f : {"dos", "unix", "large", "linked"})
			args.push_back("one/" + std::string(f) + n);
		args.push_back("many/" + n + "/dos");
		args.push_back("many/" + n + "/unix");
		args.push_back("many/" + n + "u/unix");
		err += "lnfix-inplace: one/linked" + n +
		       ": has other hard links\n";
	}
	Spawn r = inplace(args);
	r.open_files = 10;
	EXPECT_OUTCOME(run_here(r), "", err, 1);
	for (int i = 0; i < 20; i++) {
		const std::string n = std::to_string(i);
		EXPECT_BYTES(read_file("one/dos" + n), "a\n");
		EXPECT_BYTES(read_file("one/large" + n),
			     std::string(70000, 'x') + "\n");
		EXPECT_BYTES(read_file("many/" + n + "/dos"), "a\n");
		EXPECT_BYTES(read_file("one/linked" + n), "a\r\n");
	}
}

// Started with its standard streams closed, the program's first opens take
// descriptors 0, 1 and 2, which are as good as any other.
TEST_F(InPlace, StartedWithoutStandardStreams)
{
	ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
	put("a/x", "a\r\n");
	put("a/y", "b\r\n");
	put("b/z", "c\r\n");
	put("w", std::string(70000, 'w') + "\r\n");
	Spawn r = inplace({"-d", "a/x", "a/y", "b/z", "w"});
	r.close_stdin = true;
	r.close_stdout = true;
	r.close_stderr = true;
	EXPECT_OUTCOME(run_here(r), "", "", 0);
	EXPECT_BYTES(read_file("a/x"), "a\n");
	EXPECT_BYTES(read_file("a/y"), "b\n");
	EXPECT_BYTES(read_file("b/z"), "c\n");
	EXPECT_BYTES(read_file("w"), std::string(70000, 'w') + "\n");
	EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a", "b", "w"}));
}

// Started with its standard input closed alone, the program's first open
// takes descriptor 0, and a later one takes it again once that is closed:
// the directory of files named in the current one, a file in another
// (after one refused there, or large, read as it is converted), or the
// next directory of a run.  Descriptor 0 is as good as any other; standard
// error, still open, shows that nothing is said of it.
struct StdinClosed {
	const char *name;
	std::vector<std::string> files; // all in DOS text, but "mac"s
	const char *said;
	int status;
	bool walked = false; // the directory a walked with -R instead
};

// clang-format off
const StdinClosed stdin_closed[] = {
	// name                    files                          said                                                                                    status
	{"directory_takes_it",     {"x"},                         "",                                                                                     0},
	{"file_takes_it",          {"a/x"},                       "",                                                                                     0},
	{"large_file_takes_it",    {"a/large"},                   "",                                                                                     0},
	{"after_a_refusal",        {"a/mac", "a/x"},              "lnfix-inplace: a/mac: Mac text (line 1 ends in CR alone): convert it with -m, or force -d with -f\n", 1},
	{"from_one_to_another",    {"a/x", "x", "a/b/x", "a/y"},  "",                                                                                     0},
	{"a_walk",                 {"a/x", "a/b/x", "a/y"},       "",                                                                                     0, true},
};
// clang-format on

class StdinClosedRun : public InPlace,
		       public testing::WithParamInterface<StdinClosed> {};

TEST_P(StdinClosedRun, TakesDescriptorZeroAsAnyOther)
{
	const StdinClosed &row = GetParam();
	ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("a/b").c_str(), 0755), 0);
	const auto bytes_of = [](const std::string &f, bool after) {
		if (f.find("mac") != std::string::npos)
			return std::string("a\rb\r");
		if (f.find("large") != std::string::npos)
			return std::string(70000, 'w') +
			       (after ? "\n" : "\r\n");
		return std::string(after ? "a\nb\n" : "a\r\nb\r\n");
	};
	for (const std::string &f : row.files)
		put(f, bytes_of(f, false));
	std::vector<std::string> args = row.files;
	if (row.walked)
		args = {"-R", "a"};
	args.insert(args.begin(), "-d");
	Spawn r = inplace(args);
	r.close_stdin = true;
	EXPECT_OUTCOME(run_here(r), "", row.said, row.status);
	for (const std::string &f : row.files)
		EXPECT_BYTES(read_file(f), bytes_of(f, true));
	for (const char *d : {".", "a", "a/b"})
		for (const std::string &name : names_in(path(d)))
			EXPECT_NE(name.rfind(".lnfix-", 0), 0U)
			    << d << "/" << name;
}

INSTANTIATE_TEST_SUITE_P(InPlace, StdinClosedRun,
			 testing::ValuesIn(stdin_closed), RowName());

// The files of one run in several directories, named in several ways, one
// directory coming back after another: each name is looked up in its own
// directory, whatever the one before it was.
TEST_F(InPlace, FilesInSeveralDirectories)
{
	for (const char *d : {"a", "ab", "b", "b/a"})
		ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
	const std::vector<std::string> files = {"a/f", "ab/f",  "b/f", "b/a/f",
						"f",   "./a/g", "a/h", "b//g"};
	for (const std::string &f : files)
		put(f, f + "\r\n");
	std::vector<std::string> args{"-d"};
	args.insert(args.end(), files.begin(), files.end());
	args.push_back(path("b/a/g"));
	put("b/a/g", "g\r\n");
	EXPECT_OUTCOME(convert(args), "", "", 0);
	for (const std::string &f : files)
		EXPECT_BYTES(read_file(f), f + "\n");
	EXPECT_BYTES(read_file("b/a/g"), "g\n");
}

// A file named twice is converted once, and found converted the second
// time, though the first is still to be put in place with others.
TEST_F(InPlace, AFileNamedTwice)
{
	put("a.txt", "a\r\n");
	put("b.txt", "b\r\n");
	EXPECT_OUTCOME(convert({"-d", "a.txt", "b.txt", "a.txt"}), "", "", 0);
	EXPECT_BYTES(read_file("a.txt"), "a\n");
	EXPECT_BYTES(read_file("b.txt"), "b\n");
	EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The longest directory path the system opens, and one byte more; the file
// in it needs no path of its own, as it is opened in its directory.
TEST_F(InPlace, DirectoryPathsAtAndPastTheLimit)
{
	// A path of `length` bytes below the test's directory, of as few
	// names as hold it (each of at most 255 bytes, and a slash between
	// two), each made in the one before it.
	const auto deep = [&](size_t length, char letter) {
		const size_t names = (length + 1 + 255) / 256;
		const size_t bytes = length - (names - 1);
		std::string rel;
		int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
		for (size_t i = 0; i < names; i++) {
			const std::string name(bytes / names +
						   (i < bytes % names ? 1 : 0),
					       letter);
			if (!rel.empty())
				rel += '/';
			rel += name;
			EXPECT_EQ(mkdirat(at, name.c_str(), 0755), 0);
			const int next =
			    openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
			close(at);
			at = next;
		}
		const int fd = openat(at, "f", O_WRONLY | O_CREAT, 0644);
		EXPECT_EQ(write(fd, "a\r\n", 3), 3);
		close(fd);
		return std::pair(rel, at);
	};
	const auto [longest, longest_fd] = deep(PATH_MAX - 1, 'l');
	const auto [too_long, too_long_fd] = deep(PATH_MAX, 't');
	EXPECT_OUTCOME(
	    convert({"-d", longest + "/f", too_long + "/f"}), "",
	    diagnostic("lnfix-inplace", too_long + "/f", "ENAMETOOLONG"), 1);
	char got[8] = {};
	for (const int fd : {longest_fd, too_long_fd}) {
		const int f = openat(fd, "f", O_RDONLY);
		const ssize_t n = read(f, got, sizeof got);
		close(f);
		close(fd);
		EXPECT_BYTES(
		    std::string(got, n > 0 ? static_cast<size_t>(n) : 0),
		    fd == longest_fd ? "a\n" : "a\r\n");
	}
}

// A default access list that one directory hands its new files is no
// reason to keep another's, nor the other way round: the temporary file of
// a file in the second directory loses what it inherited there, though the
// directory before it gave nothing.
TEST_F(InPlace, ADirectoryThatGivesAttributesAfterOneThatDoesNot)
{
	ASSERT_EQ(mkdir(path("plain").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("acl").c_str(), 0755), 0);
	put("plain/f", "a\r\n");
	put("acl/g", "b\r\n");
	if (const std::string why = give_default_acl(path("acl")); !why.empty())
		GTEST_SKIP() << why;
	EXPECT_OUTCOME(convert({"-d", "plain/f", "acl/g"}), "", "", 0);
	EXPECT_BYTES(read_file("plain/f"), "a\n");
	EXPECT_BYTES(read_file("acl/g"), "b\n");
	// Nothing that the directory gave the temporary file is kept.
	EXPECT_BYTES(attribute_names(path("acl/g")), "");
	EXPECT_EQ(Mode{look("acl/g").st_mode & 07777}, Mode{0644});
}

// A file in the root directory, in a root of the test's own: the
// programs' and the libraries' directories, and /proc for the sanitizers'
// runtime, bound into it read-only, the program run there by chroot, from
// another directory than the root.
TEST_F(InPlace, AFileInTheRootDirectory)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: chroot takes root";
	ASSERT_EQ(mkdir(path("root").c_str(), 0755), 0);
	put("root/f", "a\r\n");
	put("root/unix", "a\n");
	const Outcome o = in_mount_namespace(
	    dir,
	    "mkdir root/prog && mount --bind \"$1\" root/prog && "
	    "mount -o remount,bind,ro root/prog || exit; "
	    "for d in usr lib lib32 lib64 libx32 bin sbin proc; do "
	    "  if [ -L /$d ]; then cp -P /$d root/$d || exit; "
	    "  elif [ -d /$d ]; then mkdir root/$d && "
	    "    mount --bind /$d root/$d && "
	    "    mount -o remount,bind,ro root/$d || exit; fi; "
	    "done; "
	    "exec chroot root /bin/sh -c "
	    "'cd /prog && exec ./lnfix-inplace -d /f /unix /gone'",
	    {program_dir()});
	if (const std::string why = namespace_refused(o); !why.empty())
		GTEST_SKIP() << "no mount namespace here: " << why;
	EXPECT_OUTCOME(o, "", diagnostic("lnfix-inplace", "/gone", "ENOENT"),
		       1);
	EXPECT_BYTES(read_file("root/f"), "a\n");
	EXPECT_BYTES(read_file("root/unix"), "a\n");
	std::vector<std::string> files;
	for (const std::string &name : names_in(path("root"))) {
		struct stat sb {};
		if (lstat(path("root/" + name).c_str(), &sb) == 0 &&
		    S_ISREG(sb.st_mode))
			files.push_back(name);
	}
	EXPECT_EQ(files, (std::vector<std::string>{"f", "unix"}));
}

// A file whose conversion would outgrow the file size limit fails, as a
// write that fails, its temporary file removed, and the run goes on; so
// does one whose diagnostic meets a standard error that nobody reads: the
// diagnostics are lost, not the clean-up nor the other files.
TEST_F(InPlace, AFailedWriteOfAnyKindLeavesNothingAndTheRunGoesOn)
{
	std::string big;
	for (int line = 0; line < 50000; line++)
		big += "ab\r\n";
	for (const bool dead_stderr : {false, true}) {
		put("big.txt", big);
		put("small.txt", "a\r\n");
		Spawn r = inplace({"-d", "big.txt", "small.txt"});
		r.file_size = 100 * 1024;
		int dead[2] = {-1, -1};
		if (dead_stderr) {
			ASSERT_EQ(pipe(dead), 0);
			close(dead[0]);
			r.stderr_fd = dead[1];
		}
		const Outcome o = run_here(r);
		if (dead_stderr)
			close(dead[1]);
		EXPECT_OUTCOME(o, "",
			       dead_stderr ? ""
					   : diagnostic("lnfix-inplace",
							"big.txt", "EFBIG"),
			       1);
		EXPECT_BYTES(read_file("big.txt"), big);
		EXPECT_BYTES(read_file("small.txt"), "a\n");
		EXPECT_EQ(names_in(dir),
			  (std::vector<std::string>{"big.txt", "small.txt"}));
	}
}

// A name's control bytes are written out in its diagnostic, so that a
// newline cannot split the line nor forge another, nor an escape sequence
// reach the terminal; a TAB and a backslash stay as they are.  Standard
// output names each file as it was given.
TEST_F(InPlace, ControlBytesInANameAreWrittenOut)
{
	ASSERT_EQ(symlink("x", path("new\nline").c_str()), 0);
	put("dos\rname", "a\r\n");
	put("mac\x1b[31m\tname\\", "a\rb\r");
	EXPECT_OUTCOME(
	    convert({"-d", "new\nline", "gone\x7f", "dos\rname",
		     "mac\x1b[31m\tname\\"}),
	    "",
	    diagnostic("lnfix-inplace", "gone\\177", "ENOENT") +
		"lnfix-inplace: mac\\033[31m\tname\\: Mac text (line 1 ends "
		"in CR alone): convert it with -m, or force -d with -f\n",
	    1);
	EXPECT_BYTES(read_file("dos\rname"), "a\n");
	put("dos\rname", "a\r\n");
	EXPECT_OUTCOME(convert({"-n", "-d", "dos\rname"}), "dos\rname\n", "",
		       1);
	EXPECT_OUTCOME(convert({"-l", "dos\rname"}), "dos\tdos\rname\n", "", 0);
}

// The C1 controls are written out too, as bytes (0x9b begins an escape
// sequence on some terminals) and as UTF-8, and so is a byte that is no
// part of a whole UTF-8 character; every other character of UTF-8 stays
// as it is, its bytes from 0x80 to 0x9f included.
TEST_F(InPlace, C1ControlsInANameAreWrittenOut)
{
	const std::vector<std::string> names = {
	    "raw\x9b"
	    "31m",
	    "utf\xc2\x9b"
	    "31m",
	    "stray\x80\xc3",
	    "Gr\xc3\xbc\xc3\x9f \xe4\xb8\x8a \xf0\x9f\x98\x80 \xc2\xa0"};
	std::vector<std::string> args = {"-d"};
	for (const std::string &name : names) {
		put(name, "a\rb\r");
		args.push_back(name);
	}
	const std::string refusal = ": Mac text (line 1 ends in CR alone): "
				    "convert it with -m, or force -d with -f\n";
	EXPECT_OUTCOME(convert(args), "",
		       "lnfix-inplace: raw\\23331m" + refusal +
			   "lnfix-inplace: utf\\302\\23331m" + refusal +
			   "lnfix-inplace: stray\\200\\303" + refusal +
			   "lnfix-inplace: " + names[3] + refusal,
		       1);
}

// Each diagnostic names its own file, whatever waited in the batch before
// it: a small file waits, and a large one is refused as the batch is put in
// place first.
TEST_F(InPlace, EachDiagnosticNamesItsOwnFile)
{
	std::string mac;
	while (mac.size() < 90 * 1024)
		mac += "line\r";
	put("x\n1.txt", "a\r\n");
	put("y\n2.txt", mac);
	EXPECT_OUTCOME(convert({"-d", "--", "x\n1.txt", "y\n2.txt"}), "",
		       "lnfix-inplace: y\\n2.txt: Mac text (line 1 ends in CR "
		       "alone): convert it with -m, or force -d with -f\n",
		       1);
	EXPECT_BYTES(read_file("x\n1.txt"), "a\n");
	EXPECT_BYTES(read_file("y\n2.txt"), mac);
}

// A directory's path is walked one name at a time, and a symbolic link on
// the way followed where nobody but root and the user could have put it
// there: the user's own links in the user's own directories, absolute or
// relative, one to another, in a sticky directory that everyone writes;
// and ".." is the parent of the directory reached.  A link that another
// user can change refuses the file, naming the link.
TEST_F(InPlace, LinksOnThePathAreFollowedWhereOnlyTheUserCouldPutThem)
{
	ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("real/sub").c_str(), 0755), 0);
	ASSERT_EQ(symlink("real", path("mine").c_str()), 0);
	ASSERT_EQ(symlink(path("real").c_str(), path("abs").c_str()), 0);
	ASSERT_EQ(symlink("mine/sub", path("chain").c_str()), 0);
	ASSERT_EQ(mkdir(path("sticky").c_str(), 0755), 0);
	ASSERT_EQ(chmod(path("sticky").c_str(), 01777), 0);
	ASSERT_EQ(symlink("../real", path("sticky/ln").c_str()), 0);
	ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
	const std::vector<std::string> through = {
	    "mine/sub/f", "abs/sub/f", "chain/f", "real/sub/../sub/f",
	    "sticky/ln/sub/f"};
	for (const std::string &f : through) {
		put("real/sub/f", "a\r\n");
		EXPECT_OUTCOME(convert({"-d", f}), "", "", 0);
		EXPECT_BYTES(read_file("real/sub/f"), "a\n");
	}
	EXPECT_OUTCOME(convert({"-d", "loop/f"}), "",
		       diagnostic("lnfix-inplace", "loop/f", "ELOOP"), 1);
	// At most 32 links on one path, as the systems' own lookups bound
	// them.
	for (int n = 1; n <= 33; n++)
		ASSERT_EQ(symlink(n == 1
				      ? "real"
				      : ("l" + std::to_string(n - 1)).c_str(),
				  path("l" + std::to_string(n)).c_str()),
			  0);
	put("real/sub/f", "a\r\n");
	EXPECT_OUTCOME(convert({"-d", "l32/sub/f"}), "", "", 0);
	EXPECT_OUTCOME(convert({"-d", "l33/sub/f"}), "",
		       diagnostic("lnfix-inplace", "l33/sub/f", "ELOOP"), 1);

	// A link in a directory that others may write, and not sticky.
	ASSERT_EQ(mkdir(path("open").c_str(), 0755), 0);
	ASSERT_EQ(chmod(path("open").c_str(), 0777), 0);
	ASSERT_EQ(symlink("../real", path("open/ln").c_str()), 0);
	put("real/sub/f", "a\r\n");
	EXPECT_OUTCOME(convert({"-d", "open/ln/sub/f"}), "",
		       "lnfix-inplace: open/ln/sub/f: ln is a symbolic link "
		       "that another user can change\n",
		       1);
	EXPECT_BYTES(read_file("real/sub/f"), "a\r\n");
}

// Another user's link, in the user's own directory, and the user's own
// link in another user's directory, which that user may change whatever
// its mode, refuse the file, naming the link.
TEST_F(InPlace, LinksAnotherUserCanChangeAreRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: only root gives a link to another "
				"user";
	ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("real/sub").c_str(), 0755), 0);
	put("real/sub/f", "a\r\n");
	ASSERT_EQ(symlink("real", path("theirs").c_str()), 0);
	ASSERT_EQ(lchown(path("theirs").c_str(), nobody, nobody), 0);
	EXPECT_OUTCOME(convert({"-d", "theirs/sub/f"}), "",
		       "lnfix-inplace: theirs/sub/f: theirs is a symbolic "
		       "link that another user can change\n",
		       1);
	ASSERT_EQ(mkdir(path("their_dir").c_str(), 0755), 0);
	ASSERT_EQ(symlink("../real", path("their_dir/ln").c_str()), 0);
	ASSERT_EQ(chown(path("their_dir").c_str(), nobody, nobody), 0);
	EXPECT_OUTCOME(convert({"-d", "their_dir/ln/sub/f"}), "",
		       "lnfix-inplace: their_dir/ln/sub/f: ln is a symbolic "
		       "link that another user can change\n",
		       1);
	EXPECT_BYTES(read_file("real/sub/f"), "a\r\n");
}

// The inode flags a file's owner may set (here: no dump) stay on the
// converted file, and those its directory hands its new files (here: no
// access time) land on it only where the original had them.
TEST_F(InPlace, TheUsersInodeFlagsAreKeptAndTheDirectorysAreNot)
{
	constexpr int no_dump = 0x40;
	constexpr int no_atime = 0x80;
	// The flags of a file, read (FS_IOC_GETFLAGS) or set (FS_IOC_SETFLAGS).
	const auto on_flags = [&](const std::string &name,
				  unsigned long request, int *value) {
		const int fd = open(path(name).c_str(), O_RDONLY);
		const bool done = fd >= 0 && ioctl(fd, request, value) == 0;
		close(fd);
		return done;
	};
	const auto flags = [&](const std::string &name, int *value) {
		return on_flags(name, _IOR('f', 1, long), value);
	};
	const auto set = [&](const std::string &name, int value) {
		return on_flags(name, _IOW('f', 2, long), &value);
	};
	ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
	put("d/dumped.txt", "a\r\n");
	put("d/undumped.txt", "a\r\n");
	int value = 0;
	if (!flags("d/undumped.txt", &value) ||
	    !set("d/undumped.txt", value | no_dump) || !flags("d", &value) ||
	    !set("d", value | no_atime))
		GTEST_SKIP() << "no inode flags here";
	EXPECT_OUTCOME(convert({"-d", "d/dumped.txt", "d/undumped.txt"}), "",
		       "", 0);
	EXPECT_BYTES(read_file("d/undumped.txt"), "a\n");
	ASSERT_TRUE(flags("d/undumped.txt", &value));
	EXPECT_EQ(value & (no_dump | no_atime), no_dump) << "undumped.txt";
	ASSERT_TRUE(flags("d/dumped.txt", &value));
	EXPECT_EQ(value & (no_dump | no_atime), 0) << "dumped.txt";
}

// Started with no argument vector at all, the program has no name to give
// anything, and writes its usage text.
TEST_F(InPlace, AnEmptyArgumentVectorIsAMisuse)
{
	Spawn r = inplace({});
	r.empty_argv = true;
	EXPECT_OUTCOME(run_here(r), "", inplace_usage, 1);
}

// A listing, and a list of the files that would change, end as a filter
// does when their reader goes: by SIGPIPE, with nothing said.
TEST_F(InPlace, AListingEndsWhenItsReaderGoes)
{
	put("a.txt", "a\r\n");
	put("b.txt", "b\r\n");
	for (const char *option : {"-l", "-nd"}) {
		SCOPED_TRACE(option);
		int dead[2] = {-1, -1};
		ASSERT_EQ(pipe(dead), 0);
		close(dead[0]);
		Spawn r = inplace({option, "a.txt", "b.txt"});
		r.stdout_fd = dead[1];
		const Outcome o = run_here(r);
		close(dead[1]);
		EXPECT_OUTCOME(o, "", "", 128 + SIGPIPE);
	}
	EXPECT_BYTES(read_file("a.txt"), "a\r\n");
}

// A list of names that cannot be written fails the run, naming standard
// output.
TEST_F(InPlace, AListThatCannotBeWrittenFails)
{
	put("a.txt", "a\r\n");
	Spawn r = inplace({"-n", "-d", "a.txt"});
	r.stdout_file = "/dev/full";
	EXPECT_OUTCOME(run_here(r), "",
		       diagnostic("lnfix-inplace", "stdout", "ENOSPC"), 2);
	EXPECT_BYTES(read_file("a.txt"), "a\r\n");
}

struct ShownName {
	const char *name;
	std::string bytes; // the file's name
	const char *shown; // as a diagnostic shows it
};

// clang-format off
const ShownName shown_names[] = {
	// name                  bytes                                  shown
	{"two_bytes_last",       "\xdf\xbf",                            "\xdf\xbf"},
	{"three_bytes_first",    "\xe0\xa0\x80",                        "\xe0\xa0\x80"},
	{"three_bytes_overlong", "\xe0\x9f\xbf",                        "\\340\\237\\277"},
	{"three_bytes_last",     "\xef\xbf\xbd",                        "\xef\xbf\xbd"},
	{"before_surrogates",    "\xed\x9f\xbf",                        "\xed\x9f\xbf"},
	{"surrogate",            "\xed\xa0\x80",                        "\\355\\240\\200"},
	{"four_bytes_first",     "\xf0\x90\x80\x80",                    "\xf0\x90\x80\x80"},
	{"four_bytes_overlong",  "\xf0\x8f\xbf\xbf",                    "\\360\\217\\277\\277"},
	{"four_bytes_last",      "\xf4\x8f\xbf\xbf",                    "\xf4\x8f\xbf\xbf"},
	{"past_the_last",        "\xf4\x90\x80\x80",                    "\\364\\220\\200\\200"},
	{"no_lead_past_f4",      "\xf5\x80\x80\x80",                    "\\365\\200\\200\\200"},
	{"two_bytes_overlong",   "\xc1\xbf",                            "\\301\\277"},
	{"after_the_c1",         "\xc2\xa0",                            "\xc2\xa0"},
	{"cut_short",            "a\xe4\xb8",                           "a\\344\\270"},
	{"low_continuation",     "\xe4\x41\x8a",                        "\\344A\\212"},
	{"high_continuation",    "\xe4\xb8\xc0",                        "\\344\\270\\300"},
	{"last_continuation",    "\xe4\xb8\xbf",                        "\xe4\xb8\xbf"},
};
// clang-format on

class ShownNames : public InPlace,
		   public testing::WithParamInterface<ShownName> {};

// A name's bytes from 0x80 up stand as they are where they are a whole
// character of UTF-8, from its first to its last, and not a C1 control;
// anything else, an overlong form, a surrogate, past U+10FFFF or cut
// short, is written out byte by byte.
TEST_P(ShownNames, WriteOutWhatIsNoCharacter)
{
	const ShownName &n = GetParam();
	EXPECT_OUTCOME(convert({"-d", n.bytes}), "",
		       diagnostic("lnfix-inplace", n.shown, "ENOENT"), 1);
}

INSTANTIATE_TEST_SUITE_P(InPlace, ShownNames, testing::ValuesIn(shown_names),
			 RowName());

// A name too long to show whole is cut, and says so.
TEST_F(InPlace, ANameTooLongToShowIsCut)
{
	const std::string name(5000, '\x01');
	std::string shown;
	for (int i = 0; i < 4095; i++)
		shown += "\\001";
	EXPECT_OUTCOME(
	    convert({"-d", name}), "",
	    diagnostic("lnfix-inplace", shown + "...", "ENAMETOOLONG"), 1);
	// Cut where the next byte written out might not fit: 16,379 bytes
	// shown at most.
	const std::string plain = "\x01" + std::string(16999, 'x');
	EXPECT_OUTCOME(convert({"-d", plain}), "",
		       diagnostic("lnfix-inplace",
				  "\\001" + std::string(16375, 'x') + "...",
				  "ENAMETOOLONG"),
		       1);
}

// Run by a user who is not root, the user's own link in the user's own
// directory is followed as root's would be.
TEST_F(InPlace, TheUsersOwnLinkIsFollowedAsThatUser)
{
	if (const std::string why = nobody_unusable(); !why.empty())
		GTEST_SKIP() << why;
	give_to_nobody();
	ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("real/sub").c_str(), 0755), 0);
	ASSERT_EQ(chown(path("real").c_str(), nobody, nobody), 0);
	ASSERT_EQ(chown(path("real/sub").c_str(), nobody, nobody), 0);
	ASSERT_EQ(symlink("real", path("mine").c_str()), 0);
	ASSERT_EQ(lchown(path("mine").c_str(), nobody, nobody), 0);
	put("real/sub/f", "a\r\n", 0644, nobody, nobody);
	EXPECT_OUTCOME(convert({"-d", "mine/sub/f"}, as_nobody), "", "", 0);
	EXPECT_BYTES(read_file("real/sub/f"), "a\n");
}

// Walks that fail, and walks through many links to absolute paths, close
// every directory they opened: under a limit of twelve open files, a dozen
// of them and then a file to convert.
TEST_F(InPlace, WalksLeaveNoDirectoryOpen)
{
	ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("real/sub").c_str(), 0755), 0);
	put("real/sub/f", "a\r\n");
	ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
	std::string previous = path("real");
	for (int n = 1; n <= 15; n++) {
		const std::string link = path("abs" + std::to_string(n));
		ASSERT_EQ(symlink(previous.c_str(), link.c_str()), 0);
		previous = link;
	}
	std::vector<std::string> args = {"-d"};
	std::string said;
	for (int n = 0; n < 12; n++) {
		args.push_back("loop/f");
		said += diagnostic("lnfix-inplace", "loop/f", "ELOOP");
	}
	args.push_back("abs15/sub/f");
	Spawn r = inplace(args);
	r.open_files = 12;
	EXPECT_OUTCOME(run_here(r), "", said, 1);
	EXPECT_BYTES(read_file("real/sub/f"), "a\n");
}

} // namespace
