// SPDX-License-Identifier: BSD-2-Clause
// Binding the operands to the standard streams before the filter runs,
// emptying a named output file once the input has given something, and
// testing and closing both streams after the filter.
//
// A name is the operand as the command line gave it, or nullptr when the
// stream keeps what the process inherited; diagnostics then call the stream
// "stdin" or "stdout".  Every failure is final: one diagnostic through err(3)
// and exit status 1.

#ifndef LNFIX_STREAMS_H
#define LNFIX_STREAMS_H

// Binds the output operand to stdout and the input operand to stdin, and
// refuses to convert a file onto itself.  Says whether the output is a
// regular file named by an operand: it keeps its old content until
// start_output.  Any failure ends the run.
bool bind_streams(const char *inname, const char *outname);

// Empties the output file once the input has given its first byte or its
// end.  It ends the run when that first read fails (as finish_streams
// reports any failed read) or the file cannot be emptied.
void start_output(const char *inname, const char *outname);

// Tests both streams for an error, closes them, and ends the run: status 0,
// or a diagnostic and status 1.
[[noreturn]] void finish_streams(const char *inname, const char *outname);

#endif
