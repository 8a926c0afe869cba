// SPDX-License-Identifier: BSD-2-Clause
#ifndef LNFIX_TESTS_MODEL_H
#define LNFIX_TESTS_MODEL_H

#include <algorithm>
#include <string>

// What each conversion makes of a byte string, written out independently of
// the program: the oracle the tests compare its output with.
inline std::string model(const std::string &filter, const std::string &in)
{
	std::string out;
	out.reserve(in.size() + in.size() / 2);
	for (const char byte : in) {
		if (filter == "bsd2dos" && byte == '\n')
			out += "\r\n";
		else if (filter == "dos2bsd" && byte == '\r')
			continue;
		else if (filter == "bsd2mac" && byte == '\n')
			out += '\r';
		else if (filter == "mac2bsd" && byte == '\r')
			out += '\n';
		else
			out += byte;
	}
	return out;
}

// What -t makes of a byte string, for the target "unix", "dos" or "mac":
// first each run of CRs before an LF becomes that LF, and each CR left an
// LF; then each LF becomes the target's line end.
inline std::string model_target(const std::string &target,
				const std::string &in)
{
	std::string unix_text;
	for (size_t i = 0; i < in.size(); i++) {
		if (in[i] != '\r') {
			unix_text += in[i];
			continue;
		}
		const size_t after =
		    std::min(in.find_first_not_of('\r', i), in.size());
		if (after == in.size() || in[after] != '\n')
			unix_text.append(after - i, '\n');
		i = after - 1;
	}
	const std::string end = target == "dos"   ? "\r\n"
				: target == "mac" ? "\r"
						  : "\n";
	std::string out;
	for (const char byte : unix_text)
		if (byte == '\n')
			out += end;
		else
			out += byte;
	return out;
}

// Text of `size` bytes in short lines.
inline std::string lines(size_t size)
{
	std::string text;
	for (size_t i = 0; text.size() < size; i++)
		text +=
		    std::string(i % 61, static_cast<char>('a' + i % 26)) + "\n";
	text.resize(size);
	return text;
}

inline const char *const filters[] = {"bsd2dos", "dos2bsd", "bsd2mac",
				      "mac2bsd"};

#endif
