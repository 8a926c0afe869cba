// SPDX-License-Identifier: BSD-2-Clause
// A library a test preloads into lnfix-inplace: the call of realloc that
// LNFIX_REALLOC_FAILS counts to (from 1) fails with ENOMEM, as it does
// where memory runs out.  The failure is marked by a byte appended to the
// file LNFIX_REALLOC_MARK names, which shows the test that the library was
// taken.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" void *realloc(void *p, size_t size)
{
	static auto *const real = reinterpret_cast<void *(*)(void *, size_t)>(
	    dlsym(RTLD_NEXT, "realloc"));
	static long calls = 0;
	const char *const nth = getenv("LNFIX_REALLOC_FAILS");
	if (nth != nullptr && ++calls == atol(nth)) {
		const char *const mark = getenv("LNFIX_REALLOC_MARK");
		const int fd =
		    mark == nullptr
			? -1
			: open(mark, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
			       0600);
		if (fd >= 0) {
			(void)write(fd, "r", 1);
			(void)close(fd);
		}
		errno = ENOMEM;
		return nullptr;
	}
	return real(p, size);
}
