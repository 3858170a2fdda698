// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Splitting pixel loops over the cores. Work is cut into fixed chunks of `grain` items whatever
// the number of threads, and every item is computed by the same code from the same inputs, so
// results never depend on how many threads ran.

#include <functional>

namespace Composite {

// Calls body(begin, end) for consecutive chunks covering [0, count), on up to workerLimit()
// threads including the caller's. Returns when all chunks are done; rethrows the first
// exception a chunk threw (the remaining chunks are skipped).
void parallelFor(int count, int grain, const std::function<void(int begin, int end)>& body);

// The address space that each worker thread is counted at under an RLIMIT_AS: its stack, its
// share of the allocator's arenas and its buffers, with room left for the pixels.
constexpr unsigned long addressSpacePerWorker = 192ul << 20;

// The number of worker threads the pixel loops use: the cores the process may run on (at
// least 1), and no more than an RLIMIT_AS holds at addressSpacePerWorker each. libvips' own
// threads are as many.
int workerCount();

// The number of threads parallelFor uses for calls made on this thread: workerCount(), or
// fewer while a ScopedWorkerLimit is open. Other pools of threads size themselves by it too.
int workerLimit();

// Limits parallelFor on the current thread while it lives (benchmarks and tests use it to
// compare thread counts).
class ScopedWorkerLimit {
  public:
    explicit ScopedWorkerLimit(int threads);
    ~ScopedWorkerLimit();
    ScopedWorkerLimit(const ScopedWorkerLimit&) = delete;
    ScopedWorkerLimit& operator=(const ScopedWorkerLimit&) = delete;

  private:
    int m_previous;
};

}  // namespace Composite
