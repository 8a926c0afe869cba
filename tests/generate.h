// SPDX-License-Identifier: BSD-2-Clause
// Inputs generated for the soaks, from a generator the caller seeds.

#ifndef LNFIX_TESTS_GENERATE_H
#define LNFIX_TESTS_GENERATE_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

enum class Alphabet { line_ends, any_byte, text };

// `size` bytes drawn from one alphabet: mostly CR and LF, every value
// alike, or printable text whose lines end in one of `ends`, drawn in
// turn.
inline std::string generate(std::mt19937 &rng, size_t size, Alphabet alphabet,
			    const std::vector<std::string> &ends = {
				"\n", "\r\n", "\r"})
{
	std::string bytes;
	bytes.reserve(size + 2);
	while (bytes.size() < size) {
		const auto pick = static_cast<uint32_t>(rng());
		switch (alphabet) {
		case Alphabet::line_ends:
			bytes += "\r\n\r\na"[pick % 5];
			break;
		case Alphabet::any_byte:
			bytes += static_cast<char>(pick & 0xff);
			break;
		case Alphabet::text:
			if (pick % 40 == 0)
				bytes += ends[(pick >> 8) % ends.size()];
			else
				bytes +=
				    static_cast<char>(' ' + (pick >> 8) % 95);
			break;
		}
	}
	bytes.resize(size);
	return bytes;
}

#endif
