// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SerialQueue: the editor's one background queue. A single worker thread runs submitted items
// one at a time, ordered by the time they become due and then by submission order. Items can be
// delayed, and an item that has not started can be cancelled; a running item is never
// interrupted. The queue knows nothing of Qt: callers post results back to the main thread
// themselves. Nothing an item throws is lost: it goes to the item's own failure handler, else
// to the queue's; with neither, the program ends rather than carry on past it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class SerialQueue {
  public:
    using Clock = std::chrono::steady_clock;
    // Receives what an item threw, on the worker, in place of the item's own ending.
    using FailureHandler = std::function<void(std::exception_ptr)>;

    // A submitted item. Cancelling it keeps it from starting; it has no effect once started.
    // An item must not be cancelled after its queue is gone.
    class Item {
      public:
        // True when this call kept the item from running.
        bool cancel();
        bool isCancelled() const;

      private:
        friend class SerialQueue;
        Item(std::function<void()> job, FailureHandler failed)
            : m_job(std::move(job)), m_failed(std::move(failed)) {}
        std::function<void()> m_job;  // cleared when run or cancelled, releasing its captures
        FailureHandler m_failed;      // cleared with m_job
        bool m_cancelled = false;     // guarded by the queue's mutex
        SerialQueue* m_queue = nullptr;
    };
    using ItemRef = std::shared_ptr<Item>;

    // label names the worker thread (cut to the 15 characters the system allows); unhandled
    // receives what an item without a handler of its own throws.
    explicit SerialQueue(std::string label, FailureHandler unhandled = {});
    // Lets a running item finish, drops the items that have not started, joins the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    // Runs job on the worker no earlier than delay from now. Whatever job throws goes to failed
    // (when given) on the worker.
    ItemRef async(std::function<void()> job,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                  FailureHandler failed = {});

    // Blocks the caller until every item submitted before this call (and due by then or later)
    // has run or been cancelled. For tests and tools; never call it from the worker.
    void waitUntilIdle();

  private:
    struct Entry {
        Clock::time_point due;
        std::uint64_t sequence;  // submission order breaks ties of due time
        ItemRef item;
        bool operator<(const Entry& other) const {
            return due != other.due ? due < other.due : sequence < other.sequence;
        }
    };
    void runWorker();
    void run(std::function<void()>& job, const FailureHandler& failed) const;
    bool cancelItem(Item& item);

    std::string m_label;
    FailureHandler m_unhandled;
    std::mutex m_mutex;
    std::condition_variable m_wake;     // new entry, cancellation or shutdown
    std::condition_variable m_settled;  // an entry finished or was dropped
    std::set<Entry> m_pending;
    std::uint64_t m_nextSequence = 0;
    std::uint64_t m_running = 0;  // sequence number + 1 of the running entry, 0 when idle
    bool m_stopping = false;
    std::thread m_worker;  // last: starts after every other member exists
};
