// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/looked_stream.h"

#include "inplace/blocks.h"

namespace {

// What the read function is handed, through the stream's cookie.
struct Looked {
	int fd;     // cppcheck-suppress unusedStructMember
	Look *look; // cppcheck-suppress unusedStructMember
};
Looked looked;

ssize_t read_and_look(void *cookie, char *buffer, size_t size)
{
	auto *const from = static_cast<Looked *>(cookie);
	if (from->look != nullptr && from->look->binary)
		return 0;
	const ssize_t got = read_some(from->fd, buffer, size);
	if (got != -1 && from->look != nullptr)
		look_at(*from->look, buffer, static_cast<size_t>(got));
	return got;
}

} // namespace

// glibc and musl have fopencookie, the BSDs and macOS funopen, each with a
// read function of its own type.
#if defined(__linux__)
FILE *looked_stream(int fd, Look *look, char *buffer, size_t size)
{
	looked = {fd, look};
	cookie_io_functions_t io = {};
	io.read = read_and_look;
	FILE *const stream = fopencookie(&looked, "r", io);
	if (stream != nullptr)
		(void)setvbuf(stream, buffer, _IOFBF, size);
	return stream;
}
#else
namespace {

int read_and_look_int(void *cookie, char *buffer, int size)
{
	return static_cast<int>(
	    read_and_look(cookie, buffer, static_cast<size_t>(size)));
}

} // namespace

FILE *looked_stream(int fd, Look *look, char *buffer, size_t size)
{
	looked = {fd, look};
	FILE *const stream =
	    funopen(&looked, read_and_look_int, nullptr, nullptr, nullptr);
	if (stream != nullptr)
		(void)setvbuf(stream, buffer, _IOFBF, size);
	return stream;
}
#endif
