// Running many small independent jobs (file copies, mostly) on every core
// while their results still come out in the order the jobs were given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace corvix::platform {

// How many threads file-system work is worth running on here: one for each
// core this process may run on (on Linux those of its affinity mask:
// taskset, a container's cpuset; elsewhere every core of the machine), at
// most 8, at least one.
unsigned WorkThreads();

// How many files this process may have open at once: its soft limit on
// descriptors on POSIX, no limit (the largest value) elsewhere.
std::uint64_t OpenFileLimit();

// How much address space this process may take: its soft limit on POSIX
// (ulimit -v), no limit (the largest value) elsewhere.
std::uint64_t AddressSpaceLimit();

// Runs work(i) for every i in [0, n), on up to one thread per core, and hands
// each finished index to report(i) on the calling thread in ascending order.
// When report returns false no further job is started; jobs already running
// finish, and their indices are not reported. work runs on several threads at
// once and must only touch what belongs to its own index; report always runs
// on the calling thread. Few jobs, or a single core, run one after the other
// on the calling thread.
void ForEachInOrder(std::size_t n, const std::function<void(std::size_t)>& work,
                    const std::function<bool(std::size_t)>& report);

}  // namespace corvix::platform
