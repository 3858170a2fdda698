// SPDX-License-Identifier: GPL-3.0-or-later
// The merges: a focus stack of frames sharp in different places, a bracket of exposures, the
// opacities, and the same pixels from every band size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/merge/merge.h"
#include "engine/platform/parallel.h"
#include "engine/stack/stack.h"
#include "engine_test_support.h"

namespace {

using namespace EngineTest;

// A fine texture of values from 0.05 to 0.6, the same for every seed's call.
float texture(int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return 0.05f + 0.55f * float(h >> 8 & 0xffff) / 65535.0f;
}

// The texture averaged over a (2r + 1)^2 box: what a frame focused elsewhere shows.
float blurred(int x, int y, int r) {
    float sum = 0;
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) sum += texture(x + i, y + j);
    return sum / float((2 * r + 1) * (2 * r + 1));
}

// A frame sharp where sharp(x) holds and blurred elsewhere.
Image focusedFrame(int w, int h, bool left) {
    return floatImage(w, h, [=](int x, int y) {
        const float v = (x < w / 2) == left ? texture(x, y) : blurred(x, y, 2);
        return RGBA{v, 0.8f * v, 0.6f * v, 1};
    });
}

// The mean absolute difference in red from the sharp texture over columns [x0, x1), a few
// rows in from the top and bottom.
double errorFromSharp(const Image& image, int x0, int x1) {
    double sum = 0;
    int n = 0;
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = x0; x < x1; ++x, ++n) sum += std::fabs(floatAt(image, x, y).r - texture(x, y));
    return sum / n;
}

TEST(FocusStack, TakesEachHalfFromTheFrameSharpThere) {
    constexpr int w = 96, h = 64;
    const std::vector<Image> frames{focusedFrame(w, h, true), focusedFrame(w, h, false)};
    const Image merged = renderStack({w, h}, {100, 100}, {StackMode::focus, 2.5},
                                     [&](int k) { return frames[std::size_t(k)]; });
    // The blurred halves are far from the texture; the merge is close to it on both sides,
    // away from the seam.
    ASSERT_GT(errorFromSharp(frames[0], w / 2 + 8, w - 4), 0.05);
    ASSERT_GT(errorFromSharp(frames[1], 4, w / 2 - 8), 0.05);
    EXPECT_LT(errorFromSharp(merged, 4, w / 2 - 8), 0.005);
    EXPECT_LT(errorFromSharp(merged, w / 2 + 8, w - 4), 0.005);
}

// A bracket of a scene that brightens from left to right over twelve stops, each frame's encoded
// values clipped to [0, 1] as a camera's are.
Image exposure(int w, int h, float stops) {
    return floatImage(w, h, [=](int x, int y) {
        const float scene =
            std::exp2(-11.0f + 12.0f * float(x) / float(w - 1)) * (0.8f + 0.4f * texture(x, y));
        const float v = std::min(1.0f, scene * std::exp2(stops));
        return RGBA{v, 0.9f * v, 0.8f * v, 1};
    });
}

float encoded(float linear) {
    return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
}

TEST(ExposureFusion, NoPixelIsClippedOrCrushedWhereAFrameExposedItWell) {
    constexpr int w = 160, h = 40;
    const std::vector<Image> frames{exposure(w, h, 0), exposure(w, h, 4), exposure(w, h, 8)};
    const Image merged = renderStack({w, h}, {100, 100, 100}, {StackMode::fuse, 2.5},
                                     [&](int k) { return frames[std::size_t(k)]; });
    int wellExposed = 0, clipped = 0, crushed = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool well = false;
            for (const Image& frame : frames) {
                const float e = encoded(floatAt(frame, x, y).g);
                well = well || (e > 0.15f && e < 0.85f);
            }
            if (!well) continue;
            ++wellExposed;
            const float e = encoded(floatAt(merged, x, y).r);
            clipped += e >= 0.99f;
            crushed += e <= 0.01f;
        }
    ASSERT_GT(wellExposed, w * h * 3 / 4);
    EXPECT_EQ(clipped, 0);
    EXPECT_EQ(crushed, 0);
    // The darkest frame alone leaves much of the scene in deep shadow; the brightest clips much
    // of it.
    int crushedAlone = 0, clippedAlone = 0;
    for (int x = 0; x < w; ++x) {
        crushedAlone += encoded(floatAt(frames[0], x, h / 2).r) <= 0.05f;
        clippedAlone += encoded(floatAt(frames[2], x, h / 2).r) >= 0.99f;
    }
    EXPECT_GT(crushedAlone, w / 5);
    EXPECT_GT(clippedAlone, w / 5);
}

TEST(Merges, OpacitiesScaleEachFrameAndZeroHidesIt) {
    constexpr int w = 80, h = 48;
    const std::vector<Image> frames{exposure(w, h, 2), exposure(w, h, 5), exposure(w, h, 8)};
    const auto merged = [&](StackMode mode, std::vector<double> weights,
                            std::vector<int> positions) {
        return renderStack({w, h}, weights, {mode, 2.5},
                           [&](int k) { return frames[std::size_t(positions[std::size_t(k)])]; });
    };
    const auto same = [&](const Image& a, const Image& b) {
        for (int y = 0; y < h; ++y)
            if (std::memcmp(a.row(y), b.row(y), 16 * std::size_t(w)) != 0) return false;
        return true;
    };
    for (const StackMode mode : {StackMode::focus, StackMode::fuse}) {
        SCOPED_TRACE(int(mode));
        const Image hidden = merged(mode, {100, 0, 100}, {0, 1, 2});
        EXPECT_TRUE(same(hidden, merged(mode, {100, 100}, {0, 2})));
        EXPECT_FALSE(same(hidden, merged(mode, {100, 100, 100}, {0, 1, 2})));
    }
    // A lower opacity gives a frame less of the fusion: the darkest frame at 20% brightens it.
    const Image even = merged(StackMode::fuse, {100, 100, 100}, {0, 1, 2});
    const Image lessDark = merged(StackMode::fuse, {20, 100, 100}, {0, 1, 2});
    double sumEven = 0, sumLess = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sumEven += floatAt(even, x, y).g, sumLess += floatAt(lessDark, x, y).g;
    EXPECT_GT(sumLess, sumEven * 1.02);
}

TEST(Merges, EveryBandSizeGivesThePixelsOfTheWhole) {
    // Large enough for coarse levels of their own and bands far shorter than the pyramid's
    // reach; the second layer covers only part of the canvas.
    constexpr int w = 300, h = 211;
    const Image a = focusedFrame(w, h, true);
    const Image b = floatImage(w, h, [&](int x, int y) {
        if (x < 20 || y > 190) return RGBA{0, 0, 0, 0};
        const float v = x >= w / 2 ? texture(x, y) : blurred(x, y, 3);
        return RGBA{0.7f * v, v, 0.5f * v, 1};
    });
    for (const StackMode mode : {StackMode::focus, StackMode::fuse}) {
        std::vector<Image> results;
        // Rows read one call at a time, or as several ranges at once on all cores or on two
        // (ranges longer than the scratch they pass through).
        for (const int bandRows : {8, 40, 0})
            for (const int threads : {0, workerCount(), 2}) {
                const ScopedWorkerLimit limit(threads > 0 ? threads : workerCount());
                auto out = Bitmap::tryCreate(w, h, PixelFormat::rgbaFloat, linearSRGB());
                int next = 0;
                renderMerge(
                    mode, {w, h}, {{rowsOf(a), 100, threads > 0}, {rowsOf(b), 60, threads > 0}},
                    true,
                    [&](const Image& band, int first) {
                        EXPECT_EQ(first, next);
                        next += band.height();
                        for (int y = 0; y < band.height(); ++y)
                            std::memcpy(out->row(first + y), band.row(y), 16 * std::size_t(w));
                    },
                    bandRows);
                EXPECT_EQ(next, h);
                results.push_back(Image(std::move(*out)));
            }
        for (std::size_t i = 0; i + 1 < results.size(); ++i)
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(
                    std::memcmp(results[i].row(y), results.back().row(y), 16 * std::size_t(w)), 0)
                    << int(mode) << ", result " << i << ", row " << y;
        // Where the second layer is missing, the first alone makes the pixel.
        EXPECT_NEAR(floatAt(results.back(), 5, 100).r, floatAt(a, 5, 100).r, 0.01);
    }
}

}  // namespace
