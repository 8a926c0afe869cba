// SPDX-License-Identifier: BSD-2-Clause
#include "outcome.h"

#include <cstdio>

#include "libc.h"

namespace {

// Fields this long or shorter are also shown as C strings, where a CR and
// an LF read apart.
constexpr size_t escaped_at_most = 96;
// A hex dump shows this much around the first difference.
constexpr size_t dump_window = 256;

std::string escaped(const std::string &bytes)
{
	std::string text = "\"";
	for (const char c : bytes) {
		const auto byte = static_cast<unsigned char>(c);
		switch (byte) {
		case '\n':
			text += "\\n";
			break;
		case '\r':
			text += "\\r";
			break;
		case '\t':
			text += "\\t";
			break;
		case '"':
		case '\\':
			text += '\\';
			text += c;
			break;
		default:
			if (byte >= 0x20 && byte < 0x7f) {
				text += c;
			} else {
				char octal[8];
				snprintf(octal, sizeof octal, "\\%03o", byte);
				text += octal;
			}
		}
	}
	return text + "\"";
}

// The bytes from `from` on, at most dump_window of them, each line at its
// offset in the whole field.
std::string hexdump(const std::string &bytes, size_t from)
{
	std::string dump;
	char line[100];
	const size_t to = std::min(bytes.size(), from + dump_window);
	for (size_t at = from; at < to; at += 16) {
		int n = snprintf(line, sizeof line, "%08zx ", at);
		std::string text;
		for (size_t i = at; i < at + 16 && i < to; i++) {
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
	return dump;
}

// How much of a field of `size` bytes a dump from `from` shows.
std::string showing(size_t from, size_t size)
{
	const size_t to = std::min(size, from + dump_window);
	if (from == 0 && to == size)
		return "all " + std::to_string(size) + " bytes";
	return "bytes " + std::to_string(std::min(from, size)) + " to " +
	       std::to_string(to) + " of " + std::to_string(size);
}

size_t first_difference(const std::string &got, const std::string &want)
{
	size_t at = 0;
	while (at < got.size() && at < want.size() && got[at] == want[at])
		at++;
	return at;
}

// How `field` differs, or "" where it does not: text fields as C strings,
// byte fields also as hex dumps around the first difference, at their
// offsets in the whole field.
std::string difference(const std::string &field, const std::string &got,
		       const std::string &want, bool text)
{
	if (got == want)
		return "";
	const size_t at = first_difference(got, want);
	std::string report = field + " differs at byte " + std::to_string(at) +
			     " (" + std::to_string(got.size()) +
			     " bytes, expected " + std::to_string(want.size()) +
			     ")\n";
	if (text ||
	    (got.size() <= escaped_at_most && want.size() <= escaped_at_most))
		report += "  got:      " + escaped(got) + "\n" +
			  "  expected: " + escaped(want) + "\n";
	if (!text) {
		const size_t from = at < 64 ? 0 : (at - 64) & ~size_t{15};
		report += field + ", showing " + showing(from, got.size()) +
			  ":\n" + hexdump(got, from) + "expected, showing " +
			  showing(from, want.size()) + ":\n" +
			  hexdump(want, from);
	}
	return report;
}

// A run that was killed, for hanging or for writing too much: the one
// thing to say of it, for none of its fields means anything then.
std::string killed(const Outcome &got)
{
	if (got.timed_out)
		return "killed at its deadline of " +
		       std::to_string(got.deadline_ms) + " ms";
	if (got.ran_away)
		return "wrote more than " + std::to_string(got.output_limit) +
		       " bytes, and was killed";
	return "";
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
	// A run's own fields under the names of its streams.
	std::string field = what;
	if (field.ends_with(".out"))
		field = "stdout";
	else if (field.ends_with(".err"))
		field = "stderr";
	const std::string report =
	    difference(field, got, want, field == "stderr");
	if (report.empty())
		return;
	fail_at(file, line, current_case() + ": " + report);
}

namespace {

// One failure for a run, whatever differed: the case and what differed
// first, then the command, then the exit status, stderr and stdout, in
// that order.
void expect_run_at(const char *file, int line, const Outcome &got,
		   const std::string *out, const std::string &err, int status)
{
	const std::string command = "command: " + got.command + "\n";
	const std::string why = killed(got);
	if (!why.empty()) {
		fail_at(file, line,
			current_case() + ": " + why + "\n" + command);
		return;
	}
	std::string fields;
	std::string first;
	if (got.status != status)
		first = "exit status " + std::to_string(got.status) +
			", expected " + std::to_string(status);
	const std::string err_report = difference("stderr", got.err, err, true);
	const std::string out_report =
	    out == nullptr ? "" : difference("stdout", got.out, *out, false);
	for (const std::string *report : {&err_report, &out_report}) {
		if (report->empty())
			continue;
		if (first.empty())
			first = report->substr(0, report->find(" ("));
		fields += *report;
	}
	if (first.empty())
		return;
	fail_at(file, line,
		current_case() + ": " + first + "\n" + command + fields);
}

} // namespace

void expect_outcome_at(const char *file, int line, const Outcome &got,
		       const std::string &out, const std::string &err,
		       int status)
{
	expect_run_at(file, line, got, &out, err, status);
}

void expect_stderr_and_status_at(const char *file, int line, const Outcome &got,
				 const std::string &err, int status)
{
	expect_run_at(file, line, got, nullptr, err, status);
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
