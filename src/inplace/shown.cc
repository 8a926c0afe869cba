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

// Whether a byte stands for itself alone: TAB and the printable characters
// of ASCII.
bool prints(unsigned char byte)
{
	return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
}

// How many bytes from `bytes` (of `left`) are one whole character of UTF-8
// that stands for itself: none of the C1 controls (U+0080 to U+009F), no
// overlong form, no surrogate, nothing past U+10FFFF; 0 where the byte
// there begins none, and is written out.
size_t printing_sequence(const unsigned char *bytes, size_t left)
{
	const unsigned char lead = bytes[0];
	size_t length = 0;
	unsigned char low = 0x80; // the least and most second byte
	unsigned char high = 0xbf;
	if (lead >= 0xc2 && lead <= 0xdf) {
		length = 2;
		low = lead == 0xc2 ? 0xa0 : 0x80; // C1 controls after 0xc2
	} else if (lead >= 0xe0 && lead <= 0xef) {
		length = 3;
		low = lead == 0xe0 ? 0xa0 : 0x80;
		high = lead == 0xed ? 0x9f : 0xbf;
	} else if (lead >= 0xf0 && lead <= 0xf4) {
		length = 4;
		low = lead == 0xf0 ? 0x90 : 0x80;
		high = lead == 0xf4 ? 0x8f : 0xbf;
	} else {
		return 0;
	}
	if (left < length || bytes[1] < low || bytes[1] > high)
		return 0;
	for (size_t i = 2; i < length; i++)
		if (bytes[i] < 0x80 || bytes[i] > 0xbf)
			return 0;
	return length;
}

// Whether every byte of the name stands for itself.
bool prints_as_it_is(const char *name)
{
	for (const char *p = name; *p != '\0'; p++)
		if (!prints(static_cast<unsigned char>(*p)))
			return false;
	return true;
}

const char *show(const char *bytes, size_t length, char *buffer)
{
	const auto *const from = reinterpret_cast<const unsigned char *>(bytes);
	size_t n = 0;
	for (size_t i = 0; i < length;) {
		const unsigned char byte = from[i];
		if (n + 5 >= room - 4) {
			(void)memcpy(buffer + n, "...", 3);
			n += 3;
			break;
		}
		if (prints(byte)) {
			buffer[n++] = static_cast<char>(byte);
			i++;
			continue;
		}
		const size_t whole =
		    byte < 0x80 ? 0 : printing_sequence(from + i, length - i);
		if (whole != 0 && n + whole < room - 4) {
			(void)memcpy(buffer + n, from + i, whole);
			n += whole;
			i += whole;
		} else if (byte == '\n' || byte == '\r') {
			buffer[n++] = '\\';
			buffer[n++] = byte == '\n' ? 'n' : 'r';
			i++;
		} else {
			(void)snprintf(buffer + n, 5, "\\%03o", byte);
			n += 4;
			i++;
		}
	}
	buffer[n] = '\0';
	return buffer;
}

} // namespace

const char *shown_name(const char *name)
{
	if (prints_as_it_is(name))
		return name;
	return show(name, strlen(name), name_buffer);
}

const char *shown_part(const char *part, size_t length)
{
	return show(part, length, part_buffer);
}
