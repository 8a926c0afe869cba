// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/syncs.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>

#include <pthread.h>
#include <unistd.h>

namespace {

// As many syncs as the pool makes at once, the calling thread's besides.
constexpr int pool_threads = 32;

// The batch the pool works on: its files, the errors it tells, the next
// file to take, and how many are done.
pthread_mutex_t batch_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t work_to_do = PTHREAD_COND_INITIALIZER;
pthread_cond_t all_done = PTHREAD_COND_INITIALIZER;
const int *batch_fds = nullptr;
int *batch_errors = nullptr;
size_t batch_count = 0;
size_t batch_next = 0;
size_t batch_done = 0;
bool pool_ends = false;
pthread_t pool[pool_threads];
int pool_size = 0;

// The descriptors handed over to be closed, a ring of those not yet
// closed: `closes_asked` counts all handed over, `closes_taken` those a
// thread has taken, `closes_done` those closed.
constexpr size_t ring_size = 256;
constexpr size_t wake_every = 16;
int ring[ring_size];
size_t ring_limit = ring_size;
size_t closes_asked = 0;
size_t closes_taken = 0;
size_t closes_done = 0;
pthread_cond_t closed = PTHREAD_COND_INITIALIZER;

// Takes files of the batch and syncs them, until none is left untaken;
// with the lock held on entry and on return.
void sync_some()
{
	while (batch_next < batch_count) {
		const size_t i = batch_next++;
		(void)pthread_mutex_unlock(&batch_lock);
		const int error = sync_file(batch_fds[i]);
		(void)pthread_mutex_lock(&batch_lock);
		batch_errors[i] = error;
		if (++batch_done == batch_count)
			(void)pthread_cond_signal(&all_done);
	}
}

// Takes descriptors handed over and closes them, until none is left
// untaken; with the lock held on entry and on return.
void close_some()
{
	while (closes_taken < closes_asked) {
		const int fd = ring[closes_taken++ % ring_size];
		(void)pthread_mutex_unlock(&batch_lock);
		(void)close(fd);
		(void)pthread_mutex_lock(&batch_lock);
		closes_done++;
		(void)pthread_cond_broadcast(&closed);
	}
}

// A thread of the pool, which waits for a batch to sync or descriptors to
// close until the pool ends, and closes what is left then.
void *worker(void * /*unused*/)
{
	(void)pthread_mutex_lock(&batch_lock);
	for (;;) {
		if (batch_next < batch_count)
			sync_some();
		else if (closes_taken < closes_asked)
			close_some();
		else if (pool_ends)
			break;
		else
			(void)pthread_cond_wait(&work_to_do, &batch_lock);
	}
	(void)pthread_mutex_unlock(&batch_lock);
	return nullptr;
}

// Starts the pool once, its threads blocking every signal, so that each
// signal goes to the thread that handles the program's.  Where no thread
// can be had, the calling thread syncs alone, and no thread is asked for
// again.
bool started = false;

void start_pool()
{
	if (started)
		return;
	started = true;
	sigset_t all;
	sigset_t before;
	(void)sigfillset(&all);
	(void)pthread_sigmask(SIG_SETMASK, &all, &before);
	while (pool_size < pool_threads &&
	       pthread_create(&pool[pool_size], nullptr, worker, nullptr) == 0)
		pool_size++;
	(void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

#if defined(__APPLE__)
int sync_file(int fd)
{
	if (fcntl(fd, F_FULLFSYNC) == 0)
		return 0;
	// A file system that cannot flush the drive's cache: its fsync is
	// what there is.
	if (errno != ENOTTY && errno != ENOTSUP && errno != EINVAL)
		return errno;
	return fsync(fd) == 0 ? 0 : errno;
}
#else
int sync_file(int fd)
{
	return fsync(fd) == 0 ? 0 : errno;
}
#endif

void sync_files(const int *fds, int *errors, size_t count)
{
	if (count == 1) {
		errors[0] = sync_file(fds[0]);
		return;
	}
	start_pool();
	(void)pthread_mutex_lock(&batch_lock);
	batch_fds = fds;
	batch_errors = errors;
	batch_next = 0;
	batch_done = 0;
	batch_count = count;
	(void)pthread_cond_broadcast(&work_to_do);
	sync_some();
	while (batch_done < batch_count)
		(void)pthread_cond_wait(&all_done, &batch_lock);
	(void)pthread_mutex_unlock(&batch_lock);
}

void close_later(int fd, size_t at_most)
{
	// A run of a few files starts no threads to close them.
	static size_t closed_here = 0;
	if (!started && closed_here < wake_every) {
		closed_here++;
		(void)close(fd);
		return;
	}
	start_pool();
	if (pool_size == 0) {
		(void)close(fd);
		return;
	}
	(void)pthread_mutex_lock(&batch_lock);
	ring_limit = at_most < ring_size ? at_most : ring_size;
	while (closes_asked - closes_done >= ring_limit) {
		(void)pthread_cond_broadcast(&work_to_do);
		(void)pthread_cond_wait(&closed, &batch_lock);
	}
	ring[closes_asked++ % ring_size] = fd;
	// A thread is woken for a handful at a time: woken for each, it
	// would cost the caller more than the close.
	if (closes_asked - closes_taken >= wake_every)
		(void)pthread_cond_signal(&work_to_do);
	(void)pthread_mutex_unlock(&batch_lock);
}

void stop_syncing()
{
	(void)pthread_mutex_lock(&batch_lock);
	pool_ends = true;
	(void)pthread_cond_broadcast(&work_to_do);
	(void)pthread_mutex_unlock(&batch_lock);
	for (int i = 0; i < pool_size; i++)
		(void)pthread_join(pool[i], nullptr);
}
