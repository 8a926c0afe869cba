// SPDX-License-Identifier: BSD-2-Clause
#include "outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "libc.h"

namespace {

// Fields this long or shorter are shown whole as C strings, where a CR and
// an LF read apart; of a longer one, this many bytes on each side of the
// first difference.
constexpr size_t escaped_at_most = 96;
constexpr size_t escaped_around = 32;
// A hex dump shows the line of 16 bytes with the first difference, and
// this many lines before and after it.
constexpr size_t dump_lines_around = 2;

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

// The bytes from `from` up to `to`, each line at its offset in the whole
// field.
std::string hexdump(const std::string &bytes, size_t from, size_t to)
{
	std::string dump;
	char line[100];
	to = std::min(bytes.size(), to);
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

// How much of a field of `size` bytes is shown, from `from` up to `to`.
std::string showing(size_t from, size_t to, size_t size)
{
	to = std::min(size, to);
	from = std::min(from, size);
	if (from == 0 && to == size)
		return "all " + std::to_string(size) + " bytes";
	return "bytes " + std::to_string(from) + " to " + std::to_string(to) +
	       " of " + std::to_string(size);
}

// The bytes around `at`, as a C string, with where they stand.
std::string escaped_window(const std::string &bytes, size_t at)
{
	if (bytes.size() <= escaped_at_most)
		return escaped(bytes);
	const size_t from = at < escaped_around ? 0 : at - escaped_around;
	const size_t to = std::min(bytes.size(), at + escaped_around);
	return std::string(from > 0 ? "..." : "") +
	       escaped(bytes.substr(from, to - from)) +
	       (to < bytes.size() ? "..." : "") + " (" +
	       showing(from, to, bytes.size()) + ")";
}

size_t first_difference(const std::string &got, const std::string &want)
{
	size_t at = 0;
	while (at < got.size() && at < want.size() && got[at] == want[at])
		at++;
	return at;
}

// How `field` differs, or "" where it does not: as C strings, the whole
// field or the bytes around the first difference; byte fields also as hex
// dumps of the lines around it, at their offsets in the whole field.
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
	report += "  got:      " + escaped_window(got, at) + "\n" +
		  "  expected: " + escaped_window(want, at) + "\n";
	if (!text) {
		const size_t line = at & ~size_t{15};
		const size_t from = line < 16 * dump_lines_around
					? 0
					: line - 16 * dump_lines_around;
		const size_t to = line + 16 * (dump_lines_around + 1);
		report += field + ", showing " + showing(from, to, got.size()) +
			  ":\n" + hexdump(got, from, to) +
			  "expected, showing " +
			  showing(from, to, want.size()) + ":\n" +
			  hexdump(want, from, to);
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

void PrintTo(const Mode &mode, std::ostream *os)
{
	char octal[16];
	snprintf(octal, sizeof octal, "0%o", mode.bits);
	*os << octal;
}

std::string c_string(const std::string &bytes)
{
	return escaped(bytes);
}

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	for (size_t from = 0; from < text.size();) {
		size_t to = text.find('\n', from);
		if (to == std::string::npos)
			to = text.size();
		lines.push_back(text.substr(from, to - from));
		from = to + 1;
	}
	return lines;
}

// The lines of `of` that `in` lacks, as many times as it lacks them.
std::vector<std::string> lacking(const std::vector<std::string> &of,
				 std::vector<std::string> in)
{
	std::vector<std::string> missing;
	for (const std::string &line : of) {
		const auto at = std::find(in.begin(), in.end(), line);
		if (at == in.end())
			missing.push_back(line);
		else
			in.erase(at);
	}
	return missing;
}

} // namespace

void expect_lines_at(const char *file, int line, const std::string &what,
		     const std::string &got, const std::string &want)
{
	if (got == want)
		return;
	const std::vector<std::string> got_lines = lines_of(got);
	const std::vector<std::string> want_lines = lines_of(want);
	std::string report =
	    current_case() + ": " + what + " differs (- expected, + got):";
	for (const std::string &l : lacking(want_lines, got_lines))
		report += "\n  - " + l;
	for (const std::string &l : lacking(got_lines, want_lines))
		report += "\n  + " + l;
	fail_at(file, line, report);
}

void fail_at(const char *file, int line, const std::string &message)
{
	ADD_FAILURE_AT(file, line) << message;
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
	const std::string why = killed(got);
	if (!why.empty()) {
		fail_at(file, line,
			current_case() + ": " + why +
			    "\ncommand: " + pasteable(got) + "\n");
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
		current_case() + ": " + first + "\ncommand: " + pasteable(got) +
		    "\n" + fields);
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

std::string pasteable(const Outcome &got, const std::string &dir)
{
	const size_t at = got.command.find(fed_stdin(got.fed.size()));
	if (got.fed.empty() || at == std::string::npos)
		return got.command;
	// The same input, failing twice, is kept once.
	static std::string kept_input;
	static std::string kept_file;
	if (got.fed != kept_input || !kept_file.starts_with(dir + "/")) {
		std::string name = dir + "/lnfix-stdin.XXXXXX";
		const int fd = mkstemp(name.data());
		if (fd < 0)
			return got.command;
		size_t written = 0;
		while (written < got.fed.size()) {
			const ssize_t n = write(fd, got.fed.data() + written,
						got.fed.size() - written);
			if (n <= 0)
				break;
			written += static_cast<size_t>(n);
		}
		close(fd);
		if (written < got.fed.size())
			return got.command;
		kept_input = got.fed;
		kept_file = name;
	}
	return std::string(got.command)
	    .replace(at, fed_stdin(got.fed.size()).size(), "<" + kept_file);
}

void expect_input_left_at(const char *file, int line, const Outcome &got)
{
	if (got.input_taken)
		fail_at(file, line,
			current_case() +
			    ": the input was read to its end, where the run "
			    "had to stop at the failed write\ncommand: " +
			    pasteable(got) + "\n");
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
