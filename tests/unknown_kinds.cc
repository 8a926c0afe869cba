// SPDX-License-Identifier: BSD-2-Clause
// A library a test preloads into lnfix-inplace: readdir tells no entry's
// kind (DT_UNKNOWN), as some file systems tell none, so that the walk must
// look at each entry itself.  Each call is marked by a byte appended to the
// file LNFIX_UNKNOWN_KINDS names, which shows the test that the library was
// taken.  errno is left as the call left it.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

template <typename Entry>
Entry *told_unknown(Entry *entry)
{
	const int error = errno;
	if (entry != nullptr)
		entry->d_type = DT_UNKNOWN;
	const char *const log = getenv("LNFIX_UNKNOWN_KINDS");
	const int fd =
	    log == nullptr
		? -1
		: open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	if (fd >= 0) {
		(void)write(fd, "r", 1);
		(void)close(fd);
	}
	errno = error;
	return entry;
}

template <typename Function>
Function *next(const char *name)
{
	return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" struct dirent *readdir(DIR *dir)
{
	static auto *const real = next<struct dirent *(DIR *)>("readdir");
	return told_unknown(real(dir));
}

#if defined(__GLIBC__)
extern "C" struct dirent64 *readdir64(DIR *dir)
{
	static auto *const real = next<struct dirent64 *(DIR *)>("readdir64");
	return told_unknown(real(dir));
}
#endif
