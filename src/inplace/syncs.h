// SPDX-License-Identifier: BSD-2-Clause
// Making files durable: each synced to the disk, and many at once from a
// small pool of threads, since a sync mostly waits on the disk and the
// disk takes many as cheaply as one.  The same threads close the
// descriptors of the files replaced, whose last close frees them.

#ifndef LNFIX_INPLACE_SYNCS_H
#define LNFIX_INPLACE_SYNCS_H

#include <stddef.h>

// Syncs the file's data and inode to the disk: fsync(2), or on macOS
// fcntl(F_FULLFSYNC), since its fsync leaves them in the drive's cache.
// 0, or the errno of the failure.
int sync_file(int fd);

// Syncs each of the `count` files `fds` holds, and tells in `errors` what
// sync_file said of each.  Several are synced at once, from threads that
// the first such call starts, which take no signal, and wait for the next
// batch.
void sync_files(const int *fds, int *errors, size_t count);

// Closes `fd` from a thread of the pool, which frees a removed file there
// (ext4 and tmpfs free its blocks at its last close) while the calling
// thread goes on; at once where there is no pool.  Waits while `at_most`
// (256 at most) are handed over and not yet closed.
void close_later(int fd, size_t at_most);

// Ends the threads, if any were started, once every descriptor handed over
// is closed, so that the program ends with its one thread, all it
// allocated let go (as valgrind sees it).
void stop_syncing();

#endif
