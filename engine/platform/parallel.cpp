#include "engine/platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/platform/system_memory.h"

namespace Composite {

namespace {
thread_local int t_limit = 0;  // 0: all cores
}

int workerLimit() {
    return t_limit > 0 ? std::min(t_limit, workerCount()) : workerCount();
}

ScopedWorkerLimit::ScopedWorkerLimit(int threads) : m_previous(t_limit) {
    t_limit = std::max(threads, 1);
}

ScopedWorkerLimit::~ScopedWorkerLimit() {
    t_limit = m_previous;
}

void parallelFor(int count, int grain, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    grain = std::max(grain, 1);
    const int chunks = (count + grain - 1) / grain;
    const int threads = std::min(workerLimit(), chunks);
    if (threads <= 1) {
        body(0, count);
        return;
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMutex;
    auto work = [&] {
        for (;;) {
            const int chunk = next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks || failed.load(std::memory_order_relaxed)) return;
            const int begin = chunk * grain;
            try {
                body(begin, std::min(begin + grain, count));
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!error) error = std::current_exception();
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(std::size_t(threads - 1));
        for (int i = 1; i < threads; ++i) helpers.emplace_back(work);
        work();
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace Composite
