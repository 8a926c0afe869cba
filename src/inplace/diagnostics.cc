// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/diagnostics.h"

#include <string.h>

#include <err.h>

#include "inplace/shown.h"

namespace {

// How the directory that the first `length` bytes of `path` name reads in a
// diagnostic: "." for none, the root's slash alone, or without the slash
// that ends it.
const char *directory_of(const char *path, size_t length)
{
	// The length counts the slash after the directory's name, so it is 0 when the path has no
	// slash at all.
	if (length == 0)
		return ".";
	// For "src/" the length 4 becomes 3 and gives "src"; a length of 1 is kept, or the root would
	// come out empty.
	return shown_part(path, length == 1 ? 1 : length - 1);
}

} // namespace

bool fail(const char *name)
{
	// warn adds the text of errno, so callers must get here before another call overwrites it.
	warn("%s", shown_name(name));
	return false;
}

bool fail(const char *name, const char *what)
{
	warn("%s: %s", shown_name(name), what);
	return false;
}

Result failed(const char *name)
{
	(void)fail(name);
	return Result::refused;
}

bool refuse(const char *name, const char *why)
{
	// warnx leaves errno out, since a refusal need not follow a failed call.
	warnx("%s: %s", shown_name(name), why);
	return false;
}

Result refused(const char *name, const char *why)
{
	(void)refuse(name, why);
	return Result::refused;
}

bool fail_attribute(const char *name, const char *attribute)
{
	// One call prints both texts, so what shown_name returns must outlast the call to shown_part.
	warn("%s: extended attribute %s", shown_name(name),
	     shown_part(attribute, strlen(attribute)));
	return false;
}

Result refused_at_line(const char *name, const char *what, const char *encoding,
		       uintmax_t line, const char *end, const char *advice)
{
	// With an empty encoding both " in " and the name drop out, and `what` is followed directly by
	// the line number.
	warnx("%s: %s%s%s (line %ju ends in %s): %s", shown_name(name), what,
	      *encoding == '\0' ? "" : " in ", encoding, line, end, advice);
	return Result::refused;
}

void cannot_create(const char *name, size_t length)
{
	warn("%s: cannot create a file in %s", shown_name(name),
	     directory_of(name, length));
}

void untrusted_link(const char *name, const char *link)
{
	warnx("%s: %s is a symbolic link that another user can change",
	      shown_name(name), shown_part(link, strlen(link)));
}

void untrusted_climb(const char *name, const char *directory)
{
	warnx("%s: .. climbs out of %s, which another user can move",
	      shown_name(name), shown_part(directory, strlen(directory)));
}

void old_file_kept(const char *name, size_t length, const char *temporary)
{
	// The first `length` bytes keep their slash, so "src/" and "tmp" join as "src/tmp".
	warn("%s: its old file cannot be put back, and is %s%s",
	     shown_name(name), shown_part(name, length), temporary);
}

void failed_in(const char *path, size_t length, const char *file)
{
	if (*file == '\0')
		warn("%s", directory_of(path, length));
	else
		warn("%s%s", shown_part(path, length), file);
}

void unknown_option(int letter)
{
	// shown_part takes an address and a length, so this single char needs no terminating null.
	const char text = static_cast<char>(letter);
	warnx("unknown option -- %s", shown_part(&text, 1));
}

void missing_argument(int letter)
{
	const char text = static_cast<char>(letter);
	warnx("option requires an argument -- %s", shown_part(&text, 1));
}

void unknown_target(const char *word)
{
	warnx("-t %s: the target is unix, dos or mac",
	      shown_part(word, strlen(word)));
}
