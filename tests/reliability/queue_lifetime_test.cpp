// SPDX-License-Identifier: GPL-3.0-or-later
// Lifetimes across the editor's worker thread. These faults are silent in a normal build; the
// sanitizer builds of scripts/test (build-asan/, build-tsan/) turn them into failures.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "editor/serial_queue.h"

using namespace std::chrono_literals;

// The worker sleeps until the first item is due; cancelling that item frees its entry while
// the worker still waits on the entry's due time.
TEST(QueueLifetime, CancellingTheItemTheWorkerWaitsForLeavesNothingDangling) {
    SerialQueue queue("org.tessary.test");
    std::atomic<int> ran{0};
    for (int round = 0; round < 20; ++round) {
        auto item = queue.async([&] { ++ran; }, 10s);
        std::this_thread::sleep_for(5ms);  // the worker is now waiting for the item's due time
        EXPECT_TRUE(item->cancel());
        queue.async([&] { ++ran; });  // wakes the worker, which must not read the freed entry
        queue.waitUntilIdle();
    }
    EXPECT_EQ(ran.load(), 20);
}
