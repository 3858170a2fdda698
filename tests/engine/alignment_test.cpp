// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment: placements recovered from generated photos of known motion, photos that cannot
// be aligned, the one-resampling warp with its coverage, and the coverage-weighted blend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "align_scene.h"
#include "engine/align/alignment.h"
#include "engine/blend/blend.h"
#include "engine/image/fit.h"
#include "engine/image/source.h"
#include "engine_test_support.h"
#include "job/tessary_error.h"

namespace {

using namespace EngineTest;
using AlignScene::cornerError;

// Renders generated scenes through known placements, checks that alignment recovers them, then
// checks the warp and the blend that use them. A placement is a 3 x 3 matrix from canvas pixels to
// frame pixels, kept with the canvas size it belongs to. estimate finds one from two pictures,
// refine improves one against patches of the canvas, and scaledTo carries one to another size.
// fitAligned resamples a photo through a placement into a whole frame; movedRows does so in bands
// and addAligned straight into a blend's sums, and both are held to the result of fitAligned.
constexpr int W = 480, H = 320;

// dx and dy are in canvas pixels and are applied after rotating and scaling about the canvas
// centre. movingObject paints a square at a fixed place in the photo, which does not follow the
// motion.
struct Motion {
    const char* what;
    double dx, dy, degrees, scale;
    bool movingObject;
};

TEST(Alignment, RecoversKnownSimilarities) {
    const auto scene = AlignScene::blobs(W, H);
    const Image canvas = AlignScene::photo(scene, W, H, AlignScene::similarity(W, H, 0, 0, 0));
    for (const Motion& m : std::vector<Motion>{
             {"shift", 7.3, -4.6, 0, 1, false},
             {"shift and rotation", -12.6, 5.2, 1.2, 1, false},
             {"rotation and scale", 3.1, 9.4, -1.5, 1.01, false},
             {"a large shift", 31.7, -22.2, 0.4, 0.99, false},
             {"a moving object", -6.2, 3.3, 0.8, 1, true},
         }) {
        const auto truth = AlignScene::similarity(W, H, m.dx, m.dy, m.degrees, m.scale);
        // The square covers 70 x 70 of 480 x 320 pixels, about 3 percent, and has no counterpart
        // in the canvas; the estimate has to follow the rest.
        const Image frame = m.movingObject ? AlignScene::photo(scene, W, H, truth, {200, 120}, 70)
                                           : AlignScene::photo(scene, W, H, truth);
        const auto placement = Alignment::estimate(canvas, frame, AlignmentModel::similarity);
        ASSERT_TRUE(placement) << m.what;
        EXPECT_EQ(placement->canvas, (Size{W, H}));
        EXPECT_LT(cornerError(*placement, truth), 0.05) << m.what;
    }
}

TEST(Alignment, RecoversAPerspectiveWithTheHomographyModel) {
    const auto scene = AlignScene::blobs(W, H);
    const Image canvas = AlignScene::photo(scene, W, H, AlignScene::similarity(W, H, 0, 0, 0));
    auto truth = AlignScene::similarity(W, H, 4.2, -3.1, 0.6);
    // The bottom row makes the divisor 1 + 480 * 2e-5 = 1.0096 at the top right corner and 1 - 320
    // * 3e-5 = 0.9904 at the bottom left. That moves those corners by about 5 and 3 pixels, in a
    // way a similarity cannot follow.
    truth[6] = 2e-5, truth[7] = -3e-5;
    const auto placement = Alignment::estimate(canvas, AlignScene::photo(scene, W, H, truth),
                                               AlignmentModel::homography);
    ASSERT_TRUE(placement);
    EXPECT_LT(cornerError(*placement, truth), 0.1);
}

// One prepared canvas frame serves every photo, from several threads at once, and gives what
// measuring each photo against the frame itself gives.
TEST(Alignment, ACanvasReferenceMeasuresLikeTheCanvasFrame) {
    const auto scene = AlignScene::blobs(W, H);
    const Image canvas = AlignScene::photo(scene, W, H, AlignScene::similarity(W, H, 0, 0, 0));
    const std::vector<Image> frames = {
        AlignScene::photo(scene, W, H, AlignScene::similarity(W, H, 7.3, -4.6, 0)),
        AlignScene::photo(scene, W, H, AlignScene::similarity(W, H, -12.6, 5.2, 1.2)),
        AlignScene::photo(scene, W, H, AlignScene::similarity(W, H, 3.1, 9.4, -1.5, 1.01)),
        solid(W, H, 0.3f, 0.5f, 0.8f),
    };
    const Alignment::CanvasReference reference = Alignment::canvasReference(canvas);
    for (const AlignmentModel model : {AlignmentModel::similarity, AlignmentModel::homography}) {
        // Sized before the threads start, so each thread writes its own element and the vector
        // needs no lock.
        std::vector<std::optional<Alignment::Placement>> shared(frames.size());
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < frames.size(); ++k)
            threads.emplace_back(
                [&, k] { shared[k] = Alignment::estimate(reference, frames[k], model); });
        for (std::thread& thread : threads) thread.join();
        // Compared with ==, not within a tolerance: sharing the reference among threads must not
        // change the result.
        for (std::size_t k = 0; k < frames.size(); ++k)
            EXPECT_EQ(shared[k], Alignment::estimate(canvas, frames[k], model)) << k;
        EXPECT_FALSE(shared.back());
    }
    EXPECT_FALSE(
        Alignment::estimate(reference, solid(W / 2, H, 1, 1, 1), AlignmentModel::similarity));
    // A reference can be made from an empty image; the failure shows later, as an empty result
    // from estimate.
    EXPECT_FALSE(Alignment::estimate(Alignment::canvasReference({}), frames.front(),
                                     AlignmentModel::similarity));
}

TEST(Alignment, PhotosWithoutMatchingFeaturesAreNotAligned) {
    const auto scene = AlignScene::blobs(W, H);
    const Image canvas = AlignScene::photo(scene, W, H, AlignScene::similarity(W, H, 0, 0, 0));
    const Image other = AlignScene::photo(AlignScene::blobs(W, H, 260, 99), W, H,
                                          AlignScene::similarity(W, H, 0, 0, 0));
    for (const auto& [what, frame] : std::vector<std::pair<const char*, Image>>{
             {"plain colour", solid(W, H, 0.3f, 0.5f, 0.8f)},
             {"another scene", other},
         }) {
        EXPECT_FALSE(Alignment::estimate(canvas, frame, AlignmentModel::similarity)) << what;
        EXPECT_FALSE(Alignment::estimate(frame, canvas, AlignmentModel::homography)) << what;
    }
    EXPECT_FALSE(Alignment::estimate(canvas, solid(W / 2, H, 1, 1, 1), AlignmentModel::similarity));
}

// Full-resolution refinement: an estimate measured on a canvas five times smaller, scaled up
// with a small error of its own, is brought back to the truth at full size.
TEST(Alignment, RefinementRecoversSubpixelPlacementsAtFullSize) {
    constexpr int FW = 960, FH = 640;
    const auto scene = AlignScene::blobs(FW, FH, 1000, 11);
    const Image canvas = AlignScene::photo(scene, FW, FH, AlignScene::similarity(FW, FH, 0, 0, 0));
    const Alignment::ReferencePatches patches = Alignment::referencePatches(canvas);
    EXPECT_EQ(patches.canvas, (Size{FW, FH}));
    for (const Motion& m : std::vector<Motion>{
             {"a sub-pixel shift", 0.37, -0.21, 0, 1, false},
             {"shift, rotation and scale", 23.6, -14.2, 1.3, 1.008, false},
             {"a moving object", -31.1, 8.7, -0.9, 0.993, true},
         }) {
        const auto truth = AlignScene::similarity(FW, FH, m.dx, m.dy, m.degrees, m.scale);
        const Image frame = m.movingObject
                                ? AlignScene::photo(scene, FW, FH, truth, {320, 200}, 170)
                                : AlignScene::photo(scene, FW, FH, truth);
        // Off by 0.6 pixels and 0.02 degrees at full size.
        const Alignment::Placement rough{
            AlignScene::similarity(FW, FH, m.dx + 0.45, m.dy - 0.4, m.degrees + 0.02, m.scale),
            {FW, FH}};
        // The rough placement goes in on a 300 x 200 canvas, smaller by 3.2 on both sides; the
        // result must come back on the canvas of the patches, 960 x 640.
        const auto refined = Alignment::refine(patches, frame, rough.scaledTo({300, 200}),
                                               AlignmentModel::similarity);
        ASSERT_TRUE(refined) << m.what;
        EXPECT_EQ(refined->canvas, (Size{FW, FH}));
        EXPECT_LT(cornerError(*refined, truth), 0.03) << m.what;
        // This time the start is already at full size, and the homography, with eight degrees of
        // freedom instead of four, is given a wider limit.
        const auto perspective =
            Alignment::refine(patches, frame, rough, AlignmentModel::homography);
        ASSERT_TRUE(perspective) << m.what;
        EXPECT_LT(cornerError(*perspective, truth), 0.06) << m.what;
    }
    // A plain photo, or another scene, gives nothing to refine: the caller keeps its estimate.
    const Alignment::Placement identity{AlignScene::similarity(FW, FH, 0, 0, 0), {FW, FH}};
    EXPECT_FALSE(Alignment::refine(patches, solid(FW, FH, 0.3f, 0.5f, 0.8f), identity,
                                   AlignmentModel::similarity));
    // Here the canvas is the flat side: without texture in the patches, even a detailed photo
    // cannot be refined.
    EXPECT_FALSE(Alignment::refine(Alignment::referencePatches(solid(FW, FH, 0.3f, 0.5f, 0.8f)),
                                   canvas, identity, AlignmentModel::similarity));
    const Image other = AlignScene::photo(AlignScene::blobs(FW, FH, 1000, 99), FW, FH,
                                          AlignScene::similarity(FW, FH, 0, 0, 0));
    EXPECT_FALSE(Alignment::refine(patches, other, identity, AlignmentModel::similarity));
}

TEST(Alignment, PlacementsScaleWithTheCanvas) {
    const Alignment::Placement small{AlignScene::similarity(100, 50, 2, -1, 1.0), {100, 50}};
    // Scaling by 4 multiplies the shift and leaves the rotation as it is, so the point (4x, 4y)
    // must land at four times the position where (x, y) landed.
    const Alignment::Placement large = small.scaledTo({400, 200});
    for (const auto [x, y] : {std::array<double, 2>{0, 0}, {100, 50}, {37.5, 12.25}}) {
        const auto a = small.apply(x, y), b = large.apply(4 * x, 4 * y);
        EXPECT_NEAR(b[0], 4 * a[0], 1e-9);
        EXPECT_NEAR(b[1], 4 * a[1], 1e-9);
    }
    EXPECT_EQ(large.scaledTo({100, 50}).canvas, small.canvas);
}

TEST(AlignedFit, IdentityKeepsTheFrameAndShiftsLeaveUncoveredPixelsEmpty) {
    // Red encodes the column and green the row, so a warped pixel tells which frame pixel it came
    // from; red 0.25, for example, means column 25.
    const Image frame = floatImage(40, 30, [](int x, int y) {
        return RGBA{0.01f * x, 0.02f * y, 0.5f, 1};
    });
    const Image same = Alignment::fitAligned(frame, {40, 30}, {}, "A");
    const Image shifted =
        Alignment::fitAligned(frame, {40, 30}, {{1, 0, 10, 0, 1, -5, 0, 0, 1}, {40, 30}}, "A");
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            EXPECT_NEAR(floatAt(same, x, y).r, 0.01f * x, 1e-5);
            EXPECT_NEAR(floatAt(same, x, y).a, 1, 1e-6);
            // Canvas pixel (x, y) shows frame pixel (x + 10, y - 5).
            const RGBA p = floatAt(shifted, x, y);
            // Columns 30 to 39 and rows 0 to 4 have no frame pixel behind them. They must be
            // exactly zero, not a repeated edge colour, so that a blend can leave them out.
            if (x + 10 >= 40 || y - 5 < 0) {
                EXPECT_EQ(p.a, 0) << x << "," << y;
                EXPECT_EQ(p.r, 0) << x << "," << y;
            } else {
                EXPECT_NEAR(p.a, 1, 1e-5);
                EXPECT_NEAR(p.r, 0.01f * (x + 10), 1e-4);
                EXPECT_NEAR(p.g, 0.02f * (y - 5), 1e-4);
            }
        }
    EXPECT_THROW(Alignment::fitAligned(Image(), {40, 30}, {}, "A"), TessaryError);
}

TEST(AlignedFit, EveryPixelShowsTheSourceWhereThePlacementMapsIt) {
    // A smooth pattern, which the Lanczos kernel reproduces between pixel centres; the pixel
    // centre (x + 0.5, y + 0.5) of the frame carries pattern(x + 0.5, y + 0.5).
    const auto pattern = [](double u, double v) {
        // Values stay between 0.1 and 0.9, and one wave spans about 44 pixels across and 57 down,
        // slow enough for the kernel to follow within 2e-3.
        return 0.5 + 0.2 * std::sin(u / 7) + 0.2 * std::cos(v / 9);
    };
    constexpr int w = 160, h = 120;
    const Image frame = floatImage(w, h, [&](int x, int y) {
        const float value = float(pattern(x + 0.5, y + 0.5));
        return RGBA{value, 1 - value, 0.25f, 1};
    });
    const double t = 0.03;  // radians
    const struct {
        const char* what;
        std::array<double, 9> matrix;
    } cases[] = {
        {"shift by fractions", {1, 0, 3.3, 0, 1, -2.7, 0, 0, 1}},
        {"rotation and scale",
         {0.99 * std::cos(t), -std::sin(t), 4.1, std::sin(t), std::cos(t), -3.6, 0, 0, 1}},
        {"perspective", {1, 0.01, 2.2, -0.005, 1.01, 1.4, 2e-5, -1e-5, 1}},
    };
    for (const auto& c : cases) {
        const Alignment::Placement placement{c.matrix, {w, h}};
        const Image moved = Alignment::fitAligned(frame, {w, h}, placement, "A");
        int checked = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto [u, v] = placement.apply(x + 0.5, y + 0.5);
                // Close to the frame's edge the kernel reaches past the picture, so the pattern is
                // not expected there.
                if (u < 4 || v < 4 || u > w - 4 || v > h - 4) continue;
                const RGBA p = floatAt(moved, x, y);
                ASSERT_NEAR(p.r, pattern(u, v), 2e-3) << c.what << " at " << x << "," << y;
                ASSERT_NEAR(p.g, 1 - pattern(u, v), 2e-3) << c.what << " at " << x << "," << y;
                ASSERT_NEAR(p.a, 1, 1e-5) << c.what << " at " << x << "," << y;
                ++checked;
            }
        // Keeps the loop from passing by skipping: more than 9600 of the 19200 pixels must have
        // been compared.
        EXPECT_GT(checked, w * h / 2) << c.what;
    }
}

TEST(AlignedFit, MovedRowsBandByBandAreTheMovedFrame) {
    constexpr int w = 120, h = 90;
    const auto pattern = [](int x, int y) {
        return RGBA{0.5f + 0.4f * std::sin(x * 0.3f + y * 0.1f), 0.002f * y, 0.3f, 1};
    };
    // Moves photo onto the canvas both ways, in bands of bandRows.
    const auto compare = [&](const Image& photo, const Alignment::Placement& placement,
                             int bandRows) {
        // The photo's own rows, as a stack reads them from its file; every row read counts.
        int rowsRead = 0;
        const std::size_t rowBytes = 16 * std::size_t(photo.width());
        const Composite::RowSource photoRows = [&](Bitmap& rows, int y0, int y1) {
            if (rows.height() < y1 - y0) throw TessaryError("Cannot finish the composite.");
            rowsRead += y1 - y0;
            for (int y = y0; y < y1; ++y) std::memcpy(rows.row(y - y0), photo.row(y), rowBytes);
        };
        const Image frame = Alignment::fitAligned(photo, {w, h}, placement, "A");
        const Composite::RowSource moved =
            Alignment::movedRows(photoRows, photo.size(), {w, h}, placement, "A");
        const auto walk = [&](int rows) {
            auto band = Bitmap::tryCreate(w, rows, PixelFormat::rgbaFloat, linearSRGB());
            ASSERT_TRUE(band);
            for (int y0 = 0; y0 < h; y0 += rows) {
                const int y1 = std::min(h, y0 + rows);
                moved(*band, y0, y1);
                for (int y = y0; y < y1; ++y)
                    ASSERT_EQ(std::memcmp(band->row(y - y0), frame.row(y), 16 * std::size_t(w)), 0)
                        << "row " << y;
            }
        };
        walk(bandRows);
        // The rows a band reaches again are kept: each is read about once.
        EXPECT_LE(rowsRead, photo.height() + 16);
        // Read again from the top in larger bands, as a merge's second pass reads them.
        walk(2 * bandRows + 20);
    };
    const Image photo = floatImage(w, h, pattern);
    const double t = 0.05, pi = 3.14159265358979;
    const struct {
        const char* what;
        std::array<double, 9> matrix;
    } cases[] = {
        {"shift", {1, 0, 2.5, 0, 1, -3.25, 0, 0, 1}},
        {"rotation", {std::cos(t), -std::sin(t), 3, std::sin(t), std::cos(t), -2, 0, 0, 1}},
        {"perspective", {1, 0.01, 2.2, -0.005, 1.01, 1.4, 2e-4, -1e-4, 1}},
        {"upside down", {std::cos(pi), -std::sin(pi), w, std::sin(pi), std::cos(pi), h, 0, 0, 1}},
        {"mostly off the photo", {1, 0, 0, 0, 1, 70, 0, 0, 1}},
    };
    for (const auto& c : cases)
        for (const int bandRows : {1, 7, 32}) {
            SCOPED_TRACE(std::string(c.what) + ", bands of " + std::to_string(bandRows));
            compare(photo, {c.matrix, {w, h}}, bandRows);
        }
    // A larger photo, reduced as it is cover-scaled: the wider kernel reaches further rows.
    const Image large = floatImage(180, 150, pattern);
    for (const int bandRows : {3, 16}) {
        SCOPED_TRACE("reduced, bands of " + std::to_string(bandRows));
        compare(large, {cases[1].matrix, {w, h}}, bandRows);
    }
}

TEST(AlignedFit, ComposesWithTheCoverScaling) {
    // A photo twice the canvas and twice as wide as tall: identity places it like fit does.
    const Image photo = floatImage(240, 100, [](int x, int y) {
        return RGBA{0.002f * x, 0.004f * y, 0.2f, 1};
    });
    const Image fitted = fit(photo, {60, 50}, "A");
    // The cover scale is max(60 / 240, 50 / 100) = 0.5, set by the height; a placement acts in
    // canvas pixels on top of it.
    const Image aligned = Alignment::fitAligned(photo, {60, 50}, {}, "A");
    for (int y = 4; y < 46; ++y)
        for (int x = 4; x < 56; ++x) {
            EXPECT_NEAR(floatAt(aligned, x, y).r, floatAt(fitted, x, y).r, 2e-4);
            EXPECT_NEAR(floatAt(aligned, x, y).g, floatAt(fitted, x, y).g, 2e-4);
        }
    // Moved by 5 canvas pixels: 10 photo pixels, one resampling from the photo itself.
    const Image moved =
        Alignment::fitAligned(photo, {60, 50}, {{1, 0, 5, 0, 1, 0, 0, 0, 1}, {60, 50}}, "A");
    // Canvas column 20 now shows what fit puts in column 25. The shift changes red by 0.002 * 10 =
    // 0.02, a hundred times the tolerance.
    EXPECT_NEAR(floatAt(moved, 20, 25).r, floatAt(fitted, 25, 25).r, 2e-4);
}

TEST(CoveredBlend, UncoveredPixelsAreLeftOutOfTheMean) {
    const Image full = solid(8, 8, 0.2f, 0.2f, 0.2f);
    // Covers all but the top-left 3 x 3 corner.
    const Image partial = floatImage(8, 8, [](int x, int y) {
        return x < 3 && y < 3 ? RGBA{0, 0, 0, 0} : RGBA{0.8f, 0.8f, 0.8f, 1};
    });
    const Image composite = renderCovered(
        {8, 8}, {100, 50}, [&](int position) { return position == 0 ? full : partial; });
    // Here full alone counts: 100 * 0.2 / 100 = 0.2. Dividing by the whole weight of 150 would
    // give 0.133.
    EXPECT_NEAR(floatAt(composite, 1, 1).r, 0.2f, 1e-6);  // neither darker nor lighter
    EXPECT_NEAR(floatAt(composite, 6, 6).r, (100 * 0.2f + 50 * 0.8f) / 150, 1e-6);
    EXPECT_EQ(floatAt(composite, 1, 1).a, 1);
    // Where no layer covers the pixel, the composite is opaque black.
    const Image alone = renderCovered({8, 8}, {0, 50}, [&](int) { return partial; });
    EXPECT_EQ(floatAt(alone, 0, 0).r, 0);
    EXPECT_EQ(floatAt(alone, 0, 0).a, 1);
    EXPECT_NEAR(floatAt(alone, 7, 7).r, 0.8f, 1e-6);
    // Weights that sum to 0 leave no mean to take, which is an error even though full covers every
    // pixel.
    EXPECT_THROW(renderCovered({8, 8}, {0, 0}, [&](int) { return full; }), TessaryError);
}

TEST(CoveredBlend, MovingAPhotoStraightIntoTheBlendGivesTheFramesResult) {
    const Image photo = floatImage(90, 60, [](int x, int y) {
        return RGBA{0.01f * x, 0.015f * y, 0.3f + 0.002f * float(x * y % 50), 1};
    });
    // The photo is twice the canvas each way, so both paths have to combine cover scaling with the
    // rotation, scale and shift given here.
    const Alignment::Placement placement{AlignScene::similarity(45, 30, 3.4, -2.2, 2.0, 1.02),
                                         {45, 30}};
    const Image canvas = solid(45, 30, 0.6f, 0.2f, 0.1f);
    const std::vector<double> weights{100, 60};
    const Image viaFrames = renderCovered({45, 30}, weights, [&](int position) {
        return position == 0 ? canvas : Alignment::fitAligned(photo, {45, 30}, placement, "B");
    });
    // The image callback returns canvas for either position, so if the drawer of position 1 were
    // ignored, the photo would be missing from the result and the comparison would fail.
    const Image drawn = renderCovered(
        {45, 30}, weights, [&](int) { return canvas; },
        [&](int position) -> CoveredDrawer {
            // An empty drawer sends this position back to the image callback.
            if (position == 0) return {};
            // The drawer adds the weighted photo to the running sums, with no moved frame in
            // between. It reaches photo and placement by reference, and both outlive the call to
            // renderCovered.
            return [&](Bitmap& sums, float weight) {
                Alignment::addAligned(photo, placement, weight, sums, "B");
            };
        });
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 45; ++x) {
            EXPECT_NEAR(floatAt(drawn, x, y).r, floatAt(viaFrames, x, y).r, 1e-6) << x << "," << y;
            EXPECT_NEAR(floatAt(drawn, x, y).b, floatAt(viaFrames, x, y).b, 1e-6) << x << "," << y;
        }
}

// The scene through truth, exposed by stops (linear light times 2^stops, clipped at 1 as a
// camera clips).
Image exposed(const std::vector<AlignScene::Blob>& scene, int w, int h,
              const std::array<double, 9>& truth, double stops) {
    const Image plain = AlignScene::photo(scene, w, h, truth);
    const float gain = float(std::exp2(stops));
    return floatImage(w, h, [&](int x, int y) {
        const RGBA p = floatAt(plain, x, y);
        return RGBA{std::min(1.0f, p.r * gain), std::min(1.0f, p.g * gain),
                    std::min(1.0f, p.b * gain), 1};
    });
}

TEST(Alignment, PlacesFocusBreathingAndBracketedExposures) {
    constexpr int FW = 960, FH = 640;
    const auto scene = AlignScene::blobs(FW, FH, 1000, 11);
    // The middle exposure of a bracket clips little; its brightest blobs reach 0.35.
    constexpr double middle = -1.5;
    const Image canvas = exposed(scene, FW, FH, AlignScene::similarity(FW, FH, 0, 0, 0), middle);
    const Alignment::ReferencePatches patches = Alignment::referencePatches(canvas);
    struct Case {
        const char* what;
        double scale, stops;
    };
    for (const Case& c : std::vector<Case>{
             {"a focus step of 0.5 %", 1.005, 0},
             {"a focus step of 2 %", 1.02, 0},
             {"two stops brighter", 1, 2},
             {"two stops darker and a focus step of 1 %", 0.99, -2},
             {"three stops darker", 1.004, -3},
         }) {
        const auto truth = AlignScene::similarity(FW, FH, 6.3, -4.1, 0.3, c.scale);
        const Image frame = exposed(scene, FW, FH, truth, middle + c.stops);
        const auto placement = Alignment::estimate(canvas, frame, AlignmentModel::similarity);
        ASSERT_TRUE(placement) << c.what;
        EXPECT_LT(cornerError(*placement, truth), 0.3) << c.what;
        const auto refined =
            Alignment::refine(patches, frame, *placement, AlignmentModel::similarity);
        ASSERT_TRUE(refined) << c.what;
        EXPECT_LT(cornerError(*refined, truth), 0.05) << c.what;
    }
}

}  // namespace
