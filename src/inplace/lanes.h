// SPDX-License-Identifier: BSD-2-Clause
// Sixteen bytes at a time, in the compilers' portable vectors (SIMD where
// the processor has it, plain words where it has none): the lanes the look
// and the block conversions go through a block in.

#ifndef LNFIX_INPLACE_LANES_H
#define LNFIX_INPLACE_LANES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The lanes a comparison's result sets, as the bits of a number: lane i
// as bit i.  SSE2 has an instruction for it; elsewhere each half's high
// bits are gathered by a multiplication.
inline unsigned bits_of(const Mask &mask)
{
#if defined(__SSE2__)
	__m128i m;
	memcpy(&m, &mask, sizeof m);
	return static_cast<unsigned>(_mm_movemask_epi8(m));
#else
	uint64_t halves[2];
	memcpy(halves, &mask, sizeof halves);
	unsigned bits = 0;
	for (int i = 1; i >= 0; i--) {
		uint64_t half = halves[i];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		half = __builtin_bswap64(half);
#endif
		bits = bits << 8 |
		       static_cast<unsigned>(((half & 0x8080808080808080ULL) *
					      0x0002040810204081ULL) >>
					     56);
	}
	return bits;
#endif
}

#endif
