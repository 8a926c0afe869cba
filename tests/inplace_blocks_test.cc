// SPDX-License-Identifier: BSD-2-Clause
// lnfix-inplace over 8-bit text of every size around the lengths it works
// in (sixteen bytes at a time, 64 KiB a read), converted by force from
// bytes of every kind, and looked at as it converts from text: the new
// file byte for byte what the byte models make of the old one.  Inputs are
// drawn from a fixed seed, the same each run.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generate.h"
#include "inplace.h"
#include "model.h"
#include "outcome.h"

namespace {

using ::PrintTo;

struct Blocked {
	const char *name;
	std::vector<std::string> args; // the conversion, before -f
	const char *filter;            // what model() calls it, or
	const char *target;            // what model_target() does
	// text whose line ends the conversion takes without -f
	const char *ends;
};

// clang-format off
const Blocked blocked[] = {
	// name       args             filter     target  ends
	{"bsd2dos",   {"-D"},          "bsd2dos", nullptr, "\n"},
	{"dos2bsd",   {"-d"},          "dos2bsd", nullptr, "\r\n"},
	{"bsd2mac",   {"-M"},          "bsd2mac", nullptr, "\n"},
	{"mac2bsd",   {"-m"},          "mac2bsd", nullptr, "\r"},
	{"to_unix",   {"-t", "unix"},  nullptr,   "unix",  "\r\r\n"},
	{"to_dos",    {"-t", "dos"},   nullptr,   "dos",   "\n"},
	{"to_mac",    {"-t", "mac"},   nullptr,   "mac",   "\r\n"},
};
// clang-format on

// Bytes of one alphabet (generate.h), never beginning with a byte order
// mark, which would make them UTF-16 or UTF-32.
std::string generated(std::mt19937 &rng, size_t size, Alphabet alphabet,
		      const std::string &ends)
{
	std::string bytes = generate(rng, size, alphabet, {ends});
	if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) >= 0xfe)
		bytes[0] = 'x';
	return bytes;
}

class Blocks : public InPlace, public testing::WithParamInterface<Blocked> {
protected:
	std::string want(const std::string &in) const
	{
		const Blocked &row = GetParam();
		return row.filter != nullptr ? model(row.filter, in)
					     : model_target(row.target, in);
	}
	// One run over `in`, `forced` or not; a failure is reported at the
	// caller's line.
	void check(const std::string &in, bool forced,
		   const char *file = __builtin_FILE(),
		   int line = __builtin_LINE()) const
	{
		put("b.txt", in);
		std::vector<std::string> args = GetParam().args;
		if (forced)
			args.insert(args.begin(), "-f");
		args.push_back("b.txt");
		expect_outcome_at(file, line, convert(args), "", "", 0);
		expect_bytes_at(file, line, "b.txt", read_file("b.txt"),
				want(in));
	}
};

// Sizes on both sides of sixteen bytes and of a read.
constexpr size_t block = 65536;
const size_t sizes[] = {1,         2,
			15,        16,
			17,        31,
			33,        4095,
			block - 1, block,
			block + 1, 2 * block + 15,
			200003,    3 * block + 16};

TEST_P(Blocks, ConvertByForceAsTheModelDoes)
{
	std::mt19937 rng(20270104);
	for (const size_t size : sizes)
		for (const Alphabet a : {Alphabet::line_ends,
					 Alphabet::any_byte, Alphabet::text}) {
			SCOPED_TRACE(std::to_string(size) +
				     " bytes, alphabet " +
				     std::to_string(static_cast<int>(a)));
			check(generated(rng, size, a, "\r\n"), true);
			if (HasFailure())
				return;
		}
}

TEST_P(Blocks, ConvertTextLookedAtAsItGoes)
{
	std::mt19937 rng(20270105);
	for (const size_t size : sizes) {
		SCOPED_TRACE(std::to_string(size) + " bytes");
		check(generated(rng, size, Alphabet::text, GetParam().ends),
		      false);
		if (HasFailure())
			return;
	}
}

// A run of CRs longer than all the output a read can make at once, before
// an LF, before another byte, and at the end.
TEST_P(Blocks, ConvertARunOfCrsLongerThanABuffer)
{
	const std::string crs(3 * block + 5, '\r');
	for (const char *const after : {"\n", "x", ""}) {
		SCOPED_TRACE(std::string("then \"") + after + "\"");
		check("a" + crs + after + "b\n", true);
	}
}

// Nothing but line ends, each of which a conversion may make two bytes:
// the buffer fills exactly with the last lane of a read, and the few bytes
// after it must wait until it is written out.
TEST_P(Blocks, ConvertLineEndsAloneThatFillTheBuffer)
{
	for (const char end : {'\n', '\r'})
		for (const size_t size : {block + 15, 2 * block + 15}) {
			SCOPED_TRACE(std::to_string(size) + " bytes of " +
				     (end == '\n' ? "LF" : "CR"));
			check(std::string(size, end), true);
		}
}

INSTANTIATE_TEST_SUITE_P(InPlace, Blocks, testing::ValuesIn(blocked),
			 RowName());

} // namespace
