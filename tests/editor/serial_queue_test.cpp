// SPDX-License-Identifier: GPL-3.0-or-later
// The serial work queue: order, delay, cancellation and the worker's name.

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/serial_queue.h"

namespace {

using std::chrono::milliseconds;

// Checks that a serial work queue runs its items by due time and without overlap, and that
// cancellation, naming and failure handling hold at their edges. A test hands closures to async,
// which returns a handle that can cancel the item, then calls waitUntilIdle before it reads what
// the closures wrote. The closures capture locals by reference, so that wait also keeps those
// locals alive for as long as an item may use them.
TEST(SerialQueue, RunsByDueTimeThenSubmissionOrder) {
    SerialQueue queue("test.queue");
    std::mutex lock;
    std::vector<int> ran;
    auto record = [&](int n) {
        return [&, n] {
            std::lock_guard guard(lock);
            ran.push_back(n);
        };
    };
    // Hold the worker so that every item is queued before any runs.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue.async([released] { released.wait(); });
    queue.async(record(1), milliseconds(60));
    queue.async(record(2));
    queue.async(record(3), milliseconds(30));
    queue.async(record(4));
    queue.async(record(5), milliseconds(30));
    release.set_value();
    queue.waitUntilIdle();
    // Items 2 and 4 are due at once, 3 and 5 after 30 ms, 1 after 60 ms; among equal delays the
    // earlier submission goes first.
    EXPECT_EQ(ran, (std::vector<int>{2, 4, 3, 5, 1}));
}

TEST(SerialQueue, RunsOneItemAtATime) {
    SerialQueue queue("test.queue");
    std::atomic<int> inside{0}, most{0};
    for (int i = 0; i < 20; ++i)
        queue.async([&] {
            // An overlapping item would raise inside to 2 and leave that in most; the 1 ms sleep
            // before the decrement gives a second item time to get in.
            most = std::max(most.load(), ++inside);
            std::this_thread::sleep_for(milliseconds(1));
            --inside;
        });
    queue.waitUntilIdle();
    EXPECT_EQ(most, 1);
}

TEST(SerialQueue, DelayedItemWaitsItsDelay) {
    SerialQueue queue("test.queue");
    const auto submitted = SerialQueue::Clock::now();
    SerialQueue::Clock::time_point ran;
    queue.async([&] { ran = SerialQueue::Clock::now(); }, milliseconds(45));
    queue.waitUntilIdle();
    EXPECT_GE(ran - submitted, milliseconds(45));
}

TEST(SerialQueue, CancelledItemNeverRunsAndReleasesItsCaptures) {
    SerialQueue queue("test.queue");
    std::atomic<bool> ran{false};
    auto capture = std::make_shared<int>(1);
    SerialQueue::ItemRef item = queue.async([&ran, capture] { ran = true; }, milliseconds(30));
    std::weak_ptr<int> watch = capture;
    // The closure's copy is now the sole owner, so watch expires only if cancel destroys the
    // closure while item is still held.
    capture.reset();
    EXPECT_TRUE(item->cancel());
    EXPECT_FALSE(item->cancel()) << "only the first cancel keeps it from running";
    EXPECT_TRUE(item->isCancelled());
    EXPECT_TRUE(watch.expired());
    queue.waitUntilIdle();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(ran);
}

TEST(SerialQueue, CancellingARunningItemDoesNotInterruptIt) {
    SerialQueue queue("test.queue");
    std::promise<void> started, proceed;
    std::atomic<bool> finished{false};
    SerialQueue::ItemRef item = queue.async([&] {
        started.set_value();
        proceed.get_future().wait();
        finished = true;
    });
    // Without this wait, cancel could arrive before the item starts and succeed, and the test
    // would check the wrong case.
    started.get_future().wait();
    EXPECT_FALSE(item->cancel());
    proceed.set_value();
    queue.waitUntilIdle();
    EXPECT_TRUE(finished);
}

TEST(SerialQueue, WorkerIsNamedAfterTheLabel) {
    SerialQueue queue("org.tessary.Tessary.render");
    std::string name;
    queue.async([&] {
        // Linux thread names hold 15 characters and a terminating zero, so the longer label is
        // expected cut after 15.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
    });
    queue.waitUntilIdle();
    EXPECT_EQ(name, "org.tessary.Tes");
}

// What an item throws reaches its own handler, else the queue's, and the queue goes on.
TEST(SerialQueue, AThrownFailureReachesAHandlerAndTheQueueGoesOn) {
    std::mutex lock;
    std::vector<std::string> reached;
    auto record = [&](const std::string& who) {
        return [&, who](std::exception_ptr failure) {
            std::string what = "nothing";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                what = error.what();
            } catch (int number) {
                what = std::to_string(number);
            }
            std::lock_guard guard(lock);
            reached.push_back(who + ":" + what);
        };
    };
    // Declared after lock and reached, so it is destroyed before the state its handler writes to.
    SerialQueue queue("test.queue", record("queue"));
    std::atomic<bool> ran{false};
    queue.async([] { throw std::runtime_error("escaped"); }, milliseconds(0), record("item"));
    queue.async([] { throw 7; });
    queue.async([&] { ran = true; });
    queue.waitUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_EQ(reached, (std::vector<std::string>{"item:escaped", "queue:7"}));
}

}  // namespace
