// SPDX-License-Identifier: BSD-2-Clause
// Sixteen bytes at a time, in the compilers' portable vectors (SIMD where
// the processor has it, plain words where it has none): the lanes the look
// and the block conversions go through a block in.

#ifndef LNFIX_INPLACE_LANES_H
#define LNFIX_INPLACE_LANES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

constexpr size_t lane = 16;
using Bytes = unsigned char __attribute__((vector_size(lane)));
using Mask = signed char __attribute__((vector_size(lane)));

// Through a reference, not a return value: a vector returned where the
// processor has no SIMD registers (32-bit x86 without SSE) would change the
// function's ABI.
inline void load(Bytes &v, const unsigned char *p)
{
	memcpy(&v, p, sizeof v);
}

// Whether any lane of a comparison's result is set.
inline bool any(const Mask &mask)
{
	uint64_t halves[2];
	memcpy(halves, &mask, sizeof halves);
	return (halves[0] | halves[1]) != 0;
}

#endif
