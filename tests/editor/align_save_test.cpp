// SPDX-License-Identifier: GPL-3.0-or-later
// Aligned saves: photos of one generated scene, shifted and turned, are lined up before they
// are blended; a photo that cannot be aligned stays as it is and the save goes on; the save
// measures nothing when it is handed the preview's placements.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <vips/vips8>

#include "align_fixtures.h"
#include "editor/full_resolution.h"
#include "editor/save_job.h"
#include "editor_fixtures.h"
#include "engine/align_scene.h"
#include "engine/image/draw.h"
#include "engine/image/fit.h"
#include "engine/image/source.h"
#include "engine/stack/hdr_merge.h"
#include "engine/stack/stack.h"

namespace {

using AlignTest::H;
using AlignTest::SceneJob;
using AlignTest::W;

float red(const Composite::Image& image, int x, int y) {
    return reinterpret_cast<const float*>(image.row(y))[4 * x];
}

// The root-mean-square difference in red over the picture, away from its borders.
double difference(const Composite::Image& a, const Composite::Image& b) {
    double sum = 0;
    int n = 0;
    for (int y = 40; y < H - 40; ++y)
        for (int x = 40; x < W - 40; ++x, ++n) sum += std::pow(red(a, x, y) - red(b, x, y), 2);
    return std::sqrt(sum / n);
}

TEST(AlignedSave, LinesThePhotosUpAndKeepsUncoveredCornersTheCanvasPhotos) {
    SceneJob job;
    SaveSnapshot snapshot = job.snapshot({"canvas", "moved"});
    runSaveJob(snapshot, job.engine, {});
    const Composite::Image unaligned = job.composite;
    std::vector<std::string> statuses;
    snapshot.plan.align = AlignmentModel::similarity;
    runSaveJob(snapshot, job.engine, [&](const std::string& s) { statuses.push_back(s); });
    const Composite::Image& canvas = job.photos.at("canvas");
    // Both photos show one scene: once aligned, their mean is that scene.
    EXPECT_GT(difference(unaligned, canvas), 0.03);
    EXPECT_LT(difference(job.composite, canvas), 0.004);
    // The moved photo does not cover the canvas's top-right corner: the canvas photo alone
    // shows there, neither darkened by a missing layer nor brightened.
    EXPECT_NEAR(red(job.composite, W - 2, 1), red(canvas, W - 2, 1), 1e-5);
    EXPECT_EQ(statuses.front(), "Aligning moved\u2026");
}

// The composite a save kept, as linear floats whatever layout its mode hands the encoder.
Composite::Image linear(const Composite::Image& composite) {
    return Composite::converted(composite, Composite::PixelFormat::rgbaFloat,
                                Composite::linearSRGB());
}

// What a mode makes of equally weighted values: the scene's value c in the covered photos and
// the plain photo's 0.4 (which cannot be aligned, so stays as it is).
float combined(StackMode mode, std::vector<float> values) {
    std::sort(values.begin(), values.end());
    const float mean = std::accumulate(values.begin(), values.end(), 0.0f) / float(values.size());
    switch (mode) {
        case StackMode::mean:
            return mean;
        case StackMode::median:
        case StackMode::clipped:  // two equal values of three outweigh the third
            return values.size() == 3 ? values[1] : mean;
        case StackMode::lighten:
            return values.back();
        case StackMode::darken:
            return values.front();
        case StackMode::focus:
        case StackMode::fuse:
            break;            // not a function of the values alone
        case StackMode::hdr:  // exposures and ghosts: tests/engine/hdr_merge_test.cpp
            break;
    }
    return 0;
}

// The root-mean-square difference in red from a mode's combination of the scene (the canvas
// photo, twice: the moved photo aligned shows it too) and the plain photo, away from the borders.
double differenceFromAligned(const Composite::Image& composite, const Composite::Image& canvas,
                             StackMode mode) {
    double sum = 0;
    int n = 0;
    for (int y = 40; y < H - 40; ++y)
        for (int x = 40; x < W - 40; ++x, ++n) {
            const float c = red(canvas, x, y);
            sum += std::pow(red(composite, x, y) - combined(mode, {c, c, 0.4f}), 2);
        }
    return std::sqrt(sum / n);
}

TEST(AlignedSave, EveryModeCombinesTheAlignedPhotosOverThePixelsTheyCover) {
    struct Case {
        StackMode mode;
        WhiteEdgeFill fill;  // the fill runs on the fitted frame, before it moves
    };
    const Case cases[] = {
        {StackMode::mean, WhiteEdgeFill::off},      {StackMode::median, WhiteEdgeFill::off},
        {StackMode::median, WhiteEdgeFill::nearby}, {StackMode::clipped, WhiteEdgeFill::off},
        {StackMode::lighten, WhiteEdgeFill::off},   {StackMode::lighten, WhiteEdgeFill::nearby},
        {StackMode::darken, WhiteEdgeFill::off},
    };
    SceneJob job;
    const Composite::Image& canvas = job.photos.at("canvas");
    // Measured once: every case reuses the placements, as a save reuses the preview's.
    SaveSnapshot measuring = job.snapshot({"canvas", "moved", "plain"});
    measuring.plan.align = AlignmentModel::similarity;
    const std::optional<JobAlignment> alignment = saveAlignment(measuring, job.engine, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(StackModes::info(c.mode).commandLineName) +
                     (c.fill == WhiteEdgeFill::off ? "" : ", filled"));
        SaveSnapshot snapshot = job.snapshot({"canvas", "moved", "plain"});
        snapshot.plan.stack.mode = c.mode;
        snapshot.plan.fill = c.fill;
        runSaveJob(snapshot, job.engine, {});
        const Composite::Image unaligned = linear(job.composite);
        snapshot.plan.align = AlignmentModel::similarity;
        snapshot.plan.alignment = alignment;
        runSaveJob(snapshot, job.engine, {});
        const Composite::Image aligned = linear(job.composite);
        EXPECT_GT(differenceFromAligned(unaligned, canvas, c.mode), 0.03);
        EXPECT_LT(differenceFromAligned(aligned, canvas, c.mode), 0.002);
        // The moved photo does not cover the top-right corner: the other two alone make it,
        // with no black from the missing layer.
        const float corner = red(canvas, W - 2, 1);
        EXPECT_NEAR(red(aligned, W - 2, 1), combined(c.mode, {corner, 0.4f}), 2e-4);
    }
}

TEST(AlignedSave, WithoutAlignmentEveryModeStacksTheFittedPhotos) {
    SceneJob job;
    const std::vector<std::string> names{"canvas", "moved", "plain"};
    for (const StackMode mode : {StackMode::median, StackMode::clipped, StackMode::lighten,
                                 StackMode::darken, StackMode::focus, StackMode::fuse}) {
        SCOPED_TRACE(std::string(StackModes::info(mode).commandLineName));
        SaveSnapshot snapshot = job.snapshot(names);
        snapshot.plan.stack.mode = mode;
        runSaveJob(snapshot, job.engine, {});
        const Composite::Image stacked =
            Composite::renderStack({W, H}, snapshot.plan.layerWeights, snapshot.plan.stack,
                                   [&](int k) { return job.photos.at(names[std::size_t(k)]); });
        const Composite::Image expected =
            Composite::converted(stacked, Composite::PixelFormat::rgbx16, Composite::displayP3());
        ASSERT_EQ(job.composite.format(), expected.format());
        int differing = 0;
        for (int y = 0; y < H; ++y)
            differing +=
                std::memcmp(job.composite.row(y), expected.row(y), 8 * std::size_t(W)) != 0;
        EXPECT_EQ(differing, 0);
    }
}

TEST(AlignedSave, PhotosReadByRowsMoveBandByBandAsTheirFramesWould) {
    SceneJob job;
    // The photos read band by band, as striped TIFFs are: the aligned ones at their own size,
    // moved by the rows their bands reach, the others at the canvas.
    std::atomic<int> rowReads{0};
    job.engine.photoRows = [&](const InputPhoto& photo, Composite::Size size) {
        const Composite::Image frame = Composite::fit(job.photos.at(photo.name), size, photo.name);
        return Composite::RowSource([&rowReads, frame](Composite::Bitmap& rows, int y0, int y1) {
            ++rowReads;
            for (int y = y0; y < y1; ++y)
                std::memcpy(rows.row(y - y0), frame.row(y), 16 * std::size_t(frame.width()));
        });
    };
    SaveSnapshot snapshot = job.snapshot({"canvas", "moved", "plain"});
    snapshot.plan.align = AlignmentModel::similarity;
    snapshot.plan.alignment = saveAlignment(snapshot, job.engine, {});
    EditorEngine throughFrames = job.engine;
    throughFrames.movedRows = nullptr;  // the moved photo's frame goes through the stored frames
    for (const StackMode mode : {StackMode::median, StackMode::lighten, StackMode::clipped}) {
        SCOPED_TRACE(std::string(StackModes::info(mode).commandLineName));
        snapshot.plan.stack.mode = mode;
        rowReads = 0;
        runSaveJob(snapshot, job.engine, {});
        EXPECT_GT(rowReads, 0);
        const Composite::Image byRows = job.composite;
        runSaveJob(snapshot, throughFrames, {});
        ASSERT_EQ(byRows.format(), job.composite.format());
        int differing = 0;
        for (int y = 0; y < H; ++y)
            differing +=
                std::memcmp(byRows.row(y), job.composite.row(y), byRows.bytesPerRow()) != 0;
        EXPECT_EQ(differing, 0);
    }
}

TEST(AlignedSave, TheStackFillsWhiteEdgesBeforeThePhotoMoves) {
    SceneJob job;
    // The moved photo with a white margin down its left side, which the fill replaces.
    const Composite::Image moved = job.photos.at("moved");
    job.photos["framed"] = EngineTest::floatImage(W, H, [&](int x, int y) {
        if (x < 12) return EngineTest::RGBA{1, 1, 1, 1};
        const float* p = reinterpret_cast<const float*>(moved.row(y)) + 4 * x;
        return EngineTest::RGBA{p[0], p[1], p[2], 1};
    });
    SaveSnapshot snapshot = job.snapshot({"canvas", "framed"});
    snapshot.plan.align = AlignmentModel::similarity;
    snapshot.plan.alignment = saveAlignment(snapshot, job.engine, {});
    ASSERT_TRUE(snapshot.plan.alignment && snapshot.plan.alignment->placementOf(1));
    const auto saved = [&](StackMode mode, WhiteEdgeFill fill) {
        snapshot.plan.stack.mode = mode;
        snapshot.plan.fill = fill;
        runSaveJob(snapshot, job.engine, {});
        return linear(job.composite);
    };
    // The median of two layers is their mean: the mean's aligned save, which fills the
    // fitted frame and then moves it, is the oracle.
    const Composite::Image mean = saved(StackMode::mean, WhiteEdgeFill::nearby);
    const Composite::Image median = saved(StackMode::median, WhiteEdgeFill::nearby);
    const Composite::Image unfilled = saved(StackMode::median, WhiteEdgeFill::off);
    float largest = 0, filled = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            largest = std::max(largest, std::fabs(red(median, x, y) - red(mean, x, y)));
            filled = std::max(filled, std::fabs(red(median, x, y) - red(unfilled, x, y)));
        }
    EXPECT_LT(largest, 2e-4);
    EXPECT_GT(filled, 0.1);  // the white margin is gone
}

// The composite's XMP packet as the TIFF written by the standard save holds it, or "".
std::string savedXmp(SceneJob& job, SaveSnapshot snapshot) {
    const EditorTest::TemporaryFolder folder;
    snapshot.url = folder.path / "aligned.tif";
    EditorEngine engine = job.engine;
    engine.save = Composite::saveWith;
    runSaveJob(snapshot, engine, {});
    vips::VImage saved = vips::VImage::new_from_file(snapshot.url.c_str());
    if (saved.get_typeof("xmp-data") == 0) return "";
    std::size_t size = 0;
    const void* xmp = saved.get_blob("xmp-data", &size);
    return std::string(static_cast<const char*>(xmp), size);
}

TEST(AlignedSave, TheCompositeRecordsItsAlignmentOnlyWhenAPhotoWasMoved) {
    struct Case {
        std::vector<std::string> photos;
        std::optional<AlignmentModel> align;
        StackMode mode;
        bool recorded;
    };
    const Case cases[] = {
        {{"canvas", "moved"}, AlignmentModel::similarity, StackMode::mean, true},
        {{"canvas", "moved", "plain"}, AlignmentModel::similarity, StackMode::median, true},
        {{"canvas", "moved"}, std::nullopt, StackMode::median, false},
        // The plain photo cannot be aligned: nothing was lined up.
        {{"canvas", "plain"}, AlignmentModel::similarity, StackMode::mean, false},
    };
    SceneJob job;
    for (const Case& c : cases) {
        SaveSnapshot snapshot = job.snapshot(c.photos);
        snapshot.plan.align = c.align;
        snapshot.plan.stack.mode = c.mode;
        const std::string packet = savedXmp(job, snapshot);
        SCOPED_TRACE(packet);
        EXPECT_EQ(packet.find("tessary:Aligned=\"True\"") != std::string::npos, c.recorded);
        EXPECT_EQ(packet.find("tessary:AlignmentModel=\"similarity\"") != std::string::npos,
                  c.recorded);
        // Only the moved photo is counted: the canvas photo stays where it is.
        EXPECT_EQ(packet.find("tessary:AlignedPhotos=\"1\"") != std::string::npos, c.recorded);
        EXPECT_EQ(packet.find("tessary:StackMode=\"median\"") != std::string::npos,
                  c.mode == StackMode::median);
    }
}

TEST(AlignedSave, APhotoThatCannotBeAlignedIsBlendedAsItIs) {
    SceneJob job;
    SaveSnapshot snapshot = job.snapshot({"canvas", "moved", "plain"});
    snapshot.plan.align = AlignmentModel::similarity;
    const std::optional<JobAlignment> alignment = saveAlignment(snapshot, job.engine, {});
    ASSERT_TRUE(alignment);
    EXPECT_EQ(alignment->canvasPhoto, 0);
    EXPECT_TRUE(alignment->notAligned(2));
    EXPECT_FALSE(alignment->notAligned(0));
    ASSERT_TRUE(alignment->placementOf(1));
    EXPECT_LT(AlignScene::cornerError(*alignment->placementOf(1), job.truth), 0.05);
    EXPECT_NO_THROW(runSaveJob(snapshot, job.engine, {}));
    EXPECT_NEAR(red(job.composite, W / 2, H / 2),
                (2 * red(job.photos.at("canvas"), W / 2, H / 2) + 0.4f) / 3, 0.01);
}

TEST(AlignedSave, ReusesTheGivenPlacementsAndMeasuresOnlyForAnotherCanvasPhoto) {
    SceneJob job;
    SaveSnapshot snapshot = job.snapshot({"canvas", "moved"});
    snapshot.plan.align = AlignmentModel::similarity;
    // Placements measured on a smaller canvas, as the preview's are: the save scales them.
    JobAlignment given;
    given.placements[1] = Alignment::Placement{{1, 0, 10, 0, 1, 0, 0, 0, 1}, {W / 2, H / 2}};
    snapshot.plan.alignment = given;
    runSaveJob(snapshot, job.engine, {});
    EXPECT_EQ(job.estimates, 0);
    EXPECT_EQ(job.thumbnails, 0);
    // Shifted by 20 canvas pixels: canvas pixel x shows the moved photo's pixel x + 20.
    const float expected =
        (red(job.photos.at("canvas"), 100, 100) + red(job.photos.at("moved"), 120, 100)) / 2;
    EXPECT_NEAR(red(job.composite, 100, 100), expected, 1e-4);

    // Another canvas photo (the second photo as reference) needs new placements.
    snapshot.plan.reference = 1;
    snapshot.plan.canvasPhoto = 1;
    runSaveJob(snapshot, job.engine, {});
    EXPECT_EQ(job.estimates, 1);
    // Without alignment, nothing is measured or moved.
    snapshot.plan.align.reset();
    runSaveJob(snapshot, job.engine, {});
    EXPECT_EQ(job.estimates, 1);
}

TEST(AlignedSave, RefinesEachPlacementOnceAndKeepsItForLaterSaves) {
    // The stack refines as the mean does, on the frame the placement moves.
    const std::pair<StackMode, WhiteEdgeFill> cases[] = {
        {StackMode::mean, WhiteEdgeFill::off},
        {StackMode::median, WhiteEdgeFill::off},
        {StackMode::median, WhiteEdgeFill::nearby},
    };
    for (const auto& [mode, fill] : cases) {
        SCOPED_TRACE(std::string(StackModes::info(mode).commandLineName) +
                     (fill == WhiteEdgeFill::off ? "" : ", filled"));
        SceneJob job;
        std::atomic<int> refinements{0};
        const auto refine = job.engine.refinePlacement;
        job.engine.refinePlacement =
            [&](const Alignment::ReferencePatches& patches, const Composite::Image& photo,
                const Alignment::Placement& estimate, AlignmentModel model) {
                ++refinements;
                return refine(patches, photo, estimate, model);
            };
        SaveSnapshot snapshot = job.snapshot({"canvas", "moved", "plain"});
        snapshot.plan.align = AlignmentModel::similarity;
        snapshot.plan.stack.mode = mode;
        snapshot.plan.fill = fill;
        snapshot.plan.alignment = saveAlignment(snapshot, job.engine, {});
        // The second photo's estimate, made a pixel worse: the save refines it on its own pixels.
        snapshot.plan.alignment->placements[1]->matrix[2] += 1;
        const JobAlignment kept = *snapshot.plan.alignment;  // as the window keeps it
        runSaveJob(snapshot, job.engine, {});
        EXPECT_EQ(refinements, 1);  // the plain photo is not aligned, so not refined either
        const std::optional<Alignment::Placement> refined = kept.refined->find(1, {W, H});
        ASSERT_TRUE(refined);
        EXPECT_LT(AlignScene::cornerError(*refined, job.truth), 0.05);
        EXPECT_TRUE(kept.notAligned(2));
        runSaveJob(snapshot, job.engine, {});
        EXPECT_EQ(refinements, 1);
    }
}

}  // namespace

namespace {

// The exposure of a photo without capture settings, fitted on its pixels where alignment has
// put them on the canvas photo's: a moved photo one stop darker.
TEST(AlignedSave, ExposuresAreFittedOnThePhotosAsAligned) {
    SceneJob job;
    const Composite::Image& moved = job.photos.at("moved");
    auto darker =
        Composite::Bitmap::tryCreate(moved.width(), moved.height(), moved.format(), moved.space());
    for (int y = 0; y < moved.height(); ++y) {
        const auto* in = reinterpret_cast<const float*>(moved.row(y));
        auto* out = reinterpret_cast<float*>(darker->row(y));
        for (int i = 0; i < 4 * moved.width(); ++i) out[i] = i % 4 == 3 ? in[i] : 0.5f * in[i];
    }
    job.photos["darker"] = Composite::Image(std::move(*darker));
    SaveSnapshot snapshot = job.snapshot({"canvas", "darker"});
    snapshot.plan.align = AlignmentModel::similarity;
    const std::optional<JobAlignment> alignment = saveAlignment(snapshot, job.engine, {});
    ASSERT_TRUE(alignment && alignment->placementOf(1));
    const Composite::Exposure::Relative fitted =
        jobExposures(snapshot.manifest, {}, 0, job.engine, &*alignment, snapshot.plan.canvas);
    EXPECT_EQ(fitted.sources[1], Composite::Exposure::Source::pixels);
    // Fitted on the unaligned photo the estimate is off by about 0.002 EV on this scene (the
    // robust mean keeps most of it together), twenty times the aligned fit's error.
    EXPECT_NEAR(fitted.ev[1], -1.0, 1e-3);
}

}  // namespace

namespace {

// Scaled by gain, clipped at white as a photo of that much more light would be.
Composite::Image exposedBy(const Composite::Image& image, float gain) {
    auto out =
        Composite::Bitmap::tryCreate(image.width(), image.height(), image.format(), image.space());
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const float*>(image.row(y));
        auto* px = reinterpret_cast<float*>(out->row(y));
        for (int i = 0; i < 4 * image.width(); ++i)
            px[i] = i % 4 == 3 ? in[i] : std::min(gain * in[i], 1.0f);
    }
    return Composite::Image(std::move(*out));
}

// An HDR merge saved as DNG keeps what the canvas photo clipped, above white; the TIFF holds it
// at the canvas photo's exposure in 16 bits, clipped as that photo is.
TEST(HdrSave, TheDngKeepsValuesAboveWhiteTheTiffClipsThem) {
    SceneJob job;
    const Composite::Image& scene = job.photos.at("canvas");
    job.photos["bright"] = exposedBy(scene, 2);
    job.photos["dark"] = scene;  // a stop less light: nothing clipped
    float brightest = 0;
    for (int y = 0; y < scene.height(); ++y)
        for (int x = 0; x < scene.width(); ++x)
            brightest =
                std::max(brightest, 2 * reinterpret_cast<const float*>(scene.row(y))[4 * x]);
    ASSERT_GT(brightest, 1.5f) << "the fixture's canvas photo must clip";
    for (const OutputFormat format : {OutputFormat::dng, OutputFormat::tiff}) {
        SaveSnapshot snapshot = job.snapshot({"bright", "dark"});
        snapshot.format = format;
        snapshot.plan.stack.mode = StackMode::hdr;
        runSaveJob(snapshot, job.engine, {});
        const Composite::Image merged = linear(job.composite);
        float top = 0;
        for (int y = 0; y < merged.height(); ++y)
            for (int x = 0; x < merged.width(); ++x)
                top = std::max(top, reinterpret_cast<const float*>(merged.row(y))[4 * x]);
        if (format == OutputFormat::dng) {
            EXPECT_EQ(job.composite.format(), Composite::PixelFormat::rgbaFloat);
            EXPECT_NEAR(top, brightest, 0.02f * brightest);
        } else {
            EXPECT_EQ(job.composite.format(), Composite::PixelFormat::rgbx16);  // clipped
        }
    }
}

// The 100 % view is a view of the screen: it rolls a merge to HDR's highlights off as the
// fitted preview does, instead of showing them clipped as the TIFF holds them.
TEST(HdrSave, TheHundredPercentViewRollsHighlightsOffAsThePreviewDoes) {
    SceneJob job;
    const Composite::Image& scene = job.photos.at("canvas");
    job.photos["bright"] = exposedBy(scene, 2);
    job.photos["dark"] = scene;
    FullResolutionRequest request;
    request.snapshot = job.snapshot({"bright", "dark"});
    request.snapshot.format = OutputFormat::tiff;
    request.snapshot.plan.stack.mode = StackMode::hdr;
    request.key.plan = request.snapshot.plan;
    const QImage shown = renderFullResolution(request, job.engine);

    // The DNG keeps the scene's values, which the screen rolls off.
    SaveSnapshot dng = request.snapshot;
    dng.format = OutputFormat::dng;
    runSaveJob(dng, job.engine, {});
    const Composite::Image saved = linear(job.composite);
    Composite::Bitmap rolledOff = Composite::rgbContext(
        {double(shown.width()), double(shown.height())}, 8, Composite::sRGB());
    Composite::draw(Composite::HdrMerge::toneMappedForScreen(saved), rolledOff,
                    {0, 0, double(shown.width()), double(shown.height())});
    int worst = 0, aboveWhite = 0;
    for (int y = 0; y < shown.height(); y += 3)
        for (int x = 0; x < shown.width(); x += 3) {
            const QRgb pixel = shown.pixel(x, y);
            const std::uint8_t* want = rolledOff.row(y) + 4 * x;
            worst = std::max({worst, std::abs(qRed(pixel) - want[0]),
                              std::abs(qGreen(pixel) - want[1]), std::abs(qBlue(pixel) - want[2])});
            aboveWhite += qRed(pixel) < 255 && red(saved, x, y) > 1;
        }
    EXPECT_LE(worst, 1);
    EXPECT_GT(aboveWhite, 0) << "values above white show below it";
}

}  // namespace
