// SPDX-License-Identifier: BSD-2-Clause
#include "convert/conversions.h"

#include <string.h>

const Conversion *conversion_of_letter(int letter)
{
	// The program uses nothing of the C++ library, <algorithm> included.
	for (const Conversion &c : conversions)
		// cppcheck-suppress useStlAlgorithm
		if (c.letter == letter)
			return &c;
	return nullptr;
}

const Conversion *conversion_named(const char *name)
{
	for (const Conversion &c : conversions)
		if (strcmp(c.name, name) == 0)
			return &c;
	return nullptr;
}
