// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/shown.h"

#include <stdio.h>
#include <string.h>

namespace {

// Room for the longest path a system opens with each byte written out, and
// the few bytes that say a longer one was cut.
constexpr size_t room = 4 * 4096 + 4;
char name_buffer[room];
char part_buffer[room];

bool shows_as_it_is(unsigned char byte)
{
	return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

const char *show(const char *bytes, size_t length, char *buffer)
{
	size_t n = 0;
	for (size_t i = 0; i < length; i++) {
		const auto byte = static_cast<unsigned char>(bytes[i]);
		if (n + 5 >= room - 4) {
			(void)memcpy(buffer + n, "...", 3);
			n += 3;
			break;
		}
		if (shows_as_it_is(byte)) {
			buffer[n++] = static_cast<char>(byte);
		} else if (byte == '\n' || byte == '\r') {
			buffer[n++] = '\\';
			buffer[n++] = byte == '\n' ? 'n' : 'r';
		} else {
			(void)snprintf(buffer + n, 5, "\\%03o", byte);
			n += 4;
		}
	}
	buffer[n] = '\0';
	return buffer;
}

} // namespace

const char *shown_name(const char *name)
{
	for (const char *p = name; *p != '\0'; p++)
		if (!shows_as_it_is(static_cast<unsigned char>(*p)))
			return show(name, strlen(name), name_buffer);
	return name;
}

const char *shown_part(const char *part, size_t length)
{
	return show(part, length, part_buffer);
}
