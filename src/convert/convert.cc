#include "convert/convert.h"

#include <cstdio>

// The program is single-threaded, so the unlocked character operations are
// safe and spare a lock per byte; they still go through the buffers stdio
// gives each stream, so there is no system call per byte and output reaches
// a terminal as the library's line buffering sends it.  What a write returns
// is not looked at: a failed write sets the error indicator of stdout, which
// is tested once, after the filter.

namespace {
constexpr int CR = '\r';
constexpr int LF = '\n';
} // namespace

void bsd2dos()
{
	int ch;

	while ((ch = getc_unlocked(stdin)) != EOF) {
		if (ch == LF)
			putc_unlocked(CR, stdout);
		putc_unlocked(ch, stdout);
	}
}

void dos2bsd()
{
	int ch;

	while ((ch = getc_unlocked(stdin)) != EOF)
		if (ch != CR)
			putc_unlocked(ch, stdout);
}

void bsd2mac()
{
	int ch;

	while ((ch = getc_unlocked(stdin)) != EOF)
		putc_unlocked(ch == LF ? CR : ch, stdout);
}

void mac2bsd()
{
	int ch;

	while ((ch = getc_unlocked(stdin)) != EOF)
		putc_unlocked(ch == CR ? LF : ch, stdout);
}
