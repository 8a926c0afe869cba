// SPDX-License-Identifier: BSD-2-Clause
#include "convert/convert.h"

#include <errno.h>
#include <stdio.h>

// The program is single-threaded, so the unlocked character operations are
// safe and spare a lock per byte; they still go through the buffers stdio
// gives each stream, so there is no system call per byte and output reaches
// a terminal as the library's line buffering sends it.
//
// A failed write sets the error indicator of stdout, which is tested once,
// after the filter, and the filter goes on: the rest of the input is still
// read.  Only a reader that has gone away (EPIPE, seen when SIGPIPE is
// ignored) ends it, since nothing written from then on can arrive, and an
// endless input would otherwise never end the run.  A character write gives
// EOF only from its slow path, where the buffer is written out, so the test
// costs the loop nothing.

namespace {
constexpr int CR = '\r';
constexpr int LF = '\n';

// Whether the write that gave `result` found the reader gone.
inline bool reader_gone(int result)
{
	return result == EOF && errno == EPIPE;
}
} // namespace

void bsd2dos()
{
	int ch;

	while ((ch = getc_unlocked(stdin)) != EOF) {
		if (ch == LF && reader_gone(putc_unlocked(CR, stdout)))
			return;
		if (reader_gone(putc_unlocked(ch, stdout)))
			return;
	}
}

void dos2bsd()
{
	int ch;

	while ((ch = getc_unlocked(stdin)) != EOF)
		if (ch != CR && reader_gone(putc_unlocked(ch, stdout)))
			return;
}

void bsd2mac()
{
	int ch;

	while ((ch = getc_unlocked(stdin)) != EOF)
		if (reader_gone(putc_unlocked(ch == LF ? CR : ch, stdout)))
			return;
}

void mac2bsd()
{
	int ch;

	while ((ch = getc_unlocked(stdin)) != EOF)
		if (reader_gone(putc_unlocked(ch == CR ? LF : ch, stdout)))
			return;
}
