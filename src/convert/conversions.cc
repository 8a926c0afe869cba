// SPDX-License-Identifier: BSD-2-Clause
#include "convert/conversions.h"

#include <string.h>

const Conversion *conversion_of_letter(int letter)
{
	for (const Conversion &c : conversions)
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
