// SPDX-License-Identifier: BSD-2-Clause
#include "convert/conversions.h"

#include <string.h>

#include "convert/convert.h"

// clang-format off
const Conversion conversions[conversion_count] = {
	// name      letter  filter   changed_byte  does
	{"bsd2dos",  'D',    bsd2dos, '\n',         "to DOS format"},
	{"dos2bsd",  'd',    dos2bsd, '\r',         "from DOS format"},
	{"bsd2mac",  'M',    bsd2mac, '\n',         "to Mac format"},
	{"mac2bsd",  'm',    mac2bsd, '\r',         "from Mac format"},
};
// clang-format on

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
