// SPDX-License-Identifier: GPL-3.0-or-later
// The HDR merge and "Match exposures" over brackets of a generated scene whose true values are
// known: clipping, noise, ghosts, opacities; and the stacks with exposures off, unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/stack/hdr_merge.h"
#include "engine/stack/stack.h"
#include "engine/stack/stack_bands.h"
#include "engine_test_support.h"

namespace {

using namespace EngineTest;

constexpr int W = 120, H = 40;

// The scene: a ramp of 10 stops across, from 1/64 to 16 times white, a little colour.
RGBA scene(int x, int) {
    const float v = std::exp2(-6.0f + 10.0f * float(x) / float(W - 1));
    return {v, 0.8f * v, 0.6f * v, 1};
}

// The scene as a photo of `ev` stops more light records it: clipped at white.
Image exposed(double ev, const std::function<RGBA(int, int)>& of = scene) {
    const auto gain = float(std::exp2(ev));
    return floatImage(W, H, [&](int x, int y) {
        const RGBA s = of(x, y);
        return RGBA{std::min(s.r * gain, 1.0f), std::min(s.g * gain, 1.0f),
                    std::min(s.b * gain, 1.0f), 1};
    });
}

StackSettings hdr(std::vector<double> evs, int reference = 0) {
    StackSettings settings;
    settings.mode = StackMode::hdr;
    for (double ev : evs) settings.gains.push_back(std::exp2(-ev));
    settings.referenceLayer = reference;
    return settings;
}

Image stack(const std::vector<Image>& frames, const std::vector<double>& weights,
            const StackSettings& settings) {
    return renderStack({double(W), double(H)}, weights, settings,
                       [&](int k) { return frames[std::size_t(k)]; });
}

TEST(HdrMerge, ClippedFrameGivesWayWhereAnotherExposedTheScene) {
    // The canvas photo (0 EV) clips the brighter half; the one 4 stops darker does not.
    const Image merged = stack({exposed(0), exposed(-4)}, {100, 100}, hdr({0, -4}));
    for (int x = 0; x < W; x += 7) {
        const RGBA truth = scene(x, 0);
        if (truth.r * std::exp2(-4.0f) > HdrMerge::clipStart) continue;  // both clipped
        const RGBA got = floatAt(merged, x, H / 2);
        EXPECT_NEAR(got.r / truth.r, 1.0f, 1e-3) << x;
        EXPECT_NEAR(got.b / truth.b, 1.0f, 1e-3) << x;
    }
}

TEST(HdrMerge, ChannelsTheLongExposureKeptCountWhereAnotherClipped) {
    // Red clips in the canvas photo; its green and blue are well exposed and count, with the
    // weight of their noise, beside the frame 4 stops darker (a little off, within the ghost
    // tolerance); red is the darker frame's alone.
    const RGBA truth{2.0f, 0.4f, 0.5f, 1};
    const float off = 1.05f, gain = 16;
    const Image canvas = floatImage(W, H, [&](int, int) {
        return RGBA{1.0f, truth.g, truth.b, 1};
    });
    const Image darker = floatImage(W, H, [&](int, int) {
        return RGBA{truth.r / gain, off * truth.g / gain, off * truth.b / gain, 1};
    });
    const RGBA got = floatAt(stack({canvas, darker}, {100, 100}, hdr({0, -4})), 10, H / 2);
    const auto merged = [&](float value) {
        const auto variance = [](float v) {
            return HdrMerge::readNoise * HdrMerge::readNoise + HdrMerge::shotNoise * v;
        };
        const float wCanvas = 1 / variance(value);
        const float wDarker = 1 / (gain * gain * variance(off * value / gain));
        return (wCanvas * value + wDarker * off * value) / (wCanvas + wDarker);
    };
    EXPECT_NEAR(got.r, truth.r, 1e-4);
    EXPECT_NEAR(got.g, merged(truth.g), 1e-4);
    EXPECT_NEAR(got.b, merged(truth.b), 1e-4);
}

TEST(HdrMerge, WeightsFollowTheNoiseOfEachExposure) {
    // Three frames 2 EV apart with the noise the merge assumes: in the shadows the merge is as
    // good as the inverse-variance mean of the frames that saw them, far better than a plain
    // mean of the normalised values.
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    const float truth = 0.02f;
    const std::vector<double> evs{0, 2, -2};
    std::vector<Image> frames;
    for (double ev : evs) {
        const auto gain = float(std::exp2(ev));
        frames.push_back(floatImage(W, H, [&](int, int) {
            const float v = truth * gain;
            const float sigma =
                std::sqrt(HdrMerge::readNoise * HdrMerge::readNoise + HdrMerge::shotNoise * v);
            const float noisy = v + sigma * normal(random);
            return RGBA{noisy, noisy, noisy, 1};
        }));
    }
    StackSettings settings = hdr(evs);
    settings.referenceLayer = -1;  // no ghosts to look for: every value counts
    const Image merged = stack(frames, {100, 100, 100}, settings);
    double optimal = 0;  // the inverse of the optimal variance
    for (double ev : evs) {
        const double gain = std::exp2(-ev), v = truth / gain;
        optimal += 1 / (gain * gain *
                        (HdrMerge::readNoise * HdrMerge::readNoise + HdrMerge::shotNoise * v));
    }
    double squares = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) squares += std::pow(floatAt(merged, x, y).r - truth, 2);
    const double variance = squares / (W * H);
    EXPECT_LT(variance, 1.15 / optimal);
}

TEST(HdrMerge, GhostsFollowTheCanvasPhoto) {
    // A dark object passes through the frame 2 stops darker only, and a bright one only
    // through the canvas photo: the merge shows the canvas photo's, once.
    const auto withObject = [](float value) {
        return [value](int x, int y) {
            return x >= 20 && x < 40 && y >= 10 && y < 30 ? RGBA{value, value, value, 1}
                                                          : scene(x, y);
        };
    };
    const Image canvas = exposed(0, withObject(0.5f));
    const Image other = exposed(-2, withObject(0.001f));
    const Image merged = stack({canvas, other}, {100, 100}, hdr({0, -2}));
    EXPECT_NEAR(floatAt(merged, 30, 20).r, 0.5f, 0.5f * 0.01f);
    // Beside the objects both frames agree and both count.
    EXPECT_NEAR(floatAt(merged, 30, 5).r / scene(30, 5).r, 1.0f, 1e-3);
}

TEST(HdrMerge, OpacitiesScaleTheWeightsAndZeroHides) {
    const std::vector<Image> frames{exposed(0), exposed(-2), exposed(3, [](int, int) {
                                        return RGBA{0.9f, 0.1f, 0.5f, 1};  // another scene
                                    })};
    const StackSettings settings = hdr({0, -2, 3});
    const Image hidden = stack(frames, {100, 100, 0}, settings);
    const Image two = stack({frames[0], frames[1]}, {100, 100}, settings);
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(std::memcmp(hidden.row(y), two.row(y), std::size_t(W) * 16), 0) << y;
}

TEST(HdrMerge, ValuesThatAreNotNumbersCountAsNone) {
    // A float file may hold NaN or infinities: where one frame does, the merge is that of the
    // other frame alone (as if hidden there); where both do, 0.
    const auto broken = [](double ev, int from, int to) {
        return exposed(ev, [=](int x, int y) {
            if (x >= from && x < to)
                return x % 2 ? RGBA{NAN, 0.1f, 0.1f, 1} : RGBA{0.1f, -INFINITY, INFINITY, 1};
            return scene(x, y);
        });
    };
    const Image canvas = broken(0, 10, 30), darker = broken(-4, 20, 80);
    const StackSettings settings = hdr({0, -4});
    const Image merged = stack({canvas, darker}, {100, 100}, settings);
    const Image canvasAlone = stack({canvas, darker}, {100, 0}, settings);
    const Image darkerAlone = stack({canvas, darker}, {0, 100}, settings);
    for (int x = 0; x < W; ++x) {
        const RGBA got = floatAt(merged, x, H / 2);
        const RGBA want = x >= 20 && x < 30   ? RGBA{0, 0, 0, 1}
                          : x >= 10 && x < 30 ? floatAt(darkerAlone, x, H / 2)
                          : x >= 20 && x < 80 ? floatAt(canvasAlone, x, H / 2)
                                              : got;
        EXPECT_TRUE(std::isfinite(got.r) && std::isfinite(got.g) && std::isfinite(got.b)) << x;
        EXPECT_EQ(got.r, want.r) << x;
        EXPECT_EQ(got.g, want.g) << x;
        EXPECT_EQ(got.b, want.b) << x;
    }
}

TEST(HdrMerge, ScreenCurveRollsOffHighlightsAndKeepsTheRest) {
    std::vector<float> row{0.3f, 0.2f, 0.1f, 1, 0.8f,  0.4f,  0.2f,  1,
                           4.0f, 2.0f, 1.0f, 1, 64.0f, 32.0f, 16.0f, 1};
    HdrMerge::toneMapForScreen(row.data(), 4);
    EXPECT_EQ(row[0], 0.3f);  // below the shoulder: as it is
    float last = 0;
    for (int x = 1; x < 4; ++x) {
        const float* px = row.data() + 4 * x;
        EXPECT_GT(px[0], last);                  // brighter stays brighter
        EXPECT_LT(px[0], 1.0f);                  // never clipped
        EXPECT_NEAR(px[1] / px[0], 0.5f, 1e-6);  // hue kept
        last = px[0];
    }
}

// Every mode, on frames of different exposures, as it combines them today.
TEST(MatchExposure, OffCombinesExactlyAsWithoutExposures) {
    const std::vector<Image> frames{exposed(0), exposed(-1), exposed(0.5), exposed(2)};
    for (const StackModeInfo& info : stackModes) {
        if (info.value == StackMode::hdr) continue;
        SCOPED_TRACE(std::string(info.commandLineName));
        StackSettings plain;
        plain.mode = info.value;
        StackSettings withGains = plain;
        withGains.gains = {1, 2, 0.7, 0.25};
        withGains.referenceLayer = 0;
        const Image a = stack(frames, {100, 80, 70, 60}, plain);
        const Image b = stack(frames, {100, 80, 70, 60}, withGains);
        for (int y = 0; y < H; ++y)
            ASSERT_EQ(std::memcmp(a.row(y), b.row(y), std::size_t(W) * 16), 0) << y;
    }
}

TEST(MatchExposure, OnBringsEveryFrameToTheCanvasPhotosExposure) {
    // Four frames of drifting exposure, where none clips: each mode combines the scene as the
    // canvas photo records it.
    const std::vector<double> evs{0, -0.7, 0.4, -1.5};
    std::vector<Image> frames;
    for (double ev : evs)
        frames.push_back(exposed(ev, [](int x, int) {
            return RGBA{0.01f + 0.5f * float(x) / W, 0.2f, 0.1f, 1};
        }));
    for (StackMode mode : {StackMode::mean, StackMode::median, StackMode::clipped,
                           StackMode::lighten, StackMode::darken}) {
        SCOPED_TRACE(int(mode));
        StackSettings settings = hdr(evs);
        settings.mode = mode;
        settings.matchExposure = true;
        const Image matched = stack(frames, {100, 80, 70, 60}, settings);
        for (int x = 0; x < W; x += 11)
            EXPECT_NEAR(floatAt(matched, x, 3).r, 0.01f + 0.5f * float(x) / W, 1e-5) << x;
    }
}

TEST(HdrMerge, BandsMergeAsTheWholeStack) {
    const std::vector<Image> frames{exposed(0), exposed(-3), exposed(2)};
    const StackSettings settings = hdr({0, -3, 2}, 1);
    const Image whole = stack(frames, {100, 50, 100}, settings);
    StackPlan plan;
    plan.canvas = {double(W), double(H)};
    plan.weights = {100, 50, 100};
    plan.settings = settings;
    plan.bandRows = 7;
    renderStackBands(
        plan, [&](int k) { return frames[std::size_t(k)]; },
        [&](const Image& band, int first) {
            for (int j = 0; j < band.height(); ++j)
                ASSERT_EQ(std::memcmp(band.row(j), whole.row(first + j), std::size_t(W) * 16), 0);
        });
}

}  // namespace
