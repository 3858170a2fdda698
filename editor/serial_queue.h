// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SerialQueue: the editor's one background queue. A single worker thread runs submitted items
// one at a time, ordered by the time they become due and then by submission order. Items can be
// delayed, and an item that has not started can be cancelled; a running item is never
// interrupted. The queue knows nothing of Qt: callers post results back to the main thread
// themselves.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class SerialQueue {
  public:
    using Clock = std::chrono::steady_clock;

    // A submitted item. Cancelling it keeps it from starting; it has no effect once started.
    // An item must not be cancelled after its queue is gone.
    class Item {
      public:
        // True when this call kept the item from running.
        bool cancel();
        bool isCancelled() const;

      private:
        friend class SerialQueue;
        explicit Item(std::function<void()> job) : m_job(std::move(job)) {}
        std::function<void()> m_job;  // cleared when run or cancelled, releasing its captures
        bool m_cancelled = false;     // guarded by the queue's mutex
        SerialQueue* m_queue = nullptr;
    };
    using ItemRef = std::shared_ptr<Item>;

    // label names the worker thread (cut to the 15 characters the system allows).
    explicit SerialQueue(std::string label);
    // Lets a running item finish, drops the items that have not started, joins the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    // Runs job on the worker no earlier than delay from now.
    ItemRef async(std::function<void()> job,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0));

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
    bool cancelItem(Item& item);

    std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;     // new entry, cancellation or shutdown
    std::condition_variable m_settled;  // an entry finished or was dropped
    std::set<Entry> m_pending;
    std::uint64_t m_nextSequence = 0;
    std::uint64_t m_running = 0;  // sequence number + 1 of the running entry, 0 when idle
    bool m_stopping = false;
    std::thread m_worker;  // last: starts after every other member exists
};
