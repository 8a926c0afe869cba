// SPDX-License-Identifier: BSD-2-Clause
#include "outcome.h"

#include <cstdio>

#include "libc.h"

namespace {

std::string hexdump(const std::string &bytes)
{
	std::string dump;
	char line[100];
	for (size_t at = 0; at < bytes.size(); at += 16) {
		int n = snprintf(line, sizeof line, "%08zx ", at);
		std::string text;
		for (size_t i = at; i < at + 16 && i < bytes.size(); i++) {
			const auto byte = static_cast<unsigned char>(bytes[i]);
			n += snprintf(line + n,
				      sizeof line - static_cast<size_t>(n),
				      " %02x", byte);
			text += byte >= 0x20 && byte < 0x7f
				    ? static_cast<char>(byte)
				    : '.';
		}
		dump += line;
		dump += std::string(static_cast<size_t>(60 - n), ' ');
		dump += " |" + text + "|\n";
	}
	return dump + "(" + std::to_string(bytes.size()) + " bytes)\n";
}

} // namespace

void fail_at(const char *file, int line, const std::string &message)
{
	testing::internal::AssertHelper(
	    testing::TestPartResult::kNonFatalFailure, file, line,
	    message.c_str()) = testing::Message();
}

std::string current_case()
{
	const testing::TestInfo *info =
	    testing::UnitTest::GetInstance()->current_test_info();
	if (info == nullptr)
		return "(no test)";
	return std::string(info->test_suite_name()) + "." + info->name();
}

void expect_bytes_at(const char *file, int line, const std::string &what,
		     const std::string &got, const std::string &want)
{
	if (got == want)
		return;
	// A run's own fields under the names of its streams.
	std::string field = what;
	if (field.ends_with(".out"))
		field = "stdout";
	else if (field.ends_with(".err"))
		field = "stderr";
	size_t at = 0;
	while (at < got.size() && at < want.size() && got[at] == want[at])
		at++;
	// Long dumps are cut to the region around the first difference.
	const size_t from = at < 64 ? 0 : (at - 64) & ~size_t{15};
	const auto window = [from](const std::string &s) {
		return from >= s.size() ? std::string() : s.substr(from, 256);
	};
	fail_at(file, line,
		current_case() + ": " + field + " differs at byte " +
		    std::to_string(at) + " (showing from byte " +
		    std::to_string(from) + ")\n" + field + ":\n" +
		    hexdump(window(got)) + "expected:\n" +
		    hexdump(window(want)));
}

void expect_outcome_at(const char *file, int line, const Outcome &got,
		       const std::string &out, const std::string &err,
		       int status)
{
	expect_bytes_at(file, line, "stdout", got.out, out);
	expect_stderr_and_status_at(file, line, got, err, status);
}

void expect_stderr_and_status_at(const char *file, int line, const Outcome &got,
				 const std::string &err, int status)
{
	expect_bytes_at(file, line, "stderr", got.err, err);
	if (got.status != status)
		fail_at(file, line,
			current_case() + ": exit status " +
			    std::to_string(got.status) + ", expected " +
			    std::to_string(status) +
			    (got.timed_out ? " (killed at its deadline)" : ""));
}

std::string diagnostic(const std::string &prog, const std::string &name,
		       const std::string &error)
{
	return prog + ": " + name + ": " + libc_text(error) + "\n";
}

std::string refusal(const std::string &prog, const std::string &name)
{
	return prog + ": " + name + ": input and output are the same file\n";
}
