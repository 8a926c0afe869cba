// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/targets.h"

#include <string.h>

// Scans the `targets` table by strcmp, whole word and case: "DOS" finds none.
const Conversion *target_named(const char *word)
{
	for (const Conversion &t : targets)
		if (strcmp(word, t.name) == 0)
			return &t;
	return nullptr;
}
