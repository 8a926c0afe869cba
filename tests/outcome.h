// SPDX-License-Identifier: BSD-2-Clause
// Comparing what a run gave with what it must give.  A failure is reported
// once, at the line of the test's own call.  Its first line names the case
// that was running (for a row of a table, the row's name) and the first
// field that differed ("exit status", "stderr", "stdout"), or that the run
// was killed at its deadline or for writing too much; then come the command
// that was run and each field that differed, in that order: text as C
// strings, bytes also as hex dumps at their offsets in the whole field.

#ifndef LNFIX_TESTS_OUTCOME_H
#define LNFIX_TESTS_OUTCOME_H

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "spawn.h"

// The case running now, as ctest and --gtest_filter name it: the suite and
// the test, which for a row of a table ends in the row's name.
std::string current_case();

// A failure at the test's own line, its message the first line after
// GoogleTest's "FILE:LINE: Failure".
void fail_at(const char *file, int line, const std::string &message);
// The same, for the case running now: the message follows its name.
#define ADD_CASE_FAILURE(message)                                              \
	fail_at(__FILE__, __LINE__, current_case() + ": " + (message))

// The command of a failed run, as it can be pasted to run it again: an
// input too long for printf is kept in a file of its own in `dir`, which
// the command reads, and which stays for the one who reads the failure.
std::string pasteable(const Outcome &got, const std::string &dir = "/tmp");

void expect_bytes_at(const char *file, int line, const std::string &what,
		     const std::string &got, const std::string &want);
void expect_outcome_at(const char *file, int line, const Outcome &got,
		       const std::string &out, const std::string &err,
		       int status);
void expect_stderr_and_status_at(const char *file, int line, const Outcome &got,
				 const std::string &err, int status);

void expect_input_left_at(const char *file, int line, const Outcome &got);

// Byte strings compared, both shown as hex dumps when they differ.
#define EXPECT_BYTES(got, want)                                                \
	expect_bytes_at(__FILE__, __LINE__, #got, got, want)
// A run's stdout, stderr and exit status, each compared whole.
#define EXPECT_OUTCOME(got, out, err, status)                                  \
	expect_outcome_at(__FILE__, __LINE__, got, out, err, status)

// A run's stderr and exit status, where its stdout is no matter.
#define EXPECT_STDERR_AND_STATUS(got, err, status)                             \
	expect_stderr_and_status_at(__FILE__, __LINE__, got, err, status)

// A run that must stop before the end of its input pipe, as a failed write
// ends it.
#define EXPECT_INPUT_LEFT(got) expect_input_left_at(__FILE__, __LINE__, got)

// What err(3) writes for a failure on the file `name`: "PROG: NAME: TEXT\n",
// with the C library's text for the error named `error` ("ENOENT").
std::string diagnostic(const std::string &prog, const std::string &name,
		       const std::string &error);
// The refusal to convert a file onto itself, the output named `name`.
std::string refusal(const std::string &prog, const std::string &name);

// A file's mode, which a failure shows in octal ("0100644").
struct Mode {
	unsigned bits;
	bool operator==(const Mode &) const = default;
};
void PrintTo(const Mode &mode, std::ostream *os);

// Bytes as a quoted C string, where a CR and an LF read apart.
std::string c_string(const std::string &bytes);

void expect_lines_at(const char *file, int line, const std::string &what,
		     const std::string &got, const std::string &want);
// Texts of lines, a directory's listing say, compared: a failure shows the
// lines of `want` that `got` lacks, each after a '-', and those that `got`
// has and `want` lacks, after a '+'.
#define EXPECT_LINES(got, want)                                                \
	expect_lines_at(__FILE__, __LINE__, #got, got, want)

// Names the test of each row of a table after the row's `name` field, or
// after the row itself where it is a name (a conversion's), which must be a
// C identifier, as GoogleTest wants it.
struct RowName {
	template <class Row>
	std::string operator()(const testing::TestParamInfo<Row> &info) const
	{
		return info.param.name;
	}
	std::string
	operator()(const testing::TestParamInfo<const char *> &info) const
	{
		return info.param;
	}
};

// GoogleTest shows the parameter of a failed row; a row is shown by its
// name.  A test file's rows live in its unnamed namespace, which takes this
// in with `using ::PrintTo;` for GoogleTest to find it there.
template <class Row>
requires requires(const Row &row)
{
	row.name;
}
void PrintTo(const Row &row, std::ostream *os)
{
	*os << row.name;
}

#endif
