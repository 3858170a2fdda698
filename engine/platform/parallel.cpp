// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/platform/parallel.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Composite {

int workerCount() {
    static const int count = [] {
        // The cores this process may run on (taskset, cgroup cpusets), not all the machine's:
        // more threads than cores only take turns.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        int cores = 0;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
            cores = CPU_COUNT(&allowed);
        else
            cores = std::max(1, int(std::thread::hardware_concurrency()));
        // Under an address-space limit (ulimit -v) every thread's stack, the allocator's arena
        // it uses and its buffers count: as many threads as the limit holds, or the first
        // ones to start would leave no room for the pixels.
        rlimit limit{};
        if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            cores = std::clamp(int(limit.rlim_cur / addressSpacePerWorker), 1, cores);
        return cores;
    }();
    return count;
}

namespace {

thread_local int t_limit = 0;  // 0: all cores

// One parallelFor call: chunks are claimed through an atomic counter by the caller and by
// the pool threads that join it.
struct Job {
    Job(const std::function<void(int, int)>& body, int count, int grain, int maxHelpers)
        : body(body),
          count(count),
          grain(grain),
          chunks((count + grain - 1) / grain),
          maxHelpers(maxHelpers) {}

    const std::function<void(int, int)>& body;
    int count;
    int grain;
    int chunks;
    int maxHelpers;
    std::atomic<int> next{0};
    int helpers = 0;  // pool threads inside work(); guarded by the pool's mutex
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMutex;

    bool exhausted() const { return next.load(std::memory_order_relaxed) >= chunks; }

    void work() {
        for (;;) {
            const int chunk = next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks) return;
            if (failed.load(std::memory_order_relaxed)) continue;
            const int begin = chunk * grain;
            try {
                body(begin, std::min(begin + grain, count));
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!error) error = std::current_exception();
                failed = true;
            }
        }
    }
};

// Worker threads started once and kept for the life of the process, so that the many small
// loops of a strip-by-strip draw do not each pay for starting threads.
class Pool {
  public:
    static Pool& shared() {
        static Pool pool(workerCount() - 1);
        return pool;
    }

    void run(Job& job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(&job);
        }
        m_wake.notify_all();
        job.work();
        std::unique_lock lock(m_mutex);
        std::erase(m_jobs, &job);
        m_left.wait(lock, [&] { return job.helpers == 0; });
    }

    ~Pool() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads) thread.join();
    }

  private:
    explicit Pool(int threads) {
        for (int i = 0; i < threads; ++i) {
            try {
                m_threads.emplace_back([this] { loop(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers; the callers still do all the work themselves
            }
        }
    }

    Job* joinable() {
        for (Job* job : m_jobs)
            if (!job->exhausted() && job->helpers < job->maxHelpers) return job;
        return nullptr;
    }

    void loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // joinable() is evaluated once: chunks are claimed without the lock, so a second
            // look could find the job already exhausted.
            Job* job = nullptr;
            m_wake.wait(lock, [&] { return m_stop || (job = joinable()) != nullptr; });
            if (m_stop) return;
            ++job->helpers;
            lock.unlock();
            job->work();
            lock.lock();
            --job->helpers;
            m_left.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;  // a job was posted, or the pool stops
    std::condition_variable m_left;  // a helper left a job
    std::deque<Job*> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_stop = false;
};

}  // namespace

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
    Job job(body, count, grain, threads - 1);
    Pool::shared().run(job);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace Composite
