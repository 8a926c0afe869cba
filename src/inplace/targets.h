// SPDX-License-Identifier: BSD-2-Clause
// The targets of lnfix-inplace's -t: conventions to convert a file to from
// whatever it holds.  Every line end, LF alone, CR LF or CR alone, becomes
// the target's own; a run of CRs before an LF is one line end, as the look
// counts it, and each CR of a run that no LF ends is one.  So a file of any
// convention, or of any mix of them, converts, and converted again is left
// as it is.  Rows of the conversions' table, with the letter 't' and no
// stream filter: they convert in blocks (blocks.cc) and in code units
// (wide.cc), as lnfix-inplace converts every file.

#ifndef LNFIX_INPLACE_TARGETS_H
#define LNFIX_INPLACE_TARGETS_H

#include <stdio.h>

#include "convert/conversions.h"

// What a target may change (its filter is none): its changed_byte is the one
// byte whose absence leaves a file as it is, or EOF where either may be changed
// (to DOS).
// clang-format off
inline constexpr Conversion targets[] = {
	// name    letter  filter   changed_byte  does
	{"unix",   't',    nullptr, '\r',         "to Unix line ends"},
	{"dos",    't',    nullptr, EOF,          "to DOS line ends"},
	{"mac",    't',    nullptr, '\n',         "to Mac line ends"},
};
// clang-format on

// The target of a word of -t, or nullptr for none.
const Conversion *target_named(const char *word);

#endif
