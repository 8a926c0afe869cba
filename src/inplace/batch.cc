// SPDX-License-Identifier: BSD-2-Clause
#include "inplace/batch.h"

#include <sys/resource.h>

#include "inplace/lease.h"
#include "inplace/outcomes.h"
#include "inplace/syncs.h"
#include "inplace/temporary.h"

namespace {

// The batch's files, those waiting and the one being converted after them
// (the entry `waiting` counts up to), and the entries not yet taken, all
// let go.
File files[batch_capacity];
size_t waiting = 0;

// How many files a batch holds at most: batch_capacity, or fewer where the
// descriptor limit says so, since each holds two until it is put in place.
size_t batch_limit()
{
	static size_t limit = 0;
	if (limit == 0) {
		struct rlimit rl = {};
		size_t descriptors = 2 * batch_capacity + 16;
		if (getrlimit(RLIMIT_NOFILE, &rl) == 0 &&
		    rl.rlim_cur != RLIM_INFINITY &&
		    rl.rlim_cur < static_cast<rlim_t>(descriptors))
			descriptors = static_cast<size_t>(rl.rlim_cur);
		limit = descriptors >= 20 ? (descriptors - 16) / 2 : 1;
	}
	return limit;
}

// From the signal handlers: every entry is looked at, the one being
// converted and those let go included, whose temporary files and leases
// are none.
void remove_every_temporary()
{
	for (const File &file : files)
		file.temporary.remove_for_signal();
}

void look_at_every_lease()
{
	for (File &file : files)
		file.lease.let_go_if_broken();
}

} // namespace

void catch_signals_of_batch(bool converting)
{
	catch_signals(remove_every_temporary);
	// A listing makes no temporary file, and ends as a filter does when
	// its reader goes.
	if (converting) {
		ignore_write_signals();
		catch_lease_breaks(look_at_every_lease);
	}
}

File &next_file()
{
	return files[waiting];
}

void join_batch(Directory &dir, Tally &tally)
{
	// A file not read whole is put in place alone; so is each where a
	// sync costs nothing (tmpfs), which a batch is for.
	const bool alone = !files[waiting].original.in_memory;
	waiting++;
	if (alone || dir.syncs_free || waiting == batch_limit())
		put_batch(dir, tally);
}

bool waits_in_batch(const struct stat &sb)
{
	for (size_t i = 0; i != waiting; i++)
		if (files[i].original.sb.st_dev == sb.st_dev &&
		    files[i].original.sb.st_ino == sb.st_ino)
			return true;
	return false;
}

void put_batch(Directory &dir, Tally &tally)
{
	const size_t count = waiting;
	waiting = 0;
	if (count == 0)
		return;
	int fds[batch_capacity];
	int errors[batch_capacity] = {};
	for (size_t i = 0; i != count; i++)
		fds[i] = files[i].temporary.fd();
	// Where the files are kept in memory there is no disk to sync to.
	if (!dir.syncs_free)
		sync_files(fds, errors, count);
	// On a disk the replaced originals are closed from the pool, which
	// frees them meanwhile (ext4 takes some 70 µs a file for that; tmpfs
	// takes a few, which a thread woken for them costs as much as, and on
	// a busy machine more); a batch of more than one waits for the last of
	// its closes, so that no more are open than the next batch may have.
	const size_t closes_at_most = dir.syncs_free ? 0 : batch_limit();
	for (size_t i = 0; i != count; i++) {
		const Result result = put_in_place(dir, files[i], errors[i]);
		if (result == Result::changed)
			told_converted(files[i].original.given);
		add(tally, result);
		files[i].release(result == Result::changed ? closes_at_most
							   : 0);
	}
	if (count > 1)
		wait_for_closes();
}
