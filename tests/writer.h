// SPDX-License-Identifier: BSD-2-Clause
// Another process that writes to a file while lnfix-inplace converts it,
// and what the kernel's table of locks says of the leases it breaks.  Its
// open of the file waits, where the program holds a lease on it, until the
// program lets go.

#ifndef LNFIX_TESTS_WRITER_H
#define LNFIX_TESTS_WRITER_H

#include <string>

#include <sys/types.h>

enum class Write {
	append,    // appends the bytes, and closes the file
	rewrite,   // writes them over its start, and closes it
	map,       // maps it shared and writable, and writes them there
	hold_open, // opens it for writing, and writes nothing
};

class Writer {
public:
	// Starts the writer, as `user` where that is not ours.  A writer
	// that maps the file or holds it open does so until end().
	Writer(const std::string &file, Write how, const std::string &bytes,
	       uid_t user);
	// Ends it, if it still runs.
	~Writer();
	Writer(const Writer &) = delete;
	Writer &operator=(const Writer &) = delete;

	// Whether it has written, within timeout_ms.
	bool wrote(int timeout_ms);
	// Lets it go and waits for it: whether it wrote all and exited 0.
	bool end();

private:
	int pid_ = -1;
	int ready_ = -1; // the end it says it has written on
	int go_ = -1;    // the end it waits on to let go
	bool wrote_ = false;
};

// Whether, within timeout_ms, a writer waits in its open of `file` for a
// lease on it to be let go: the kernel's table of locks says it is
// breaking one.
bool held_by_lease(const std::string &file, int timeout_ms);

// Why the program can be given no lease on a file of ours in `dir` (its
// file system has none), or "".
std::string leases_unusable(const std::string &dir);

#endif
