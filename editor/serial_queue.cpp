// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/serial_queue.h"

#include <pthread.h>

bool SerialQueue::Item::cancel() {
    return m_queue && m_queue->cancelItem(*this);
}

bool SerialQueue::Item::isCancelled() const {
    if (!m_queue) return m_cancelled;
    std::lock_guard lock(m_queue->m_mutex);
    return m_cancelled;
}

SerialQueue::SerialQueue(std::string label, FailureHandler unhandled)
    : m_label(std::move(label)),
      m_unhandled(std::move(unhandled)),
      m_worker([this] { runWorker(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
    // Dropped items release their captures here, outside the lock.
    std::set<Entry> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_pending);
    }
    for (const Entry& entry : dropped) {
        entry.item->m_job = nullptr;
        entry.item->m_failed = nullptr;
    }
}

SerialQueue::ItemRef SerialQueue::async(std::function<void()> job, std::chrono::milliseconds delay,
                                        FailureHandler failed) {
    ItemRef item(new Item(std::move(job), std::move(failed)));
    item->m_queue = this;
    {
        std::lock_guard lock(m_mutex);
        m_pending.insert(Entry{Clock::now() + delay, m_nextSequence++, item});
    }
    m_wake.notify_all();
    return item;
}

bool SerialQueue::cancelItem(Item& item) {
    std::function<void()> released;  // destroyed after the lock is let go
    FailureHandler releasedHandler;
    {
        std::lock_guard lock(m_mutex);
        if (item.m_cancelled) return false;
        item.m_cancelled = true;
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->item.get() != &item) continue;
            released = std::move(item.m_job);
            releasedHandler = std::move(item.m_failed);
            m_pending.erase(it);
            break;
        }
    }
    if (!released) return false;
    m_settled.notify_all();
    m_wake.notify_all();
    return true;
}

void SerialQueue::waitUntilIdle() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t last = m_nextSequence;  // every entry below this one
    m_settled.wait(lock, [&] {
        if (m_running != 0 && m_running - 1 < last) return false;
        for (const Entry& entry : m_pending)
            if (entry.sequence < last) return false;
        return true;
    });
}

void SerialQueue::runWorker() {
    // The system allows 15 characters and a terminating zero.
    pthread_setname_np(pthread_self(), m_label.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping) return;
        if (m_pending.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_pending.begin();
        if (first->due > Clock::now()) {
            // A copy: the entry may be cancelled, and freed, while the worker waits.
            const Clock::time_point due = first->due;
            m_wake.wait_until(lock, due);
            continue;
        }
        Entry entry = *first;
        m_pending.erase(first);
        std::function<void()> job = std::move(entry.item->m_job);
        FailureHandler failed = std::move(entry.item->m_failed);
        m_running = entry.sequence + 1;
        lock.unlock();
        run(job, failed);
        job = nullptr;  // captures are released before the next item starts
        failed = nullptr;
        lock.lock();
        m_running = 0;
        m_settled.notify_all();
    }
}

void SerialQueue::run(std::function<void()>& job, const FailureHandler& failed) const {
    if (!job) return;
    try {
        job();
    } catch (...) {
        // The queue goes on with the next item; the failure goes to whoever can report it.
        const FailureHandler& handler = failed ? failed : m_unhandled;
        if (!handler) throw;  // nobody to tell: ending the program beats hiding it
        handler(std::current_exception());
    }
}
