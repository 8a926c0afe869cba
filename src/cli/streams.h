// SPDX-License-Identifier: BSD-2-Clause
// Binding the operands to the standard streams before the filter runs,
// emptying a named output once the input has given something, and testing
// and closing both streams after the filter.
//
// A name is the operand as the command line gave it, or nullptr when the
// stream keeps what the process inherited; diagnostics then call the stream
// "stdin" or "stdout".  Every failure is final: one diagnostic through err(3)
// and exit status 1.

#ifndef LNFIX_STREAMS_H
#define LNFIX_STREAMS_H

void bind_streams(const char *inname, const char *outname);
void start_output(const char *inname, const char *outname);
[[noreturn]] void finish_streams(const char *inname, const char *outname);

#endif
