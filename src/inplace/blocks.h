// SPDX-License-Identifier: BSD-2-Clause
// The conversions a block at a time, for a file of 8-bit text: the bytes
// the conversions' own filters give a stream, made from whole blocks read
// with read(2) and written with write(2), sixteen bytes at a time where
// they hold nothing to change.  What a block leaves undecided (a run of CRs
// whose line end the next byte tells) waits for the next.

#ifndef LNFIX_INPLACE_BLOCKS_H
#define LNFIX_INPLACE_BLOCKS_H

#include <stddef.h>

#include <sys/types.h>

#include "convert/conversions.h"
#include "inplace/look.h"

// Where the converted bytes go: `buffer`, of `size` bytes (at least 64),
// written out to `fd` whenever it fills, and once all is converted.  With
// `write_back`, the system is asked to start writing them to the disk
// every few MiB (on Linux), so that the sync that ends the file has little
// left to wait for.
struct Sink {
	int fd;
	char *buffer;
	size_t size;
	bool write_back = false;
	size_t used = 0;
	off_t written = 0;
	off_t written_back = 0;
};

// Writes all `n` bytes to `fd`; false, with errno set, when a write fails.
bool write_all(int fd, const char *bytes, size_t n);

// read(2), and pread(2) at `offset`, made again where a signal cut them
// short: what they return, -1 (with errno set) when they fail.
ssize_t read_some(int fd, char *buffer, size_t size);
ssize_t read_some_at(int fd, char *buffer, size_t size, off_t offset);

// Converts the `n` bytes into `sink`, by any conversion of lnfix-inplace's;
// false, with errno set, when a write fails.
bool convert_bytes(const Conversion &conversion, const char *bytes, size_t n,
		   Sink &sink);

// Converts what `fd` holds from its offset to its end into `sink`, read a
// block of `size` bytes at a time into `buffer`, each block shown first to
// `look` (none: a file converted by force is not looked at), which once it
// finds the file binary ends the conversion there, since nothing more of it
// is needed.  False, with errno set, when a read or a write fails.
bool convert_blocks(const Conversion &conversion, int fd, char *buffer,
		    size_t size, Look *look, Sink &sink);

#endif
