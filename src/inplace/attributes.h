// SPDX-License-Identifier: BSD-2-Clause
// What a converted file keeps of the original besides its converted
// content: its owner and group, its extended attributes (and so, on Linux,
// its access control lists) and its mode, each set on the temporary file's
// descriptor, never through a name.
//
// Each function reports its own failure, one diagnostic naming `path`, and
// says whether it succeeded; the file is then not converted.

#ifndef LNFIX_INPLACE_ATTRIBUTES_H
#define LNFIX_INPLACE_ATTRIBUTES_H

#include <stdint.h>

#include <sys/stat.h>

// Gives the temporary file the original's owner and group, where they are
// not those it was made with (its directory may have given it another
// group) and the user may; first of all, while the file is 0600 and holds
// nothing, so that no group the original does not trust ever holds it, and
// before the extended attributes, since a change of owner clears a file
// capability.  Tells in `made` what the temporary file then is.
bool keep_owner(int temporary, const struct stat &original, const char *path,
		struct stat *made);

// Whether a new file of the user's can be given the owner and group of
// `original`, as keep_owner would: by root, or where the file is the
// user's and its group one the user is in.  Asked without a new file, for
// -n.
bool owner_can_be_kept(const struct stat &original);

// Gives the temporary file the extended attributes of the original, and
// only those, whatever it came with; where the system's cannot be copied
// here, a file that has any is refused rather than have them lost.  Tells
// in `digest` what they were (see attributes_digest).
bool keep_extended_attributes(int original, int temporary, const char *path,
			      uint64_t *digest);

// A digest of the file's extended attributes, names and values, that
// changes when one is set, changed or removed (on Linux, an access control
// list among them; elsewhere, where none are copied, always 0).  False,
// with errno set, when they cannot be read.
bool attributes_digest(int fd, uint64_t *digest);

// Gives the temporary file the inode flags of the original that its owner
// may set (on Linux: nodump, noatime, sync, compression, no copy-on-write,
// no tail merging), and drops those that its directory gave it and the
// original lacks; before anything is written, as some take effect only on
// an empty file.  Where the file system has no such flags, nothing to do.
bool keep_inode_flags(int original, int temporary, const char *path);

// Gives the temporary file the original's mode, the set-user-ID,
// set-group-ID and sticky bits included; after the last write, which would
// clear the set-ID bits.
bool keep_mode(int temporary, const struct stat &original, const char *path);

// Whether the temporary file, `made` as it is once whole, has the owner,
// group and mode of `original`, as a diagnostic says where it has not: a
// system may drop a mode's bits without a word.
bool mode_and_owner_kept(const struct stat &made, const struct stat &original,
			 const char *path);

#endif
