// SPDX-License-Identifier: BSD-2-Clause
// What lnfix-inplace says of a file: each diagnostic one line on standard
// error, through err(3), naming the file by the name it was given, its
// control bytes written out here (see shown.h), so that no caller can
// forget to, and each escaped as it is written, so that no file is named by
// another's name.

#ifndef LNFIX_INPLACE_DIAGNOSTICS_H
#define LNFIX_INPLACE_DIAGNOSTICS_H

#include <stddef.h>
#include <stdint.h>

#include "inplace/run.h"

// Why a file is refused that another process has open for writing; whose
// owner or group a new file could not have; that changed between its look
// and its rename, and that a writer opened then.
constexpr const char *open_for_writing =
    "is open for writing by another process";
constexpr const char *cannot_keep_owner =
    "owned by another user or group, which a new file cannot keep";
constexpr const char *changed_meanwhile = "changed while it was converted";
constexpr const char *opened_meanwhile =
    "opened for writing by another process as it was converted";

// A failure: the file's name and the text of errno, or the file's name,
// `what` failed, and the text of errno; false, or Result::refused.
bool fail(const char *name);
bool fail(const char *name, const char *what);
Result failed(const char *name);

// A refusal: the file's name and why; false, or Result::refused.
bool refuse(const char *name, const char *why);
Result refused(const char *name, const char *why);

// The extended attribute `attribute` could not be read, set or removed.
bool fail_attribute(const char *name, const char *attribute);

// The file is refused as `what` (text in `encoding`, where that is not
// ""), which line `line`, ending in `end`, shows, with `advice`.
Result refused_at_line(const char *name, const char *what, const char *encoding,
		       uintmax_t line, const char *end, const char *advice);

// The temporary file could not be made in the directory that the first
// `length` bytes of `name` name (none: the current one).
void cannot_create(const char *name, size_t length);

// The directory that holds the file leads through `link`, a symbolic link
// that another user can change.
void untrusted_link(const char *name, const char *link);

// A ".." of the path climbs out of `directory`, which another user can move.
void untrusted_climb(const char *name, const char *directory);

// The old file could not be swapped back, and stays under the temporary
// name `temporary` in the directory that the first `length` bytes of
// `name` name.
void old_file_kept(const char *name, size_t length, const char *temporary);

// A file `file` in the directory that the first `length` bytes of `path`
// name failed (a temporary file that could not be removed; the directory
// itself, where `file` is "", which could not be synced).
void failed_in(const char *path, size_t length, const char *file);

// An option letter that is none of the program's.
void unknown_option(int letter);

// An option letter given without the argument it takes.
void missing_argument(int letter);

// A word of -t that names no target.
void unknown_target(const char *word);

#endif
