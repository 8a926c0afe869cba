// SPDX-License-Identifier: BSD-2-Clause
#include "convert/convert.h"

#include <errno.h>
#include <stdio.h>

// The program is single-threaded, so the unlocked character operations are
// safe and spare a lock per byte; they still go through the buffers stdio
// gives each stream, so there is no system call per byte and output reaches
// a terminal as the library's line buffering sends it.
//
// Each filter holds stdin and stdout in locals: they are globals, which a
// byte stored into an output buffer might alias as far as the compiler
// knows, so it would load them again for every byte.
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
	FILE *const in = stdin;
	FILE *const out = stdout;
	int ch;

	while ((ch = getc_unlocked(in)) != EOF) {
		if (ch == LF && reader_gone(putc_unlocked(CR, out)))
			return;
		if (reader_gone(putc_unlocked(ch, out)))
			return;
	}
}

void dos2bsd()
{
	FILE *const in = stdin;
	FILE *const out = stdout;
	int ch;

	while ((ch = getc_unlocked(in)) != EOF)
		if (ch != CR && reader_gone(putc_unlocked(ch, out)))
			return;
}

void bsd2mac()
{
	FILE *const in = stdin;
	FILE *const out = stdout;
	int ch;

	while ((ch = getc_unlocked(in)) != EOF)
		if (reader_gone(putc_unlocked(ch == LF ? CR : ch, out)))
			return;
}

void mac2bsd()
{
	FILE *const in = stdin;
	FILE *const out = stdout;
	int ch;

	while ((ch = getc_unlocked(in)) != EOF)
		if (reader_gone(putc_unlocked(ch == CR ? LF : ch, out)))
			return;
}
