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

// Files larger than a read wait in the batch too, up to this many bytes
// of them, so that a batch of them takes one sync, and the disk holds no
// more than that beside them: one that takes them past it ends the batch.
constexpr off_t large_bytes_at_most = 64 << 20;
off_t large_bytes = 0;

// How the descriptor limit is shared: each file of a batch holds two until
// it is put in place, each directory kept for a batch one (and one more
// once left unsynced after it), each replaced original handed to the pool
// one until the pool closes it, and `kept` are left for the standard
// streams, the walk's directories and the rest.  A full batch comes first;
// of what is left beyond it, one in eight goes to kept directories (32 at
// most), and the closes have the rest (of which the pool takes 256 at
// most).
constexpr rlim_t kept = 16;

struct Shares {
	size_t files;       // in a batch
	size_t directories; // kept for it; none: a batch is of one's files
	size_t closes;      // waiting for the pool; none: each closed at once
};

const Shares &shares()
{
	static Shares shares = {0, 0, 0};
	if (shares.files == 0) {
		// No limit, or none to be had, is larger than any limit.
		rlim_t limit = RLIM_INFINITY;
		struct rlimit rl = {};
		if (getrlimit(RLIMIT_NOFILE, &rl) == 0)
			limit = rl.rlim_cur;
		constexpr rlim_t full = kept + 2 * batch_capacity;
		const rlim_t batch = limit < full ? limit : full;
		shares.files = batch >= kept + 4
				   ? static_cast<size_t>((batch - kept) / 2)
				   : 1;
		const auto beyond = static_cast<size_t>(limit - batch);
		const size_t directories = beyond / 8;
		shares.directories = directories < directories_parked_at_most
					 ? directories
					 : directories_parked_at_most;
		shares.closes = beyond - 2 * shares.directories;
	}
	return shares;
}

// From the signal handlers: every entry is looked at, the one being
// converted and those let go included, whose temporary files and leases
// are none; and the renames of a directory left unsynced are synced, as
// they would have been.
void remove_every_temporary()
{
	for (const File &file : files)
		file.temporary.remove_for_signal();
	sync_left_for_signal();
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
	// A file not read whole ends the batch where it is UTF-16 or UTF-32,
	// read through a stream of its own, or takes the batch's large files
	// past their share.  Each file goes alone where a sync costs nothing
	// (tmpfs), which a batch is for.
	const Original &original = files[waiting].original;
	bool ends = false;
	if (!original.in_memory) {
		large_bytes += original.sb.st_size;
		ends = original.encoding != Encoding::bytes ||
		       large_bytes > large_bytes_at_most;
	}
	files[waiting].parked = -1;
	waiting++;
	if (ends || dir.syncs_free || waiting == shares().files)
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

namespace {

bool holds_files_of_the_run_directory()
{
	for (size_t i = 0; i != waiting; i++)
		if (files[i].parked == -1)
			return true;
	return false;
}

} // namespace

bool leave_for_another(Directory &dir, Tally &tally, void *names)
{
	if (!holds_files_of_the_run_directory())
		return false;
	const int slot = directories_parked() < shares().directories
			     ? park_directory(dir, names)
			     : -1;
	if (slot == -1) {
		put_batch(dir, tally);
		return false;
	}
	for (size_t i = 0; i != waiting; i++)
		if (files[i].parked == -1)
			files[i].parked = slot;
	return true;
}

void put_batch_holding(Directory &dir, Tally &tally)
{
	if (holds_files_of_the_run_directory())
		put_batch(dir, tally);
}

void put_batch(Directory &dir, Tally &tally)
{
	const size_t count = waiting;
	waiting = 0;
	large_bytes = 0;
	if (count == 0)
		return;
	constexpr size_t most = batch_capacity + directories_parked_at_most + 2;
	int fds[most];
	int errors[most] = {};
	for (size_t i = 0; i != count; i++)
		fds[i] = files[i].temporary.fd();
	// Where the files are kept in memory there is no disk to sync to.
	// Elsewhere the directories left unsynced are synced with them.  (Only
	// a directory on a disk is kept for a batch, and the files that wait
	// as it is kept are all the batch's first.)
	const bool on_a_disk = !dir.syncs_free || files[0].parked != -1;
	if (on_a_disk) {
		const size_t left = left_unsynced(fds + count);
		sync_files(fds, errors, count + left);
		left_synced(dir, errors + count);
	}
	// On a disk the replaced originals are closed from the pool, which
	// frees them meanwhile (ext4 takes some 70 µs a file for that; tmpfs
	// takes a few, which a thread woken for them costs as much as, and on
	// a busy machine more).  As many wait to be closed as the descriptors
	// left by the next batch allow; that batch does not wait for them.
	for (size_t i = 0; i != count; i++) {
		File &file = files[i];
		Directory &in =
		    file.parked == -1 ? dir : parked_directory(file.parked);
		const size_t closes_at_most =
		    in.syncs_free ? 0 : shares().closes;
		const Result result = put_in_place(in, file, errors[i]);
		if (result == Result::changed)
			told_converted(file.original.given);
		add(tally, result);
		file.release(result == Result::changed ? closes_at_most : 0);
	}
	leave_parked(dir);
}
