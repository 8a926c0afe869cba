// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace over a tree of text and binary files it makes itself: each
// conversion, by force or not, to name what it would do (-n) or to do it,
// and the convention of each file (-l); what each of the 256 byte values
// is to it; and the times a conversion keeps (-k).

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "inplace.h"
#include "model.h"
#include "outcome.h"
#include "usage.h"

namespace {

using ::PrintTo;

// What a conversion does with a file: converts it, leaves it as it needs
// no change, skips it as binary, or refuses it as another convention's.
enum Does { converts, no_change, binary, refused };

// A file of the tree: its bytes, what each conversion does with it, where
// its first byte that no text holds stands, the lines its first line end of
// each kind ends (CR alone, CR LF, LF alone; 0 for none), and its
// convention.
struct TreeFile {
	const char *name;
	std::string bytes;
	Does d, m, D, M;
	Does to_unix, to_dos, to_mac; // -t unix, dos, mac
	unsigned long binary_at;
	unsigned long mac_line, dos_line, unix_line;
	const char *convention;
};

const std::string x40(40, 'x');

std::string png()
{
	return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20) +
	       std::string("\x08\x06\0\0\0\x1f\xf3\xff"
			   "a",
			   9);
}

std::string gzip()
{
	return std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xcbH\xcd\xc9\xc9\xe7"
			   "\x02\0 0:6\x06\0\0\0",
			   26);
}

// `n` lines of forty bytes, ending in `end`.
std::string lines(int n, const char *end)
{
	std::string bytes;
	for (int i = 0; i < n; i++)
		bytes += x40 + end;
	return bytes;
}

// Lines of one kind with what shows another kind, or binary, in the middle
// of a later read (at byte 84,000 or so).
const std::string late_dos = lines(2000, "\r\n");
const std::string late_unix = lines(2000, "\n");

// clang-format off
const TreeFile tree[] = {
	// name         bytes                          d          m          D          M          unix       dos        mac        binary mac dos unix convention
	{"logo.png",    png(),                         binary,    binary,    binary,    binary,    binary,    binary,    binary,    8,     0,  1,  2,   "binary"},
	{"notes.gz",    gzip(),                        binary,    binary,    binary,    binary,    binary,    binary,    binary,    0,     0,  0,  0,   "binary"},
	{"dos.txt",     "a\r\nb\r\n",                  converts,  refused,   no_change, refused,   converts,  no_change, converts,  0,     0,  1,  0,   "dos"},
	{"unix.txt",    "a\nb\n",                      no_change, no_change, converts,  converts,  no_change, converts,  converts,  0,     0,  0,  1,   "unix"},
	{"mac.txt",     "old\rmac\rtext\r",            refused,   converts,  refused,   no_change, converts,  converts,  no_change, 0,     1,  0,  0,   "mac"},
	{"mixed.txt",   "a\r\nb\nc\r\n",               converts,  refused,   refused,   refused,   converts,  converts,  converts,  0,     0,  1,  2,   "mixed dos+unix"},
	{"crcrlf.txt",  "a\r\r\nb\r\r\n",              converts,  refused,   no_change, refused,   converts,  converts,  converts,  0,     0,  1,  0,   "dos"},
	{"data.csv",    "x,y\r\n1,2\r\n",              converts,  refused,   no_change, refused,   converts,  no_change, converts,  0,     0,  1,  0,   "dos"},
	{"empty.txt",   "",                            no_change, no_change, no_change, no_change, no_change, no_change, no_change, 0,     0,  0,  0,   "none"},
	{"nolast.txt",  "a\r\nb",                      converts,  refused,   no_change, refused,   converts,  no_change, converts,  0,     0,  1,  0,   "dos"},
	{"sub.txt",     "a\r\nb\r\n\x1a",              converts,  refused,   no_change, refused,   converts,  no_change, converts,  0,     0,  1,  0,   "dos"},
	{"esc.txt",     "\x1b[1mbold\x1b[0m\r\n\b_\r\n", converts,  refused,   no_change, refused,   converts,  no_change, converts,  0,     0,  1,  0,   "dos"},
	{"bom.txt",     "\xef\xbb\xbf" "a\r\nb\r\n",   converts,  refused,   no_change, refused,   converts,  no_change, converts,  0,     0,  1,  0,   "dos"},
	{"crlast.txt",  "a\r\nb\r",                    refused,   refused,   refused,   refused,   converts,  converts,  converts,  0,     2,  1,  0,   "mixed dos+mac"},
	{"paragraphs.txt", "Title\r\rPara one\r\rPara two\r\n", refused,   refused,   refused,   refused,   converts,  converts,  converts,  0, 1, 5, 0, "mixed dos+mac"},
	{"unixmac.txt", "a\nb\rc\n",                   refused,   converts,  refused,   converts,  converts,  converts,  converts,  0,     2,  0,  1,   "mixed mac+unix"},
	{"allthree.txt", "a\r\nb\rc\n",                refused,   refused,   refused,   refused,   converts,  converts,  converts,  0,     2,  1,  3,   "mixed dos+mac+unix"},
	// Lines longer than the look takes at once.
	{"dos_long.txt",    x40 + "\r\n" + x40 + "\r\n" + x40 + "\r\n", converts,  refused,   no_change, refused,   converts,  no_change, converts,  0, 0, 1, 0, "dos"},
	{"mac_long.txt",    x40 + "\r" + x40 + "\r" + x40 + "\r", refused,   converts,  refused,   no_change, converts,  converts,  no_change, 0, 1, 0, 0, "mac"},
	{"mixed_long.txt",  x40 + "\r\n" + x40 + "\n" + x40 + "\r\n", converts,  refused,   refused,   refused,   converts,  converts,  converts,  0, 0, 1, 2, "mixed dos+unix"},
	{"crcrlf_long.txt", x40 + "\r\r\n" + x40 + "\r\r\n", converts,  refused,   no_change, refused,   converts,  converts,  converts,  0, 0, 1, 0, "dos"},
	{"unix_long.txt",   x40 + "\n" + x40 + "\t" + x40 + "\n", no_change, no_change, converts,  converts,  no_change, converts,  converts,  0, 0, 0, 1, "unix"},
	{"dos_long_nolast.txt", x40 + "\r\n" + x40 + "\r\n" + x40, converts,  refused,   no_change, refused,   converts,  no_change, converts,  0, 0, 1, 0, "dos"},
	// A CR LF across two blocks of the look, the second holding an ESC.
	{"esc_block.txt",   std::string(16, 'x') + "\r\n\x1b[1m" + x40 + "\r\n", converts,  refused,   no_change, refused,   converts,  no_change, converts,  0, 0, 1, 0, "dos"},
	{"bin_long.txt",    x40 + "\r\n" + x40 + std::string(1, '\0') + "\r\n", binary,    binary,    binary,    binary,    binary,    binary,    binary,    82, 0, 1, 0, "binary"},
	// A control byte among eight or more plain ones.
	{"del.txt",     "xxxxxxxxx\x7fxxxxxxxxxxxxxx\r\n", binary,    binary,    binary,    binary,    binary,    binary,    binary,    9,     0,  1,  0,   "binary"},
	{"ctl.txt",     "xxxxxxxxxxxxxxxxx\x01xxxxxxxx\n", binary,    binary,    binary,    binary,    binary,    binary,    binary,    17,    0,  0,  1,   "binary"},
	// Larger than one read: looked at as it is converted.
	{"late.txt",    std::string(70000, 'x') + "\n" + std::string(70000, 'y') + "\rz",
	                                               refused,   converts,  refused,   converts,  converts,  converts,  converts,  0,     2,  0,  1,   "mixed mac+unix"},
	{"late_cr.txt", std::string(70000, 'x') + "\ny\r",
	                                               refused,   converts,  refused,   converts,  converts,  converts,  converts,  0,     2,  0,  1,   "mixed mac+unix"},
	// A run of CRs before an LF where the look's blocks and reads meet.
	{"crcrlf_first.txt", "\r\r\n" + x40 + "\r\n",  converts,  refused,   no_change, refused,   converts,  converts,  converts,  0, 0, 1, 0, "dos"},
	{"crcrlf_late.txt", std::string(65535, 'x') + "\r\r\ny\r\n",
	                                               converts,  refused,   no_change, refused,   converts,  converts,  converts,  0,     0,  1,  0,   "dos"},
	{"late.bin",    std::string(70000, 'x') + "\r\n" + std::string(1, '\0'),
	                                               binary,    binary,    binary,    binary,    binary,    binary,    binary,    70002, 0,  1,  0,   "binary"},
	{"late_mac.txt", late_dos + "x\ry\r\n" + late_dos,
	                                               refused,   refused,   refused,   refused,   converts,  converts,  converts,  0,     2001, 1, 0,  "mixed dos+mac"},
	{"late_lf.txt", late_dos + "x\n" + late_dos,
	                                               converts,  refused,   refused,   refused,   converts,  converts,  converts,  0,     0,  1,  2001, "mixed dos+unix"},
	{"late_crlf.txt", late_unix + "x\r\n" + late_unix,
	                                               converts,  refused,   refused,   refused,   converts,  converts,  converts,  0,     0,  2001, 1, "mixed dos+unix"},
	{"late_unixmac.txt", late_unix + "x\ry\n" + late_unix,
	                                               refused,   converts,  refused,   converts,  converts,  converts,  converts,  0,     2001, 0, 1,  "mixed mac+unix"},
	{"late_nul.txt", late_dos + "x" + std::string(1, '\0') + late_dos,
	                                               binary,    binary,    binary,    binary,    binary,    binary,    binary,    84001, 0,  1,  0,   "binary"},
};
// clang-format on

// A conversion of the tree's rows: by a letter, or by -t and its target.
struct Letter {
	const char *name;
	char letter;
	const char *target; // for -t
};

const Letter letters[] = {{"dos2bsd", 'd', nullptr}, {"mac2bsd", 'm', nullptr},
			  {"bsd2dos", 'D', nullptr}, {"bsd2mac", 'M', nullptr},
			  {"to_unix", 't', "unix"},  {"to_dos", 't', "dos"},
			  {"to_mac", 't', "mac"}};

// What the row's conversion does with a file.
Does does(const TreeFile &f, const Letter &l)
{
	switch (l.letter) {
	case 'd':
		return f.d;
	case 'm':
		return f.m;
	case 'D':
		return f.D;
	case 'M':
		return f.M;
	default:
		return l.target[0] == 'u'   ? f.to_unix
		       : l.target[0] == 'd' ? f.to_dos
					    : f.to_mac;
	}
}

// The options that name the conversion, after `more` ("-n").
std::vector<std::string> conversion_options(const Letter &l,
					    const std::string &more = "")
{
	if (l.target != nullptr)
		return {more + "t", l.target};
	return {more + l.letter};
}

// The file converted, as the filter of its letter or the target converts it.
std::string converted(const TreeFile &f, const Letter &l)
{
	switch (l.letter) {
	case 'd':
		return model("dos2bsd", f.bytes);
	case 'm':
		return model("mac2bsd", f.bytes);
	case 'D':
		return model("bsd2dos", f.bytes);
	case 'M':
		return model("bsd2mac", f.bytes);
	default:
		return model_target(l.target, f.bytes);
	}
}

// The diagnostic for a file the conversion refuses, as the manual page
// gives it: a file that mixes DOS and Mac line ends is named so, and the
// advice names the target where no letter would do.
std::string said(const TreeFile &f, const Letter &l)
{
	const std::string name = std::string("lnfix-inplace: ") + f.name + ": ";
	const bool mixed = f.dos_line != 0 && f.mac_line != 0;
	const std::string mix = "mixes DOS and Mac line ends";
	switch (does(f, l)) {
	case refused:
		switch (l.letter) {
		case 'd':
			return name + (mixed ? mix : "Mac text") + " (line " +
			       std::to_string(f.mac_line) +
			       " ends in CR alone): convert it with " +
			       (mixed ? "-t unix\n"
				      : "-m, or force -d with -f\n");
		case 'm':
			return name + (mixed ? mix : "DOS text") + " (line " +
			       std::to_string(f.dos_line) +
			       " ends in CR LF): convert it with " +
			       (mixed ? "-t unix\n"
				      : "-d, or force -m with -f\n");
		case 'M':
			return name + (mixed ? mix : "DOS text") + " (line " +
			       std::to_string(f.dos_line) +
			       " ends in CR LF): convert it with -t mac" +
			       (mixed ? "\n" : ", or force -M with -f\n");
		default:
			if (f.mac_line != 0)
				return name + (mixed ? mix : "Mac text") +
				       " (line " + std::to_string(f.mac_line) +
				       " ends in CR alone): convert it with "
				       "-t dos\n";
			return name + "DOS text with Unix lines (line " +
			       std::to_string(f.unix_line) +
			       " ends in LF alone): convert it with -t dos, "
			       "or force -D with -f\n";
		}
	default:
		return "";
	}
}

class Tree : public InPlace, public testing::WithParamInterface<Letter> {
protected:
	void make_tree() const
	{
		for (const TreeFile &f : tree)
			put(f.name, f.bytes);
	}
	std::vector<std::string> run_over_tree(std::vector<std::string> args,
					       Outcome *o) const
	{
		args.emplace_back("--");
		for (const TreeFile &f : tree)
			args.emplace_back(f.name);
		*o = convert(args);
		return args;
	}
	ino_t inode(const char *name) const
	{
		return look(name).st_ino;
	}
};

// -n names the files a real run converts, and changes nothing; the real run
// converts those, byte for byte as the filter does, and leaves every other
// file as it was, to its inode, with one line for each skipped or refused;
// a second run changes nothing more.
TEST_P(Tree, ConvertsOnlyWhatAsksForIt)
{
	const Letter &letter = GetParam();
	make_tree();
	const std::string before = listing(dir);
	std::string would, err;
	bool any_refused = false;
	for (const TreeFile &f : tree) {
		if (does(f, letter) == converts)
			would += std::string(f.name) + "\n";
		any_refused = any_refused || does(f, letter) == refused;
		err += said(f, letter);
	}
	Outcome o;
	run_over_tree(conversion_options(letter, "-n"), &o);
	EXPECT_OUTCOME(o, would, err, any_refused ? 2 : 1);
	EXPECT_LINES(listing(dir), before);

	std::vector<ino_t> inodes;
	for (const TreeFile &f : tree)
		inodes.push_back(inode(f.name));
	run_over_tree(conversion_options(letter, "-"), &o);
	EXPECT_OUTCOME(o, "", err, any_refused ? 1 : 0);
	for (size_t i = 0; i < std::size(tree); i++) {
		const TreeFile &f = tree[i];
		const bool changed = does(f, letter) == converts;
		EXPECT_BYTES(read_file(f.name),
			     changed ? converted(f, letter) : f.bytes);
		if (changed)
			EXPECT_NE(inode(f.name), inodes[i]) << f.name;
		else
			EXPECT_EQ(inode(f.name), inodes[i]) << f.name;
	}

	// Once converted, a file needs no change: a second run says only
	// what the first said of the files it left.
	const std::string once = listing(dir);
	run_over_tree(conversion_options(letter, "-"), &o);
	EXPECT_OUTCOME(o, "", err, any_refused ? 1 : 0);
	EXPECT_LINES(listing(dir), once);
	run_over_tree(conversion_options(letter, "-n"), &o);
	EXPECT_OUTCOME(o, "", err, any_refused ? 2 : 0);
}

// What -v says of each file, on standard output, a line each as -l's: what
// became of it, a tab, its name (ended by a NUL with -0): converted (or,
// with -n, would be), needs no change, or skipped as binary, with the byte
// that shows it.  A refusal is said on standard error alone.  (A converted
// file is named as its batch is put in place: the lines are compared in
// order of the names.)
std::string told(const TreeFile &f, const Letter &l, bool dry_run, char end)
{
	std::string what;
	switch (does(f, l)) {
	case converts:
		what = dry_run ? "would convert" : "converted";
		break;
	case no_change:
		what = "no change";
		break;
	case binary: {
		char byte[8];
		snprintf(byte, sizeof byte, "0x%02x",
			 static_cast<unsigned char>(f.bytes[f.binary_at]));
		what = std::string("skipped, binary: byte ") + byte +
		       " at offset " + std::to_string(f.binary_at);
		break;
	}
	case refused:
		return "";
	}
	return what + "\t" + f.name + end;
}

// The records of `out`, each ended by `end`, in order.
std::vector<std::string> records(const std::string &out, char end)
{
	std::vector<std::string> all;
	size_t start = 0;
	for (size_t at; (at = out.find(end, start)) != std::string::npos;
	     start = at + 1)
		all.push_back(out.substr(start, at + 1 - start));
	if (start != out.size())
		all.push_back(out.substr(start) + "(unended)");
	std::sort(all.begin(), all.end());
	return all;
}

TEST_P(Tree, TellsOfEveryFileWithV)
{
	const Letter &letter = GetParam();
	for (const bool dry_run : {true, false}) {
		for (const char end : {'\n', '\0'}) {
			make_tree();
			std::vector<std::string> want;
			std::string err;
			bool any_refused = false;
			for (const TreeFile &f : tree) {
				if (const std::string r =
					told(f, letter, dry_run, end);
				    !r.empty())
					want.push_back(r);
				err += said(f, letter);
				any_refused =
				    any_refused || does(f, letter) == refused;
			}
			std::sort(want.begin(), want.end());
			Outcome o;
			run_over_tree(
			    conversion_options(
				letter, std::string(dry_run ? "-n" : "-") +
					    (end == '\0' ? "v0" : "v")),
			    &o);
			SCOPED_TRACE(o.command);
			EXPECT_EQ(records(o.out, end), want);
			EXPECT_EQ(o.err, err);
			EXPECT_EQ(o.status, dry_run ? (any_refused ? 2 : 1)
						    : (any_refused ? 1 : 0));
		}
	}
}

// -R walks a tree made of the rows twice over, in `top` and `top/sub`,
// with a symbolic link, a FIFO, a .git directory and a name that holds a
// newline: each directory's entries in the order of their names' bytes,
// the files converted there as when named; the link and the FIFO passed
// by, the .git directory not entered.  -n names, each ended by a NUL with
// -0, what the run then converts; a second run changes nothing.
TEST_P(Tree, WalksATreeWithR)
{
	const Letter &letter = GetParam();
	ASSERT_EQ(mkdir(path("top").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("top/sub").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("top/.git").c_str(), 0755), 0);
	const std::string odd = "odd\nname.txt";
	std::vector<std::string> names = {"sub", ".git", "link", "fifo", odd};
	for (const TreeFile &f : tree) {
		put(std::string("top/") + f.name, f.bytes);
		put(std::string("top/sub/") + f.name, f.bytes);
		names.emplace_back(f.name);
	}
	put("top/" + odd, "a\r\nb\r\n");
	put("top/.git/config", "a\r\nb\r\n");
	ASSERT_EQ(symlink("unix.txt", path("top/link").c_str()), 0);
	ASSERT_EQ(mkfifo(path("top/fifo").c_str(), 0644), 0);
	std::sort(names.begin(), names.end());

	// What each file of the walk is, in its order.
	struct Walked {
		std::string path;
		const TreeFile *row; // nullptr: the odd name, DOS text
	};
	std::vector<Walked> walked;
	for (const std::string &name : names) {
		if (name == "sub") {
			std::vector<const TreeFile *> rows;
			for (const TreeFile &f : tree)
				rows.push_back(&f);
			std::sort(rows.begin(), rows.end(),
				  [](const TreeFile *a, const TreeFile *b) {
					  return strcmp(a->name, b->name) < 0;
				  });
			for (const TreeFile *f : rows)
				walked.push_back(
				    {std::string("top/sub/") + f->name, f});
		}
		for (const TreeFile &f : tree)
			if (name == f.name)
				walked.push_back({"top/" + name, &f});
		if (name == odd)
			walked.push_back({"top/" + odd, nullptr});
	}
	const TreeFile dos_row = {
	    "",       "a\r\nb\r\n", converts, refused, no_change, refused,
	    converts, no_change,    converts, 0,       0,         1,
	    0,        "dos"};
	std::string would, err;
	bool any_refused = false;
	for (const Walked &w : walked) {
		TreeFile f = w.row != nullptr ? *w.row : dos_row;
		// A diagnostic writes the newline out.
		std::string shown = w.path;
		if (const size_t nl = shown.find('\n'); nl != std::string::npos)
			shown.replace(nl, 1, "\\n");
		f.name = shown.c_str();
		if (does(f, letter) == converts)
			would += w.path + std::string(1, '\0');
		any_refused = any_refused || does(f, letter) == refused;
		err += said(f, letter);
	}
	const std::string before = listing(dir);
	std::vector<std::string> args = conversion_options(letter, "-nR0");
	args.emplace_back("top");
	EXPECT_OUTCOME(convert(args), would, err, any_refused ? 2 : 1);
	EXPECT_LINES(listing(dir), before);

	args = conversion_options(letter, "-R");
	args.emplace_back("top");
	EXPECT_OUTCOME(convert(args), "", err, any_refused ? 1 : 0);
	for (const Walked &w : walked) {
		TreeFile f = w.row != nullptr ? *w.row : dos_row;
		f.name = w.path.c_str();
		EXPECT_BYTES(read_file(w.path), does(f, letter) == converts
						    ? converted(f, letter)
						    : f.bytes);
	}
	EXPECT_BYTES(read_file("top/.git/config"), "a\r\nb\r\n");
	struct stat sb {};
	EXPECT_EQ(lstat(path("top/link").c_str(), &sb), 0);
	EXPECT_TRUE(S_ISLNK(sb.st_mode));
	EXPECT_EQ(lstat(path("top/fifo").c_str(), &sb), 0);
	EXPECT_TRUE(S_ISFIFO(sb.st_mode));

	const std::string once = listing(dir);
	args = conversion_options(letter, "-nR");
	args.emplace_back("top");
	EXPECT_OUTCOME(convert(args), "", err, any_refused ? 2 : 0);
	EXPECT_LINES(listing(dir), once);
}

// A version control directory named is walked; a directory named with a
// slash, or as ".", is walked the same, its files named after it as find(1)
// names them.
TEST_F(InPlace, WalksTheDirectoriesNamed)
{
	ASSERT_EQ(mkdir(path(".git").c_str(), 0755), 0);
	put(".git/config", "a\r\n");
	put("x.txt", "b\r\n");
	EXPECT_OUTCOME(convert({"-Rv", "-t", "unix", ".git/"}),
		       "converted\t.git/config\n", "", 0);
	put(".git/config", "a\r\n");
	EXPECT_OUTCOME(convert({"-Rv", "-t", "unix", "."}),
		       "converted\t./x.txt\n", "", 0);
	EXPECT_BYTES(read_file(".git/config"), "a\r\n");
	EXPECT_BYTES(read_file("x.txt"), "b\n");
	EXPECT_OUTCOME(convert({"-t", "unix", "."}), "",
		       "lnfix-inplace: .: is not a regular file\n", 1);
	// A file of the current directory before a directory in it, a FIFO
	// passed by, and a name that is not there.
	ASSERT_EQ(mkdir(path("top").c_str(), 0755), 0);
	ASSERT_EQ(mkfifo(path("top/fifo").c_str(), 0644), 0);
	put("top/y.txt", "c\r\n");
	put("x.txt", "b\r\n");
	EXPECT_OUTCOME(convert({"-Rv", "-t", "unix", "x.txt", "top", "gone"}),
		       "converted\tx.txt\nskipped, not a regular "
		       "file\ttop/fifo\nconverted\ttop/y.txt\n",
		       diagnostic("lnfix-inplace", "gone", "ENOENT"), 1);
	EXPECT_BYTES(read_file("x.txt"), "b\n");
	EXPECT_BYTES(read_file("top/y.txt"), "c\n");
}

// A directory of the tree that cannot be opened (its mode 000, to uid
// 65534) is named, and the walk goes on past it.
TEST_F(InPlace, ADirectoryThatCannotBeOpenedIsNamed)
{
	if (const std::string why = nobody_unusable(); !why.empty())
		GTEST_SKIP() << why;
	give_to_nobody();
	ASSERT_EQ(mkdir(path("top").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("top/a").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(path("top/b").c_str(), 0755), 0);
	put("top/a/x.txt", "a\r\n", 0644, nobody, nobody);
	put("top/c.txt", "c\r\n", 0644, nobody, nobody);
	for (const char *d : {"top", "top/a", "top/b"})
		ASSERT_EQ(chown(path(d).c_str(), nobody, nobody), 0);
	ASSERT_EQ(chmod(path("top/b").c_str(), 0), 0);
	EXPECT_OUTCOME(convert({"-R", "-t", "unix", "top"}, as_nobody), "",
		       diagnostic("lnfix-inplace", "top/b", "EACCES"), 1);
	EXPECT_BYTES(read_file("top/a/x.txt"), "a\n");
	EXPECT_BYTES(read_file("top/c.txt"), "c\n");
	// So too where it is the one named.
	EXPECT_OUTCOME(convert({"-R", "-t", "unix", "top/b"}, as_nobody), "",
		       diagnostic("lnfix-inplace", "top/b", "EACCES"), 1);
	// A file that cannot be read, named with its error, leaves the walk
	// of the directory after it whole.
	put("top/a/0.txt", "0\r\n", 0600);
	ASSERT_EQ(mkdir(path("top/a/z").c_str(), 0755), 0);
	put("top/a/z/y.txt", "y\r\n", 0644, nobody, nobody);
	ASSERT_EQ(chown(path("top/a/z").c_str(), nobody, nobody), 0);
	EXPECT_OUTCOME(convert({"-R", "-t", "unix", "top/a"}, as_nobody), "",
		       diagnostic("lnfix-inplace", "top/a/0.txt", "EACCES"), 1);
	EXPECT_BYTES(read_file("top/a/z/y.txt"), "y\n");
	ASSERT_EQ(chmod(path("top/b").c_str(), 0755), 0);
}

// A tree deeper than a path can name (each level two hundred bytes' worth
// of names, three hundred levels) is walked down to its last file, and back
// up to the files after it.
TEST_F(InPlace, WalksATreeDeeperThanAPath)
{
	const std::string step = std::string(200, 'd') + "/";
	ASSERT_EQ(mkdir(path("top").c_str(), 0755), 0);
	const int back = open(".", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(back, 0);
	ASSERT_EQ(chdir(path("top").c_str()), 0);
	for (int i = 0; i < 300; i++) {
		ASSERT_EQ(mkdir(step.c_str(), 0755), 0) << i;
		ASSERT_EQ(chdir(step.c_str()), 0);
	}
	const int fd = open("last.txt", O_WRONLY | O_CREAT, 0644);
	EXPECT_EQ(write(fd, "a\r\n", 3), 3);
	close(fd);
	ASSERT_EQ(fchdir(back), 0);
	close(back);
	put("top/z.txt", "b\r\n");
	const Outcome o = convert({"-Rn", "-t", "unix", "top"});
	EXPECT_EQ(o.status, 1) << o.err;
	EXPECT_EQ(o.out.size(), 4 + 300 * step.size() + 9 + 10) << o.err;
	EXPECT_EQ(o.out.substr(o.out.size() - 10), "top/z.txt\n");
	EXPECT_OUTCOME(convert({"-R", "-t", "unix", "top"}), "", "", 0);
	EXPECT_OUTCOME(convert({"-Rn", "-t", "unix", "top"}), "", "", 0);
	EXPECT_BYTES(read_file("top/z.txt"), "b\n");
}

// Where the directories tell no entry's kind (readdir's DT_UNKNOWN, as on
// some file systems: a library preloaded makes it so), the walk looks at
// each entry itself: files converted, a directory walked, a link and a
// FIFO passed by.  Skipped where the program takes no preloaded library
// (a static program, another C library, a sanitizer's).
TEST_F(InPlace, WalksDirectoriesThatTellNoKinds)
{
	for (const char *d : {"top", "top/sub"})
		ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
	put("top/a.txt", "a\r\n");
	put("top/sub/b.txt", "b\r\n");
	ASSERT_EQ(symlink("a.txt", path("top/link").c_str()), 0);
	ASSERT_EQ(mkfifo(path("top/fifo").c_str(), 0644), 0);
	Spawn r = inplace({"-Rv", "-t", "unix", "top"});
	r.env = {std::string("LD_PRELOAD=") + UNKNOWN_KINDS_PATH,
		 "LNFIX_UNKNOWN_KINDS=" + path("readdirs")};
	const Outcome o = run_here(r);
	if (!std::filesystem::exists(path("readdirs")))
		GTEST_SKIP()
		    << "the program takes no preloaded library: " << o.err;
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.err, "");
	// In the order put in place, which the batches decide.
	EXPECT_EQ(records(o.out, '\n'),
		  (std::vector<std::string>{
		      "converted\ttop/a.txt\n", "converted\ttop/sub/b.txt\n",
		      "skipped, a symbolic link\ttop/link\n",
		      "skipped, not a regular file\ttop/fifo\n"}));
	EXPECT_BYTES(read_file("top/a.txt"), "a\n");
	EXPECT_BYTES(read_file("top/sub/b.txt"), "b\n");
}

// Where memory runs out as the walk takes a directory (a library preloaded
// fails realloc: first for the walk's levels, then for the directory's
// entries), the directory is named with the error, and its files left.
// Skipped where the program takes no preloaded library.
TEST_F(InPlace, AWalkWithNoMemoryNamesTheDirectory)
{
	ASSERT_EQ(mkdir(path("top").c_str(), 0755), 0);
	for (const char *nth : {"1", "2"}) {
		SCOPED_TRACE(nth);
		put("top/a.txt", "a\r\n");
		Spawn r = inplace({"-R", "-t", "unix", "top"});
		r.env = {std::string("LD_PRELOAD=") + REALLOC_FAILS_PATH,
			 std::string("LNFIX_REALLOC_FAILS=") + nth,
			 "LNFIX_REALLOC_MARK=" + path("mark")};
		const Outcome o = run_here(r);
		if (!std::filesystem::exists(path("mark")))
			GTEST_SKIP() << "the program takes no preloaded "
					"library: "
				     << o.err;
		EXPECT_OUTCOME(o, "",
			       diagnostic("lnfix-inplace", "top", "ENOMEM"), 1);
		EXPECT_BYTES(read_file("top/a.txt"), "a\r\n");
		std::filesystem::remove(path("mark"));
	}
}

// Forty directories side by side, and a directory of more names than one
// block of its entries first holds, are walked under a limit of 16 open
// files: each directory's descriptors are closed as the walk leaves it.
TEST_F(InPlace, WalksManyDirectoriesUnderALowLimitOnOpenFiles)
{
	ASSERT_EQ(mkdir(path("top").c_str(), 0755), 0);
	std::vector<std::string> files;
	for (int i = 0; i < 40; i++) {
		const std::string d = "top/d" + std::to_string(100 + i);
		ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
		files.push_back(d + "/x.txt");
	}
	for (int i = 0; i < 60; i++)
		files.push_back("top/" + std::string(100, 'f') +
				std::to_string(100 + i));
	for (const std::string &f : files)
		put(f, "a\r\nb\r\n");
	// And as many that take no rename, which are left at once.
	for (int i = 0; i < 40; i++) {
		const std::string d = "top/u" + std::to_string(100 + i);
		ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
		put(d + "/y.txt", "a\nb\n");
	}
	Spawn r = inplace({"-R", "-t", "unix", "top"});
	r.open_files = 16;
	EXPECT_OUTCOME(run_here(r), "", "", 0);
	for (const std::string &f : files) {
		SCOPED_TRACE(f);
		EXPECT_BYTES(read_file(f), "a\nb\n");
	}
}

// By force, every file that holds the byte the conversion changes is
// converted as the filter (or the target) converts it, binary or not, with
// nothing said.
TEST_P(Tree, ConvertsAnythingByForce)
{
	const Letter &letter = GetParam();
	make_tree();
	Outcome o;
	run_over_tree(conversion_options(letter, "-f"), &o);
	EXPECT_OUTCOME(o, "", "", 0);
	for (const TreeFile &f : tree)
		EXPECT_BYTES(read_file(f.name), converted(f, letter));
}

INSTANTIATE_TEST_SUITE_P(Look, Tree, testing::ValuesIn(letters), RowName());

// -l names each file's convention, tab, its name, and changes nothing.
TEST_F(InPlace, ListsEachFilesConvention)
{
	std::vector<std::string> args{"-l", "--"};
	std::string want;
	for (const TreeFile &f : tree) {
		put(f.name, f.bytes);
		args.emplace_back(f.name);
		want += std::string(f.convention) + "\t" + f.name + "\n";
	}
	const std::string before = listing(dir);
	EXPECT_OUTCOME(convert(args), want, "", 0);
	EXPECT_LINES(listing(dir), before);
	EXPECT_OUTCOME(convert({"-l", "gone"}), "",
		       diagnostic("lnfix-inplace", "gone", "ENOENT"), 1);
}

// With -0 each name written ends in a NUL, so that a name that holds a
// newline is one name to xargs -0: those -n would convert, and -l's.
TEST_F(InPlace, NamesEndInANulWith0)
{
	const std::string odd = "two\nlines.txt";
	put(odd, "a\r\n");
	put("unix.txt", "a\n");
	const std::string before = listing(dir);
	EXPECT_OUTCOME(convert({"-n0d", "--", odd, "unix.txt"}),
		       odd + std::string(1, '\0'), "", 1);
	EXPECT_OUTCOME(convert({"-l0", "--", odd, "unix.txt"}),
		       "dos\t" + odd + std::string(1, '\0') + "unix\tunix.txt" +
			   std::string(1, '\0'),
		       "", 0);
	EXPECT_LINES(listing(dir), before);
}

// Each byte value alone in a line, and amid a long one: text but for NUL,
// 0x01 to 0x07, 0x0e to 0x19, 0x1c to 0x1f and DEL; BS, TAB, VT, FF, SUB,
// ESC and every byte from 0x80 up are text.
TEST_F(InPlace, EachByteValueIsTextOrBinary)
{
	std::vector<std::string> args{"-l"};
	std::string want;
	for (int b = 0; b < 256; b++) {
		const bool text = b == 0x08 || b == 0x09 || b == 0x0a ||
				  b == 0x0b || b == 0x0c || b == 0x0d ||
				  b == 0x1a || b == 0x1b ||
				  (b >= 0x20 && b != 0x7f);
		const std::string byte(1, static_cast<char>(b));
		char name[16];
		snprintf(name, sizeof name, "%02x", b);
		put(name, byte + "\n");
		args.emplace_back(name);
		want += std::string(!text       ? "binary"
				    : b == 0x0d ? "dos"
						: "unix") +
			"\t" + name + "\n";
		snprintf(name, sizeof name, "%02x-amid", b);
		put(name, x40 + byte + x40 + "\n");
		args.emplace_back(name);
		want += std::string(!text       ? "binary"
				    : b == 0x0d ? "mixed mac+unix"
						: "unix") +
			"\t" + name + "\n";
	}
	EXPECT_OUTCOME(convert(args), want, "", 0);
}

// -k keeps the modification and access times of the original; without it
// the converted file has the time of the conversion.
TEST_F(InPlace, KeepsTheTimesWhenAsked)
{
	put("kept.txt", "a\r\n");
	put("new.txt", "a\r\n");
	const struct timespec old[2] = {{1000000000, 123456789},
					{1100000000, 987654321}};
	ASSERT_EQ(utimensat(AT_FDCWD, path("kept.txt").c_str(), old, 0), 0);
	ASSERT_EQ(utimensat(AT_FDCWD, path("new.txt").c_str(), old, 0), 0);
	EXPECT_OUTCOME(convert({"-kd", "kept.txt"}), "", "", 0);
	EXPECT_OUTCOME(convert({"-d", "new.txt"}), "", "", 0);
	// Looked at before it is read, which would set its access time.
	const struct stat kept = look("kept.txt");
	EXPECT_BYTES(read_file("kept.txt"), "a\n");
	EXPECT_EQ(kept.st_mtim.tv_sec, old[1].tv_sec);
	EXPECT_EQ(kept.st_mtim.tv_nsec, old[1].tv_nsec);
	EXPECT_EQ(kept.st_atim.tv_sec, old[0].tv_sec);
	EXPECT_NE(look("new.txt").st_mtim.tv_sec, old[1].tv_sec);
}

// -l takes no conversion and no other option but -R and -0; -n, -f, -k and
// -v want a conversion.
TEST_F(InPlace, ListingTakesNoConversion)
{
	put("notes.txt", "a\r\n");
	for (const std::vector<std::string> &args :
	     std::vector<std::vector<std::string>>{{"-l", "-d", "notes.txt"},
						   {"-lv", "notes.txt"},
						   {"-fk", "notes.txt"}}) {
		EXPECT_OUTCOME(convert(args), "", inplace_usage, 1);
	}
	// Under -n a misuse exits 2.
	for (const std::vector<std::string> &args :
	     std::vector<std::vector<std::string>>{{"-ln", "notes.txt"},
						   {"-n", "notes.txt"}}) {
		EXPECT_OUTCOME(convert(args), "", inplace_usage, 2);
	}
	EXPECT_BYTES(read_file("notes.txt"), "a\r\n");
}

} // namespace
