// SPDX-License-Identifier: BSD-2-Clause
#ifndef LNFIX_TESTS_USAGE_H
#define LNFIX_TESTS_USAGE_H

#include <string>

// The usage text, as the program must write it: 360 bytes in nine lines.
constexpr char usage_bytes[] =
    "usage: lnfix [-M] [-D] [-m] [-d] [infile] [outfile]\n"
    "\n"
    "       M : Convert file (or stdin) to Mac format\n"
    "       D : Convert file (or stdin) to DOS format\n"
    "       m : Convert file (or stdin) from Mac format\n"
    "       d : Convert file (or stdin) from DOS format\n"
    "\n"
    "You can also use the shortcut links bsd2dos, dos2bsd,\n"
    "bsd2mac, and mac2bsd; the options are not required.\n";
// sizeof works here because usage_bytes is an array, not a pointer, and the 1 taken off is the NUL
// that ends the literal. An edit that changes the length stops the build until 360 is changed with
// it, here and in the message; one that swaps a character for another passes unnoticed.
static_assert(sizeof usage_bytes - 1 == 360, "the usage text is 360 bytes");
// Built from the array up to its first NUL, so it holds the same 360 bytes. inline lets several
// sources include this header and still share one string.
inline const std::string usage_text = usage_bytes;

// lnfix-inplace's usage text.
inline const std::string inplace_usage =
    "usage: lnfix-inplace [-fknRv0] -D | -d | -M | -m | -t unix|dos|mac "
    "[--] file ...\n"
    "       lnfix-inplace -l [-R0] [--] file ...\n"
    "\n"
    "       D : Convert each file to DOS format\n"
    "       d : Convert each file from DOS format\n"
    "       M : Convert each file to Mac format\n"
    "       m : Convert each file from Mac format\n"
    "       t : Convert each file from any format to unix, dos or mac\n"
    "       f : Convert binary files and files in another format too\n"
    "       k : Keep each file's modification time\n"
    "       n : Change nothing; name each file that would be converted\n"
    "       l : Name each file's line-end format; change nothing\n"
    "       R : Convert every file below each directory named\n"
    "       v : Name every file, and what became of it\n"
    "       0 : End each name written with a NUL, for xargs -0\n";

#endif
