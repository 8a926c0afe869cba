// SPDX-License-Identifier: BSD-2-Clause
// A soak of the four conversions: many generated inputs, through the real
// program, against the byte model.  The seed is drawn afresh each run unless
// LNFIX_SEED gives it, and every failure names it, so that a failing run can
// be replayed exactly.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "generate.h"
#include "model.h"
#include "outcome.h"
#include "spawn.h"

namespace {

uint32_t soak_seed()
{
	static const uint32_t seed = [] {
		const char *given = getenv("LNFIX_SEED");
		if (given != nullptr)
			return static_cast<uint32_t>(
			    strtoul(given, nullptr, 10));
		return static_cast<uint32_t>(std::random_device{}());
	}();
	return seed;
}

// This test program, to name in the line that runs a case again.
std::string this_program()
{
	char path[4096] = {};
	if (readlink("/proc/self/exe", path, sizeof path - 1) <= 0)
		return "lnfix_tests";
	return path;
}

// What stdio takes for pipes and files: glibc 4096 bytes here, musl 1024.
constexpr size_t buffer = 4096;
constexpr size_t small_buffer = 1024;

class Soak : public InTempDir,
	     public testing::WithParamInterface<const char *> {
protected:
	// Every failure says how to generate the same inputs again.
	void SetUp() override
	{
		InTempDir::SetUp();
		const uint32_t seed = soak_seed();
		rng.seed(seed);
		replay.emplace(__FILE__, __LINE__,
			       "seed " + std::to_string(seed) +
				   "; the same inputs again: LNFIX_SEED=" +
				   std::to_string(seed) + " " + this_program() +
				   " --gtest_filter=" + current_case());
	}

	// One run through pipes, or through operands naming files; a
	// failure is reported at the caller's line.
	void check(const std::string &input, bool through_files,
		   const char *file = __builtin_FILE(),
		   int line = __builtin_LINE())
	{
		const char *filter = GetParam();
		Spawn r{.argv0 = filter};
		if (through_files) {
			write_file("in", input);
			r.args = {"in", "out"};
		} else {
			r.input = input;
		}
		const Outcome o = run_here(r);
		const std::string want = model(filter, input);
		if (through_files) {
			expect_outcome_at(file, line, o, "", "", 0);
			expect_bytes_at(file, line, "out", read_file("out"),
					want);
		} else {
			expect_outcome_at(file, line, o, want, "", 0);
		}
	}

	std::mt19937 rng;
	std::optional<testing::ScopedTrace> replay;
};

TEST_P(Soak, GeneratedInputsMatchTheModel)
{
	// Sizes on both sides of the buffer lengths, where a byte split over
	// two buffers would go wrong, in each alphabet.
	const size_t edges[] = {0,
				1,
				2,
				3,
				511,
				small_buffer - 1,
				small_buffer,
				small_buffer + 1,
				2 * small_buffer + 1,
				buffer - 1,
				buffer,
				buffer + 1,
				2 * buffer - 1,
				2 * buffer,
				2 * buffer + 1,
				65535,
				65536,
				65537,
				200003};
	for (const size_t size : edges)
		for (const Alphabet a : {Alphabet::line_ends,
					 Alphabet::any_byte, Alphabet::text}) {
			SCOPED_TRACE(std::to_string(size) + " bytes");
			check(generate(rng, size, a), false);
			if (HasFailure())
				return;
		}

	// Then sizes at random from nothing to several buffers.
	for (int run = 0; run < 255; run++) {
		size_t size = 0;
		switch (rng() % 3) {
		case 0:
			size = rng() % 64;
			break;
		case 1:
			size = (1 + rng() % 8) * buffer + rng() % 5 - 2;
			break;
		default:
			size = rng() % (6 * buffer);
			break;
		}
		const auto alphabet = static_cast<Alphabet>(rng() % 3);
		const bool through_files = rng() % 8 == 0;
		SCOPED_TRACE("run " + std::to_string(run) + ", " +
			     std::to_string(size) + " bytes");
		check(generate(rng, size, alphabet), through_files);
		if (HasFailure())
			return;
	}
}

// One long stream that crosses thousands of buffer boundaries, its
// alphabet changing every few kilobytes.
TEST_P(Soak, LargeStream)
{
	std::string input;
	const size_t size = 24 << 20;
	input.reserve(size);
	while (input.size() < size)
		input += generate(rng, 1 + rng() % (3 * buffer),
				  static_cast<Alphabet>(rng() % 3));
	check(input, false);
}

INSTANTIATE_TEST_SUITE_P(Filter, Soak, testing::ValuesIn(filters), RowName());

} // namespace
