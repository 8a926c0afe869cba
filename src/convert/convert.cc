// SPDX-License-Identifier: BSD-2-Clause
#include "convert/convert.h"

#include <stdio.h>

#include "convert/bytes.h"

// The program is single-threaded, so the unlocked character operations are
// safe and spare a lock per byte; they still go through the buffers stdio
// gives each stream, so there is no system call per byte and output reaches
// a terminal as the library's line buffering sends it.
//
// Each filter takes its two streams as parameters, which live in
// registers: read from the globals stdin and stdout instead, they might be
// aliased by a byte stored into an output buffer as far as the compiler
// knows, and would be loaded again for every byte.
//
// A failed write ends the filter: nothing written from then on can be
// trusted to arrive in its place (the library drops a buffer it could not
// write out and goes on), and an output that will never take another byte,
// a full disk or a reader that has gone away, would otherwise keep an
// endless input running for ever.  The rest of the input is left unread, and
// the caller finds the failure from the error indicator of stdout.  A
// character write gives EOF only from its slow path, where the buffer is
// written out, and the byte it is given is never EOF, so on the fast path
// the compiler drops the test: it costs the loop nothing.  bsd2mac and
// mac2bsd test the write in the loop's condition: written so, GCC picks the
// byte to write with a conditional move instead of a branch, and the loop
// takes a tenth fewer instructions.

namespace {
constexpr int CR = '\r';
constexpr int LF = '\n';
} // namespace

void bsd2dos(FILE *in, FILE *out)
{
	int ch;

	while ((ch = read_byte(in)) != EOF) {
		if (ch == LF && write_byte(CR, out) == EOF)
			return;
		if (write_byte(ch, out) == EOF)
			return;
	}
}

void dos2bsd(FILE *in, FILE *out)
{
	int ch;

	while ((ch = read_byte(in)) != EOF)
		if (ch != CR && write_byte(ch, out) == EOF)
			return;
}

void bsd2mac(FILE *in, FILE *out)
{
	int ch;

	while ((ch = read_byte(in)) != EOF &&
	       write_byte(ch == LF ? CR : ch, out) != EOF)
		;
}

void mac2bsd(FILE *in, FILE *out)
{
	int ch;

	while ((ch = read_byte(in)) != EOF &&
	       write_byte(ch == CR ? LF : ch, out) != EOF)
		;
}
