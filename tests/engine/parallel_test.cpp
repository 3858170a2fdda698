// SPDX-License-Identifier: GPL-3.0-or-later
// The loop splitter behind every pixel loop: coverage, errors, callers on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/platform/parallel.h"

namespace {

using Composite::parallelFor;

TEST(Parallel, EveryItemRunsOnceAlsoWithCallersOnSeveralThreads) {
    std::vector<std::jthread> callers;
    std::vector<std::vector<std::atomic<int>>> hits(6);
    // Atomics cannot be copied or moved, so each vector is built at its full length and then moved
    // in whole. The counters start at zero.
    for (auto& h : hits) h = std::vector<std::atomic<int>>(1003);
    for (int c = 0; c < 6; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                parallelFor(1003, 7, [&](int begin, int end) {
                    for (int i = begin; i < end; ++i) ++hits[std::size_t(c)][std::size_t(i)];
                });
        });
    callers.clear();  // joins
    // One hit per round makes 20; a skipped item would leave less and a repeated one more.
    for (auto& h : hits)
        for (auto& n : h) ASSERT_EQ(n.load(), 20);
}

TEST(Parallel, TheFirstErrorReachesTheCaller) {
    EXPECT_THROW(parallelFor(100, 1,
                             [](int begin, int) {
                                 // Only a piece starting exactly at 37 throws; a longer piece
                                 // running across it would pass unnoticed.
                                 if (begin == 37) throw std::range_error("item 37");
                             }),
                 std::range_error);
    // The pool is still usable afterwards.
    std::atomic<int> sum{0};
    parallelFor(10, 1, [&](int begin, int end) { sum += end - begin; });
    // The piece lengths add up to the whole range only if the loop still hands out its work after
    // the error.
    EXPECT_EQ(sum.load(), 10);
}

}  // namespace
