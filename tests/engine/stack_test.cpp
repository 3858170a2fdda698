// SPDX-License-Identifier: GPL-3.0-or-later
// The stacking modes: the statistics of one channel, the combination of rows, and whole stacks
// of a generated scene that passers-by walk through.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/blend/blend.h"
#include "engine/edges/white_edge.h"
#include "engine/image/draw.h"
#include "engine/image/source.h"
#include "engine/stack/stack.h"
#include "engine/stack/stack_bands.h"
#include "engine_test_support.h"
#include "job/tessary_error.h"

namespace {

using namespace EngineTest;

float median(std::vector<float> values, std::vector<float> weights) {
    return StackMath::weightedMedian(values.data(), weights.data(), int(values.size()));
}

float clipped(std::vector<float> values, std::vector<float> weights, float kappa = 2.5f) {
    std::vector<float> work(4 * values.size());
    return StackMath::clippedMean(values.data(), weights.data(), int(values.size()), kappa,
                                  work.data());
}

TEST(StackMath, WeightedMedianAsDefined) {
    struct Case {
        std::vector<float> values, weights;
        float expected;
    };
    const Case cases[] = {
        {{3}, {50}, 3},
        {{5, 1, 3}, {1, 1, 1}, 3},               // odd count: the middle value
        {{4, 1, 3, 2}, {1, 1, 1, 1}, 2.5f},      // even count: the middle of the two middle values
        {{1, 2, 2, 9}, {1, 1, 1, 1}, 2},         // ties around the middle
        {{7, 7, 7, 7}, {10, 20, 30, 40}, 7},     // all equal
        {{1, 2, 3}, {100, 10, 10}, 1},           // a heavy layer holds more than half alone
        {{1, 2, 3}, {40, 10, 50}, 2.5f},         // exactly half at 2: between 2 and 3
        {{1, 2, 3}, {30, 10, 60}, 3},            // more than half above 2
        {{0.2f, 0.9f}, {100, 80}, 0.2f},         // the heavier of two
        {{0.2f, 0.9f}, {50, 50}, 0.55f},         // two equal: their middle
        {{-0.5f, 2.0f, 1.0f}, {1, 1, 1}, 1.0f},  // extended-range values are ordinary values
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(median(c.values, c.weights), c.expected);
}

TEST(StackMath, ClippedMeanRejectsALargeMinorityOfOutliers) {
    // Five values of a scene with noise, three of an object in front of it: a mean that starts
    // from all eight would be pulled to the object and reject nothing.
    const std::vector<float> values{0.50f, 0.51f, 0.49f, 0.505f, 0.495f, 0.9f, 0.92f, 0.95f};
    const std::vector<float> ones(8, 1.0f);
    EXPECT_NEAR(clipped(values, ones), 0.5f, 1e-6);
    // Without outliers it is the weighted mean of all.
    EXPECT_FLOAT_EQ(clipped({0.4f, 0.5f, 0.6f}, {100, 80, 70}), (40 + 40 + 42) / 250.0f);
    // Identical values have no spread: everything equal to the centre is kept, weights and all.
    EXPECT_FLOAT_EQ(clipped({0.3f, 0.3f, 0.3f, 0.8f}, {1, 1, 1, 1}), 0.3f);
}

TEST(StackMath, ClippedMeanKeepsAtLeastHalfTheWeight) {
    // Two equal halves far apart: the spread is large, both stay, and the mean is between.
    EXPECT_FLOAT_EQ(clipped({0, 0, 1, 1}, {1, 1, 1, 1}), 0.5f);
    // A tiny kappa rejects everything but the centre: the nearest values return until half
    // the weight is kept.
    const float kept = clipped({0.0f, 0.1f, 0.2f, 0.3f, 0.4f}, {1, 1, 1, 1, 1}, 0.01f);
    EXPECT_NEAR(kept, 0.2f, 1e-6);
    EXPECT_FLOAT_EQ(clipped({0.1f, 0.9f}, {100, 5}, 0.01f), 0.1f);
}

TEST(StackMath, TheSpreadOfAFewValuesIsCorrectedForTheirNumber) {
    // The small-sample factors of the median absolute deviation, for the effective number of
    // values: equal weights count each value, one heavy weight counts about one.
    struct Case {
        std::vector<float> weights;
        float factor;
    };
    const Case cases[] = {
        {std::vector<float>(4, 100), 1.363f},
        {std::vector<float>(8, 100), 1.129f},
        {std::vector<float>(8, 12.5f), 1.129f},
        {std::vector<float>(40, 100), 40 / 39.2f},
        {{100, 100, 100, 100, 100, 100, 100, 0.01f}, 1.140f},  // nearly 7 values
        {{100, 1}, 1.196f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(StackMath::spreadScale(c.weights.data(), int(c.weights.size())),
                    1.4826f * c.factor, 1e-3)
            << c.weights.size();
}

TEST(StackRows, EachModeOverTheLayersThatCoverAPixel) {
    // Two pixels, three layers; the third layer does not cover pixel 1.
    const float a[8] = {0.1f, 0.5f, 0.9f, 1, 0.2f, 0.2f, 0.2f, 1};
    const float b[8] = {0.3f, 0.4f, 0.1f, 1, 0.4f, 0.4f, 0.4f, 1};
    const float c[8] = {0.8f, 0.6f, 0.5f, 1, 1.0f, 1.0f, 1.0f, 1};
    const std::uint8_t cCovers[2] = {255, 0};
    const StackRow rows[3] = {{a, nullptr, 100}, {b, nullptr, 100}, {c, cCovers, 50}};
    struct Case {
        StackMode mode;
        float pixel0[3], pixel1;
    };
    const Case cases[] = {
        {StackMode::median, {0.3f, 0.5f, 0.5f}, 0.3f},
        {StackMode::lighten, {0.8f, 0.6f, 0.9f}, 0.4f},
        {StackMode::darken, {0.1f, 0.4f, 0.1f}, 0.2f},
    };
    StackScratch scratch;
    for (const Case& k : cases) {
        float out[8];
        combineRow({k.mode, 2.5}, rows, 2, out, scratch);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[ch], k.pixel0[ch], 1e-6) << int(k.mode);
        // Per channel, not per pixel: lighten takes red from c and blue from a.
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[4 + ch], k.pixel1, 1e-6) << int(k.mode);
        EXPECT_EQ(out[3], 1.0f);
        EXPECT_EQ(out[7], 1.0f);
    }
    // Covered by nobody: opaque black.
    const std::uint8_t none[2] = {0, 0};
    const StackRow hidden[1] = {{a, none, 100}};
    float out[8];
    combineRow({StackMode::median, 2.5}, hidden, 2, out, scratch);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[3], 1.0f);
    // The mean is the blend's, not a statistic of the rows.
    EXPECT_THROW(combineRow({StackMode::mean, 2.5}, rows, 2, out, scratch), TessaryError);
}

TEST(StackRows, EveryPixelAsTheStatisticsOfItsChannelsDefineIt) {
    // Rows of random values are combined four pixels at a time where every layer covers them
    // and the weights sum exactly, one channel at a time elsewhere: both must give the
    // statistics of each channel. Depths around the sorting networks' powers of two, ties from
    // coarse values, equal, whole, halved and fractional weights, a kappa small enough to bring
    // back rejected values.
    struct Case {
        int layers;
        int levels;  // distinct values (0: continuous)
        const char* weights;
        float kappa;
    };
    const Case cases[] = {
        {1, 0, "equal", 2.5f},   {2, 0, "whole", 2.5f},     {3, 4, "equal", 2.5f},
        {4, 3, "whole", 2.5f},   {5, 0, "halves", 2.5f},    {7, 0, "equal", 1.0f},
        {8, 5, "whole", 2.5f},   {9, 0, "whole", 0.05f},    {10, 0, "whole", 2.5f},
        {10, 6, "equal", 2.5f},  {12, 0, "fraction", 2.5f}, {16, 2, "whole", 2.5f},
        {17, 0, "halves", 1.5f}, {24, 8, "equal", 2.5f},    {32, 0, "whole", 2.5f},
        {33, 3, "whole", 0.2f},
    };
    std::mt19937 random(11);
    const int width = 23;  // five blocks of four and three pixels left over
    for (const Case& c : cases) {
        std::vector<std::vector<float>> pixels(std::size_t(c.layers));
        std::vector<StackRow> rows;
        std::uniform_real_distribution<float> value(-0.1f, 1.2f);
        std::uniform_int_distribution<int> level(0, std::max(c.levels - 1, 0)), percent(1, 100);
        for (int i = 0; i < c.layers; ++i) {
            for (int k = 0; k < 4 * width; ++k)
                pixels[std::size_t(i)].push_back(c.levels ? float(level(random)) / 8
                                                          : value(random));
            const std::string kind = c.weights;
            const float weight = kind == "equal"    ? 100.0f
                                 : kind == "whole"  ? float(percent(random))
                                 : kind == "halves" ? float(percent(random)) / 2
                                                    : float(percent(random)) / 7;
            rows.push_back({pixels[std::size_t(i)].data(), nullptr, weight});
        }
        // One layer leaves out pixel 13: its block is combined channel by channel.
        std::vector<std::uint8_t> coverage(width, 255);
        coverage[13] = 0;
        rows.back().coverage = c.layers > 1 ? coverage.data() : nullptr;
        for (const StackMode mode :
             {StackMode::median, StackMode::clipped, StackMode::lighten, StackMode::darken}) {
            std::vector<float> out(4 * width);
            StackScratch scratch;
            combineRow({mode, c.kappa}, rows, width, out.data(), scratch);
            for (int x = 0; x < width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    std::vector<float> v, w;
                    for (const StackRow& row : rows)
                        if (!row.coverage || row.coverage[x] != 0)
                            v.push_back(row.pixels[4 * x + ch]), w.push_back(row.weight);
                    const float expected = mode == StackMode::median    ? median(v, w)
                                           : mode == StackMode::clipped ? clipped(v, w, c.kappa)
                                           : mode == StackMode::lighten
                                               ? *std::max_element(v.begin(), v.end())
                                               : *std::min_element(v.begin(), v.end());
                    ASSERT_EQ(out[4 * x + ch], expected)
                        << c.layers << " layers, " << c.weights << ", mode " << int(mode)
                        << ", pixel " << x << ", channel " << ch;
                }
            for (int x = 0; x < width; ++x) EXPECT_EQ(out[4 * x + 3], 1.0f);
        }
    }
}

// --- A scene that passers-by walk through -------------------------------------------------

// frames frames of a smooth scene with Gaussian noise; a bright square "tourist" stands at one
// of `places` places in each frame, each place in fewer than half of the frames.
struct Tourists {
    int width = 96, height = 64, frames = 8, places = 12;
    float noise = 0.02f;
    std::vector<Image> stack;
    Image clean;
    std::vector<bool> inObject;  // pixels some frame's tourist covers

    Tourists() {
        const auto scene = [&](int x, int y) {
            return RGBA{0.2f + 0.5f * x / width, 0.3f + 0.4f * y / height, 0.25f, 1};
        };
        clean = floatImage(width, height, scene);
        inObject.assign(std::size_t(width) * height, false);
        std::mt19937 random(7);
        std::normal_distribution<float> gauss(0, noise);
        for (int f = 0; f < frames; ++f) {
            // Frame f holds the places p with p % frames == f and (p + 3) % frames == f ...
            // each place is visited by one to two frames.
            std::vector<int> own;
            for (int p = 0; p < places; ++p)
                if (p % frames == f || (p * 5 + 1) % frames == f) own.push_back(p);
            stack.push_back(floatImage(width, height, [&](int x, int y) {
                RGBA px = scene(x, y);
                for (int p : own) {
                    const int px0 = 4 + (p % 6) * 15, py0 = 4 + (p / 6) * 30;
                    if (x >= px0 && x < px0 + 10 && y >= py0 && y < py0 + 20) {
                        px = {0.95f, 0.9f, 0.1f, 1};
                        inObject[std::size_t(y) * width + x] = true;
                    }
                }
                return RGBA{px.r + gauss(random), px.g + gauss(random), px.b + gauss(random), 1};
            }));
        }
    }

    Image run(StackMode mode, const std::vector<double>& weights) const {
        return renderStack({double(width), double(height)}, weights, {mode, 2.5},
                           [&](int k) { return stack[std::size_t(k)]; });
    }

    // Mean absolute difference from the clean scene over the objects' pixels, and the noise
    // (standard deviation of the difference) elsewhere, both in linear units.
    std::pair<double, double> errors(const Image& result) const {
        double objectError = 0, sum = 0, squares = 0;
        long objects = 0, others = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const RGBA r = floatAt(result, x, y), c = floatAt(clean, x, y);
                const double d[3] = {r.r - c.r, r.g - c.g, r.b - c.b};
                for (double v : d) {
                    if (inObject[std::size_t(y) * width + x]) {
                        objectError += std::fabs(v);
                        ++objects;
                    } else {
                        sum += v;
                        squares += v * v;
                        ++others;
                    }
                }
            }
        const double mean = sum / others;
        return {objectError / objects, std::sqrt(squares / others - mean * mean)};
    }
};

TEST(Stack, MedianAndClippedMeanRemoveThePassersBy) {
    const Tourists scene;
    const std::vector<double> equal(8, 100);
    const auto [meanObject, meanNoise] = scene.errors(scene.run(StackMode::mean, equal));
    const auto [medianObject, medianNoise] = scene.errors(scene.run(StackMode::median, equal));
    const auto [clippedObject, clippedNoise] = scene.errors(scene.run(StackMode::clipped, equal));
    // The mean ghosts the objects; the robust modes leave the scene's own noise there.
    EXPECT_GT(meanObject, 0.05);
    EXPECT_LT(medianObject, 0.02);
    EXPECT_LT(clippedObject, 0.02);
    // Noise of one frame is 0.02: the mean divides it by sqrt(8), the clipped mean nearly so,
    // the median less.
    EXPECT_LT(meanNoise, 0.0075);
    EXPECT_LT(clippedNoise, 0.0085);
    EXPECT_LT(clippedNoise, medianNoise);
    EXPECT_LT(medianNoise, 0.0105);
}

TEST(Stack, LightenKeepsEveryFramesBrightDotsAndDarkenNone) {
    // Each frame of a dark sky holds its own bright dot.
    std::vector<Image> frames;
    for (int f = 0; f < 5; ++f)
        frames.push_back(floatImage(10, 4, [f](int x, int y) {
            const float v = x == 2 * f && y == f % 4 ? 0.9f : 0.01f;
            return RGBA{v, v, v, 1};
        }));
    const auto run = [&](StackMode mode) {
        return renderStack({10, 4}, {100, 80, 70, 60, 50}, {mode, 2.5},
                           [&](int k) { return frames[std::size_t(k)]; });
    };
    const Image lighten = run(StackMode::lighten), darken = run(StackMode::darken);
    for (int f = 0; f < 5; ++f) {
        EXPECT_FLOAT_EQ(floatAt(lighten, 2 * f, f % 4).r, 0.9f);
        EXPECT_FLOAT_EQ(floatAt(darken, 2 * f, f % 4).r, 0.01f);
    }
    EXPECT_FLOAT_EQ(floatAt(lighten, 1, 0).g, 0.01f);
}

TEST(Stack, WeightsMoveTheMedianAndAHiddenLayerIsNeverRead) {
    const float values[4] = {0.1f, 0.2f, 0.7f, 0.8f};
    std::vector<int> requested;
    const auto run = [&](const std::vector<double>& weights) {
        requested.clear();
        return floatAt(renderStack({2, 2}, weights, {StackMode::median, 2.5},
                                   [&](int k) {
                                       requested.push_back(k);
                                       return solid(2, 2, values[k], values[k], values[k]);
                                   }),
                       1, 1)
            .r;
    };
    EXPECT_FLOAT_EQ(run({100, 100, 100, 100}), 0.45f);
    EXPECT_FLOAT_EQ(run({10, 10, 100, 10}), 0.7f);
    EXPECT_FLOAT_EQ(run({100, 0, 100, 100}), 0.7f);
    EXPECT_EQ(requested, (std::vector<int>{0, 2, 3}));
    EXPECT_THROW(run({0, 0, 0, 0}), TessaryError);
    EXPECT_TRUE(requested.empty());
}

TEST(Stack, TheMeanModeIsTheBlendItself) {
    const Tourists scene;
    const std::vector<double> weights{100, 80, 70, 60, 50, 40, 30, 20};
    const auto layer = [&](int k) { return scene.stack[std::size_t(k)]; };
    const Image blended = render({96, 64}, weights, layer);
    const Image stacked = renderStack({96, 64}, weights, {StackMode::mean, 2.5}, layer);
    for (int y = 0; y < 64; ++y)
        EXPECT_EQ(std::memcmp(blended.row(y), stacked.row(y), 96 * 16), 0) << "row " << y;
}

TEST(Stack, LayersOfAnotherSizeAreCoverScaledFirst) {
    // A 4 x 2 layer on a 2 x 2 canvas loses a column at each side.
    const Image wide = floatImage(4, 2, [](int x, int) {
        const float v = 0.1f * float(x + 1);
        return RGBA{v, v, v, 1};
    });
    const Image result =
        renderStack({2, 2}, {100}, {StackMode::lighten, 2.5}, [&](int) { return wide; });
    EXPECT_NEAR(floatAt(result, 0, 0).r, 0.2f, 1e-6);
    EXPECT_NEAR(floatAt(result, 1, 1).r, 0.3f, 1e-6);
}

}  // namespace

namespace {

// A frame of a gradient with a white margin of `margin` pixels on its left and top.
Image framed(int w, int h, int margin, float shift) {
    return floatImage(w, h, [=](int x, int y) {
        if (x < margin || y < margin) return RGBA{1, 1, 1, 1};
        const float v = 0.1f + shift + 0.6f * float(x * y) / float(w * h);
        return RGBA{v, 0.5f * v, 0.3f, 1};
    });
}

Image assembled(const StackPlan& plan, const std::vector<Image>& frames,
                std::vector<int>& requested) {
    auto out = Bitmap::tryCreate(int(plan.canvas.width), int(plan.canvas.height),
                                 PixelFormat::rgbaFloat, linearSRGB());
    int nextRow = 0;
    renderStackBands(
        plan,
        [&](int k) {
            requested.push_back(k);
            return frames[std::size_t(k)];
        },
        [&](const Image& band, int firstRow) {
            EXPECT_EQ(firstRow, nextRow);
            nextRow += band.height();
            for (int y = 0; y < band.height(); ++y)
                std::memcpy(out->row(firstRow + y), band.row(y), 16 * std::size_t(band.width()));
        });
    EXPECT_EQ(nextRow, int(plan.canvas.height));
    return Image(std::move(*out));
}

void expectSamePixels(const Image& a, const Image& b) {
    for (int y = 0; y < a.height(); ++y)
        ASSERT_EQ(std::memcmp(a.row(y), b.row(y), 16 * std::size_t(a.width())), 0) << "row " << y;
}

}  // namespace

TEST(StackBands, BandsOfAllFramesGiveTheStackOfTheFilledFrames) {
    // A wide canvas of few rows is combined in pieces of rows; 1025 columns do not divide
    // evenly into them.
    for (const auto& [w, h] : {std::pair{37, 23}, std::pair{1025, 3}}) {
        const std::vector<Image> frames{framed(w, h, 0, 0.0f), framed(w, h, 3, 0.05f),
                                        framed(w, h, 0, 0.1f), framed(w, h, 5, 0.2f),
                                        framed(w, h, 2, 0.02f)};
        for (const StackMode mode : {StackMode::median, StackMode::clipped, StackMode::lighten,
                                     StackMode::darken, StackMode::focus, StackMode::fuse}) {
            for (const int bandRows : {1, 4, 0}) {
                SCOPED_TRACE(std::to_string(w) + " wide, " + std::to_string(bandRows) + " rows");
                // Nearby pixels fill the margins; layer 2 is hidden and never decoded.
                StackPlan plan{{double(w), double(h)}, {100, 80, 0, 60, 50}, {mode, 2.5},
                               WhiteEdgeFill::nearby,  std::nullopt,         bandRows};
                std::vector<int> requested;
                const Image bands = assembled(plan, frames, requested);
                EXPECT_EQ(requested, (std::vector<int>{0, 1, 3, 4}));
                const Image whole = renderStack(
                    plan.canvas, plan.weights, plan.settings,
                    [&](int k) { return extendWhiteEdges(frames[std::size_t(k)], nullptr); });
                expectSamePixels(bands, whole);

                // The reference fills the gaps only: requested first, never blended, never filled.
                plan.fill = WhiteEdgeFill::reference;
                plan.reference = 0;
                plan.weights = {0, 80, 0, 60, 50};
                requested.clear();
                const Image fromReference = assembled(plan, frames, requested);
                EXPECT_EQ(requested, (std::vector<int>{0, 1, 3, 4}));
                const Image expected = renderStack(
                    plan.canvas, plan.weights, plan.settings,
                    [&](int k) { return extendWhiteEdges(frames[std::size_t(k)], &frames[0]); });
                expectSamePixels(fromReference, expected);
            }
        }
    }
}

TEST(StackBands, AlignedFramesGiveTheStackOverThePixelsTheyCover) {
    // Aligned frames: transparent where they cover nothing, partly covering at their edges; a
    // pixel no frame covers is black.
    const int w = 29, h = 11;
    std::vector<Image> frames;
    for (int f = 0; f < 4; ++f)
        frames.push_back(floatImage(w, h, [=](int x, int y) {
            if (x < 3 * f || x > 26 || (f == 3 && x > 20)) return RGBA{0, 0, 0, 0};
            const float a = x == 3 * f ? 0.5f : 1.0f;
            const float v = a * (0.1f + 0.2f * float(f) + 0.01f * float(x + y));
            return RGBA{v, a * 0.3f, 0.9f * v, a};
        }));
    for (const StackMode mode :
         {StackMode::median, StackMode::clipped, StackMode::lighten, StackMode::darken}) {
        SCOPED_TRACE(std::string(StackModes::info(mode).commandLineName));
        StackPlan plan{{double(w), double(h)}, {100, 80, 60, 50}, {mode, 2.5},
                       WhiteEdgeFill::off,     std::nullopt,      3};
        plan.covered = true;
        std::vector<int> requested;
        const Image bands = assembled(plan, frames, requested);
        const Image whole = renderStackCovered(plan.canvas, plan.weights, plan.settings,
                                               [&](int k) { return frames[std::size_t(k)]; });
        expectSamePixels(bands, whole);
        EXPECT_EQ(floatAt(bands, 28, 5).r, 0.0f);  // no frame covers the last columns
    }
}

TEST(StackBands, PhotosBeyondThoseKeptOpenAreOpenedAgainForEachBand) {
    // More photos than may stay open, all read by rows: none goes to the temporary files.
    const int w = 9, h = 7, count = 70;
    std::vector<Image> frames;
    for (int f = 0; f < count; ++f) frames.push_back(framed(w, h, 0, 0.01f * float(f % 13)));
    StackPlan plan{{double(w), double(h)},
                   std::vector<double>(count, 50),
                   {StackMode::median, 2.5},
                   WhiteEdgeFill::off,
                   std::nullopt,
                   2};
    std::atomic<int> opened{0};
    plan.rowsAt = [&](int k) {
        ++opened;
        return RowSource([&frames, k](Bitmap& rows, int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(rows.row(y - y0), frames[std::size_t(k)].row(y), 16 * std::size_t(w));
        });
    };
    std::vector<int> requested;
    const Image bands = assembled(plan, frames, requested);
    EXPECT_TRUE(requested.empty()) << "a frame was stored";
    // Six photos beyond the 64 kept, each opened once more for each of the four bands.
    EXPECT_EQ(opened, count + 6 * 4);
    expectSamePixels(bands, renderStack(plan.canvas, plan.weights, plan.settings,
                                        [&](int k) { return frames[std::size_t(k)]; }));
}

TEST(StackBands, FramesOfEightBitPhotosAreStoredAtHalfPrecisionWithinItsRounding) {
    // Frames of 8-bit sRGB values in linear light with white margins, filled (so stored), on a
    // canvas too wide for half precision to hide in a few values.
    const int w = 211, h = 9;
    std::mt19937 random(7);
    std::vector<Image> frames;
    for (int f = 0; f < 6; ++f)
        frames.push_back(floatImage(w, h, [&, f](int x, int y) {
            if (x < f || y < f % 3) return RGBA{1, 1, 1, 1};
            const auto linear = [&] {
                const float v = float(random() % 250) / 255.0f;
                return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
            };
            return RGBA{linear(), linear(), linear(), 1};
        }));
    for (const StackMode mode : {StackMode::median, StackMode::clipped}) {
        for (const auto& [covered, fill] :
             {std::pair{false, WhiteEdgeFill::nearby}, std::pair{true, WhiteEdgeFill::nearby},
              std::pair{false, WhiteEdgeFill::reference}}) {
            SCOPED_TRACE(std::string(StackModes::info(mode).commandLineName) +
                         (covered ? ", covered" : "") +
                         (fill == WhiteEdgeFill::reference ? ", from the reference" : ""));
            StackPlan plan{{double(w), double(h)},
                           {100, 80, 70, 60, 50, 40},
                           {mode, 2.5},
                           fill,
                           fill == WhiteEdgeFill::reference ? std::optional<int>(0) : std::nullopt,
                           2};
            plan.covered = covered;
            if (covered) plan.moveAt = [](int) { return FrameMove(); };
            std::vector<int> requested;
            const Image exact = assembled(plan, frames, requested);
            plan.halfAt = [](int k) { return k != 3; };
            const Image half = assembled(plan, frames, requested);
            if (mode == StackMode::clipped) {
                // A value at the edge of the outliers could change sides: frames stay floats.
                expectSamePixels(half, exact);
                continue;
            }
            // Half precision rounds each value by at most 2^-11 of it, and the median takes
            // one of the values or a mix of two: it lies as close to the exact one.
            int differing = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const RGBA a = floatAt(exact, x, y), b = floatAt(half, x, y);
                    for (const auto& [u, v] : {std::pair{a.r, b.r}, {a.g, b.g}, {a.b, b.b}}) {
                        EXPECT_LE(std::abs(u - v), std::ldexp(std::abs(u), -11) + 1e-7f)
                            << x << ", " << y;
                        differing += u != v;
                    }
                }
            EXPECT_GT(differing, 0) << "nothing was stored at half precision";
        }
    }
}

TEST(StackBands, TooLittleTemporarySpaceFailsBeforeAnyFrame) {
    // Two frames of 10^18 pixels: no file system takes them, as floats or at half precision.
    StackPlan plan{{1e9, 1e9},         {100, 80},    {StackMode::median, 2.5},
                   WhiteEdgeFill::off, std::nullopt, 0};
    std::vector<int> requested;
    const std::vector<Image> frames;
    for (const bool half : {false, true}) {
        plan.halfAt = [half](int) { return half; };
        try {
            assembled(plan, frames, requested);
            ADD_FAILURE() << "no failure";
        } catch (const TessaryError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("The temporary folder ", 0), 0u) << text;
            const std::string needs = half ? "this stack needs 12000000000.0 GB there."
                                           : "this stack needs 24000000000.0 GB there.";
            EXPECT_NE(text.find(needs), std::string::npos) << text;
            EXPECT_NE(text.find("Free some space or set TMPDIR to a folder with more."),
                      std::string::npos)
                << text;
        }
    }
    EXPECT_TRUE(requested.empty());
}

TEST(StackBands, MatchedExposuresAreScaledInEveryDriver) {
    // The first photo at half the second's exposure: its gain of 2 makes it the brighter one.
    const int w = 5, h = 3;
    const std::vector<Image> frames{solid(w, h, 0.3f, 0.3f, 0.3f), solid(w, h, 0.4f, 0.4f, 0.4f)};
    for (const auto& [mode, expected] :
         {std::pair{StackMode::lighten, 0.6f}, std::pair{StackMode::darken, 0.4f},
          std::pair{StackMode::median, 0.5f}}) {
        SCOPED_TRACE(std::string(StackModes::info(mode).commandLineName));
        StackSettings settings{mode, 2.5, true, {2.0, 1.0}, 1};
        StackPlan plan{{double(w), double(h)}, {100, 100},   settings,
                       WhiteEdgeFill::off,     std::nullopt, 1};
        std::vector<int> requested;
        const Image bands = assembled(plan, frames, requested);
        EXPECT_FLOAT_EQ(floatAt(bands, 2, 1).r, expected);
        const Image whole = renderStack(plan.canvas, plan.weights, plan.settings,
                                        [&](int k) { return frames[std::size_t(k)]; });
        EXPECT_FLOAT_EQ(floatAt(whole, 2, 1).r, expected);
    }
}

TEST(StackBands, FailuresComeBeforeAnyRequestOrTravelUnchanged) {
    std::vector<int> requested;
    const std::vector<Image> frames{solid(4, 4, 0.5f, 0.5f, 0.5f)};
    StackPlan plan{{4, 4}, {0}, {StackMode::median, 2.5}, WhiteEdgeFill::off, std::nullopt, 0};
    try {
        assembled(plan, frames, requested);
        ADD_FAILURE();
    } catch (const TessaryError& e) {
        EXPECT_STREQ(e.what(), "Set at least one opacity above 0%.");
    }
    EXPECT_TRUE(requested.empty());
    plan.weights = {100};
    EXPECT_THROW(renderStackBands(
                     plan, [](int) -> Image { throw TessaryError("Cannot open a.jpg."); },
                     [](const Image&, int) {}),
                 TessaryError);
}

TEST(StackPreview, HalfFramesGiveTheStackDrawnIntoEachOutput) {
    // Values on a grid of 1/256 are exact in half precision: only the mode's arithmetic counts.
    std::vector<Image> images;
    std::vector<HalfFrame> frames;
    for (int k = 0; k < 4; ++k) {
        images.push_back(floatImage(19, 7, [k](int x, int y) {
            return RGBA{float((x * 13 + y * 7 + k * 50) % 256) / 256,
                        float((x * 3 + k * 90) % 256) / 256, float((y * 31 + k * 17) % 256) / 256,
                        1};
        }));
        frames.push_back(halfFrame(images.back()));
    }
    const std::vector<double> weights{100, 80, 0, 60};
    for (const StackMode mode : {StackMode::median, StackMode::clipped, StackMode::darken,
                                 StackMode::focus, StackMode::fuse}) {
        Bitmap p3 = rgbContext({19, 7}, 8, displayP3()), srgb = rgbContext({19, 7}, 8, sRGB());
        renderStackInto(frames, weights, {mode, 2.5}, {&p3, &srgb});
        const Image stacked = renderStack({19, 7}, weights, {mode, 2.5},
                                          [&](int k) { return images[std::size_t(k)]; });
        for (Bitmap* out : {&p3, &srgb}) {
            Bitmap expected = rgbContext({19, 7}, 8, out->space());
            draw(stacked, expected, {0, 0, 19, 7});
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 19; ++x)
                    EXPECT_EQ(std::memcmp(out->row(y) + 4 * x, expected.row(y) + 4 * x, 3), 0)
                        << int(mode) << " at " << x << ", " << y;
        }
    }
}
