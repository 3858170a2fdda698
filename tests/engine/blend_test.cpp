// SPDX-License-Identifier: GPL-3.0-or-later
// The weighted blend: validation, weights, placement, colour and the callback contract.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/blend/blend.h"
#include "engine/image/draw.h"
#include "engine/platform/parallel.h"
#include "engine_test_support.h"
#include "job/tessary_error.h"

namespace {

using namespace EngineTest;

// The list falls from 100 to 80, then by 10 per layer down to 10, and holds at 5 from there on.
// Twelve layers therefore end in three fives, and zero layers give an empty list.
TEST(Blend, DefaultWeights) {
    EXPECT_EQ(defaultWeights(0), std::vector<double>{});
    EXPECT_EQ(defaultWeights(1), std::vector<double>{100});
    EXPECT_EQ(defaultWeights(3), (std::vector<double>{100, 80, 70}));
    EXPECT_EQ(defaultWeights(12),
              (std::vector<double>{100, 80, 70, 60, 50, 40, 30, 20, 10, 5, 5, 5}));
}

TEST(Blend, InvalidWeightsFailBeforeAnyLayerIsRequested) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One bad entry rejects the whole list even beside a usable 100, as in {100, -10}. The upper
    // bound has no tolerance: 100.0001 is refused like 150. NaN needs a case of its own because
    // ordinary range comparisons with it are false.
    for (const auto& weights : std::vector<std::vector<double>>{
             {}, {0, 0}, {100, 150}, {100, -10}, {nan, 50}, {inf}, {100.0001}}) {
        int calls = 0;
        try {
            render({4, 4}, weights, [&](int) {
                ++calls;
                return solid(4, 4, 1, 1, 1);
            });
            ADD_FAILURE() << "no error for " << weights.size() << " weights";
        } catch (const TessaryError& e) {
            EXPECT_STREQ(e.what(), "Set at least one opacity above 0%.");
        }
        EXPECT_EQ(calls, 0);
    }
}

// Weights are relative to their sum: 30 / 30 = 1, so a lone layer keeps its colour instead of
// being dimmed to 30% over the fill.
TEST(Blend, ASingleLayerIsDrawnAtFullStrength) {
    const Image result = render({3, 2}, {30}, [](int) { return solid(3, 2, 0.2f, 0.4f, 0.8f); });
    const RGBA p = floatAt(result, 1, 1);
    EXPECT_FLOAT_EQ(p.r, 0.2f);
    EXPECT_FLOAT_EQ(p.b, 0.8f);
    EXPECT_FLOAT_EQ(p.a, 1.0f);
}

TEST(Blend, WeightedMeanInLinearLight) {
    std::vector<int> requested;
    const float values[3] = {1.0f, 0.5f, 0.0f};
    const Image mean = render({2, 2}, {100, 0, 100}, [&](int k) {
        requested.push_back(k);
        return solid(2, 2, values[k], values[k], values[k]);
    });
    // The layer with weight 0 is never requested, and the callback still gets the original index
    // 2, not a compacted 1. The mean is (100 * 1 + 100 * 0) / 200 = 0.5.
    EXPECT_EQ(requested, (std::vector<int>{0, 2}));
    EXPECT_NEAR(floatAt(mean, 0, 0).g, 0.5f, 1e-6);
    // Linear 0.5 is about 188 in 8-bit sRGB, not 128.
    const Image srgb = converted(mean, PixelFormat::rgbx8, sRGB());
    EXPECT_EQ(srgb.row(0)[0], 188);

    const Image three = render({2, 2}, {100, 80, 70}, [&](int k) {
        const float v[3] = {0.9f, 0.3f, 0.6f};
        return solid(2, 2, v[k], 1, 0);
    });
    // The expected red is (90 + 24 + 42) / 250 = 0.624.
    EXPECT_NEAR(floatAt(three, 1, 1).r, (100 * 0.9 + 80 * 0.3 + 70 * 0.6) / 250, 1e-6);
    EXPECT_NEAR(floatAt(three, 1, 1).a, 1, 1e-6);
}

TEST(Blend, LayersOfOtherSizesAreCoverScaledAndCentred) {
    // 30 x 20 onto 20 x 20: scale 1, 5 columns lost on each side.
    const Image layer = floatImage(30, 20, [](int x, int) { return RGBA{float(x), 0, 0, 1}; });
    const Image result = render({20, 20}, {100}, [&](int) { return layer; });
    // Red holds the source column number, so the value shows which column landed here. The exact
    // comparison also requires that a layer at scale 1 is not smeared between neighbouring
    // columns.
    EXPECT_EQ(floatAt(result, 0, 10).r, 5);
    EXPECT_EQ(floatAt(result, 19, 10).r, 24);
    // A preview thumbnail in 8-bit sRGB, scaled onto a smaller canvas while drawn.
    const Image thumb = byteImage(40, 40, PixelFormat::rgbx8, sRGB(),
                                  [](int, int, auto* p) { p[0] = 255, p[1] = 0, p[2] = 0; });
    const RGBA q = floatAt(render({10, 10}, {50}, [&](int) { return thumb; }), 5, 5);
    EXPECT_NEAR(q.r, 1, 1e-4);
    EXPECT_NEAR(q.g, 0, 1e-4);
}

TEST(Blend, TransparentLayersShowTheBlackFill) {
    const Image clear = floatImage(2, 2, [](int, int) { return RGBA{0, 0, 0, 0}; });
    const RGBA p = floatAt(render({2, 2}, {100}, [&](int) { return clear; }), 0, 0);
    EXPECT_EQ(p.r, 0);
    EXPECT_EQ(p.a, 1);
}

TEST(Blend, TheCallbacksErrorTravelsUnchanged) {
    struct LayerError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    std::vector<int> requested;
    try {
        // Layer 1 is skipped for its zero weight, layer 2 throws, and layer 3 must then not be
        // requested although its weight is 20. Catching LayerError itself proves that the type
        // survives, not just the text.
        render({2, 2}, {100, 0, 50, 20}, [&](int k) -> Image {
            requested.push_back(k);
            if (k == 2) throw LayerError("layer two");
            return solid(2, 2, 1, 1, 1);
        });
        ADD_FAILURE() << "no error";
    } catch (const LayerError& e) {
        EXPECT_STREQ(e.what(), "layer two");
    }
    EXPECT_EQ(requested, (std::vector<int>{0, 2}));
}

TEST(Blend, OnlyOneLayerIsAliveAtATime) {
    Image handedOut;  // the test's own reference to the last layer it returned
    std::vector<long> holdersAtNextRequest;
    const Image result = render({8, 8}, {100, 80, 70, 60}, [&](int) {
        // The count is read before the assignment below, which would drop the test's own
        // reference. The first request has no predecessor, so four layers give three entries.
        if (handedOut) holdersAtNextRequest.push_back(handedOut.holders());
        handedOut = solid(8, 8, 0.5f, 0.5f, 0.5f);
        return handedOut;
    });
    // By the time the next layer is requested, render holds nothing of the previous one.
    EXPECT_EQ(holdersAtNextRequest, (std::vector<long>{1, 1, 1}));
    // The last layer has no following request, so its release is checked after render returns.
    EXPECT_EQ(handedOut.holders(), 1);
}

TEST(Blend, ResultDoesNotDependOnTheNumberOfThreads) {
    auto layer = [](int k) {
        return floatImage(97, 61, [k](int x, int y) {
            return RGBA{std::sin(x * 0.3f + k), std::cos(y * 0.2f), 0.5f, 1};
        });
    };
    auto once = [&](int threads) {
        // The limit is a local, so it stays in force until the returned image has been computed.
        ScopedWorkerLimit limit(threads);
        return render({150, 90}, {100, 40, 70}, layer);
    };
    const Image one = once(1), many = once(16);
    // Bytes are compared, not values within a tolerance: 150 pixels of four floats are 2400 bytes
    // a row. Going row by row leaves out any padding after the pixels.
    for (int y = 0; y < 90; ++y) ASSERT_EQ(std::memcmp(one.row(y), many.row(y), 150 * 16), 0);
}

TEST(Blend, ACanvasThatCannotBeAllocatedIsReported) {
    int calls = 0;
    try {
        // 9e12 pixels of 16 bytes each would need 1.44e14 bytes. The canvas must fail before the
        // first layer is requested, so no layer is loaded in vain.
        render({3e6, 3e6}, {100}, [&](int) {
            ++calls;
            return solid(1, 1, 0, 0, 0);
        });
        ADD_FAILURE();
    } catch (const TessaryError& e) {
        EXPECT_STREQ(e.what(), "Cannot allocate the composite at this resolution.");
    }
    EXPECT_EQ(calls, 0);
}

}  // namespace
