// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment in the editor: the checkbox, the placements measured once per canvas photo, the
// status while measuring, the rows of photos that could not be aligned, and the save that
// reuses the preview's placements.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "align_fixtures.h"
#include "editor/editor_model.h"
#include "editor/preview_render.h"
#include "engine/image/draw.h"
#include "engine/merge/merge.h"
#include "engine/stack/hdr_merge.h"

namespace {

using AlignTest::SceneJob;
using EditorTest::waitFor;

std::vector<std::uint8_t> bytesOf(const Composite::Image& image) {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.insert(bytes.end(), image.row(y), image.row(y) + 4 * image.width());
    return bytes;
}

// Asks for a new preview and waits until it is published.
bool refreshed(EditorModel& model) {
    const Composite::Image before = model.preview();
    model.refresh();
    return waitFor([&] { return model.preview() && !(model.preview() == before); });
}

TEST(AlignedPreview, MeasuresOncePerCanvasPhotoAndOffGivesTodaysPixels) {
    SceneJob job;
    EditorModel model(SceneJob::manifest({"canvas", "moved", "plain"}), job.engine);
    model.setQuitAction([] {});
    std::vector<QString> statuses;
    QObject::connect(&model, &EditorModel::statusChanged,
                     [&] { statuses.push_back(model.status()); });
    model.start();
    ASSERT_TRUE(waitFor([&] { return bool(model.preview()); }));
    const std::vector<std::uint8_t> today = bytesOf(model.preview());
    EXPECT_FALSE(model.alignPhotos());
    EXPECT_EQ(job.estimates, 0);

    statuses.clear();
    model.setAlignPhotos(true);
    ASSERT_TRUE(refreshed(model));
    EXPECT_EQ(job.estimates, 2);
    EXPECT_EQ(statuses, (std::vector<QString>{QStringLiteral("Aligning moved\u2026"),
                                              QStringLiteral("Aligning plain\u2026"), ""}));
    EXPECT_TRUE(model.isNotAligned(2));
    EXPECT_FALSE(model.isNotAligned(1));
    EXPECT_FALSE(model.isNotAligned(0));
    EXPECT_NE(bytesOf(model.preview()), today);

    // Opacities and the checkbox keep the placements; off is exactly the unaligned preview.
    model.setOpacity(50, 1);
    ASSERT_TRUE(refreshed(model));
    model.setOpacity(80, 1);
    model.setAlignPhotos(false);
    ASSERT_TRUE(refreshed(model));
    EXPECT_EQ(bytesOf(model.preview()), today);
    EXPECT_FALSE(model.isNotAligned(2));
    model.setAlignPhotos(true);
    ASSERT_TRUE(refreshed(model));
    EXPECT_EQ(job.estimates, 2);

    // The save blends with the preview's placements, measuring nothing.
    model.saveToLightroom();
    ASSERT_TRUE(waitFor([&] { return job.saved.load(); }));
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_EQ(job.estimates, 2);

    // The order does not change the canvas photo (photo 0 without a reference); a reference
    // does, and is measured against.
    model.moveLayer(0, 1);
    ASSERT_TRUE(refreshed(model));
    EXPECT_EQ(job.estimates, 2);
    model.setWhiteEdgeFill(WhiteEdgeFill::reference);
    model.setReferenceIndex(1);
    ASSERT_EQ(model.canvasPhoto(), 1);
    ASSERT_TRUE(refreshed(model));
    EXPECT_EQ(job.estimates, 4);
}

// The preview's red at a pixel, in linear light.
float linearRed(const Composite::Image& preview, int x, int y) {
    return reinterpret_cast<const float*>(preview.row(y))[4 * x];
}

// A preview of the scene's photos at the photos' own size, stacked in a mode.
PreviewResult stackedPreview(SceneJob& job, StackMode mode, std::optional<AlignmentModel> align,
                             PreviewCache& cache) {
    PreviewRequest request;
    request.plan.canvas = {AlignTest::W, AlignTest::H};
    for (const std::string name : {"canvas", "moved", "plain"}) {
        request.thumbnails.push_back(job.photos.at(name));
        request.plan.photos.push_back({"/nonexistent/" + name, name, "/nonexistent/" + name, {}});
    }
    request.plan.layerWeights = {100, 100, 100};
    request.plan.blendOrder = {0, 1, 2};
    request.plan.stack.mode = mode;
    request.plan.align = align;
    return renderPreview(request, cache, job.engine);
}

TEST(AlignedPreview, EveryModeCombinesTheAlignedFramesOverThePixelsTheyCover) {
    using AlignTest::H;
    using AlignTest::W;
    SceneJob job;
    const Composite::Image& canvas = job.photos.at("canvas");
    // Each mode of the scene (twice: the canvas photo, and the moved photo once aligned) and
    // the plain photo, which cannot be aligned; at the corner the moved photo does not cover,
    // of the canvas photo and the plain one alone.
    struct Case {
        StackMode mode;
        float (*inside)(float scene);
        float (*corner)(float scene);
    };
    const Case cases[] = {
        {StackMode::median, [](float c) { return c; }, [](float c) { return (c + 0.4f) / 2; }},
        {StackMode::lighten, [](float c) { return std::max(c, 0.4f); },
         [](float c) { return std::max(c, 0.4f); }},
        {StackMode::darken, [](float c) { return std::min(c, 0.4f); },
         [](float c) { return std::min(c, 0.4f); }},
    };
    PreviewCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(StackModes::info(c.mode).commandLineName));
        const auto difference = [&](const Composite::Image& preview) {
            double sum = 0;
            int n = 0;
            for (int y = 40; y < H - 40; ++y)
                for (int x = 40; x < W - 40; ++x, ++n)
                    sum +=
                        std::pow(linearRed(preview, x, y) - c.inside(linearRed(canvas, x, y)), 2);
            return std::sqrt(sum / n);
        };
        const auto linear = [](const PreviewResult& result) {
            return Composite::converted(result.preview, Composite::PixelFormat::rgbaFloat,
                                        Composite::linearSRGB());
        };
        const Composite::Image aligned =
            linear(stackedPreview(job, c.mode, AlignmentModel::similarity, cache));
        const Composite::Image unaligned = linear(stackedPreview(job, c.mode, {}, cache));
        // 8-bit steps in Display P3 are up to 0.006 apart in linear light around these values.
        EXPECT_LT(difference(aligned), 0.006);
        EXPECT_GT(difference(unaligned), 0.03);
        EXPECT_NEAR(linearRed(aligned, W - 2, 1), c.corner(linearRed(canvas, W - 2, 1)), 0.008);
    }
    // The placements were measured once, for every mode.
    EXPECT_EQ(job.estimates, 2);
}

// The scene with white margins along the moved photo's top and left, as a scan or a
// turned photo has them: the fill modes then change the composite.
void addWhiteMargins(Composite::Image& photo) {
    const Composite::Image copy =
        Composite::converted(photo, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    Composite::Bitmap floats = *Composite::Bitmap::tryCreate(
        copy.width(), copy.height(), Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    for (int y = 0; y < copy.height(); ++y) {
        const float* in = reinterpret_cast<const float*>(copy.row(y));
        float* out = reinterpret_cast<float*>(floats.row(y));
        for (int x = 0; x < copy.width(); ++x)
            for (int c = 0; c < 4; ++c)
                out[4 * x + c] = (y < 14 || x < 10) && c < 3 ? 1.0f : in[4 * x + c];
    }
    photo = Composite::Image(std::move(floats));
}

// The mean absolute difference of two 8-bit images of one size over R, G and B, in steps.
double meanDifference(const Composite::Image& a, const Composite::Image& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < 4 * a.width(); ++x)
            if (x % 4 != 3) sum += std::abs(int(a.row(y)[x]) - int(b.row(y)[x]));
    return sum / (3.0 * a.width() * a.height());
}

// Whatever the mode, the alignment and the fill, the preview the model publishes is the
// save's composite reduced to the preview: both come from the same settings.
TEST(AlignedPreview, EveryModeShowsWhatTheSaveWrites) {
#if defined(__SANITIZE_THREAD__)
    // Forty-eight models measuring placements on OpenCV's own threads, which ThreadSanitizer
    // cannot see: the table checks pixels, which the other builds compare.
    GTEST_SKIP() << "OpenCV's threads are invisible to ThreadSanitizer";
#endif
    struct Fill {
        WhiteEdgeFill fill;
        std::optional<int> reference;
    };
    const Fill fills[] = {
        {WhiteEdgeFill::off, {}}, {WhiteEdgeFill::nearby, {}}, {WhiteEdgeFill::reference, 0}};
    for (const StackModeInfo& mode : stackModes)
        for (const bool align : {false, true})
            for (const Fill& fill : fills) {
                SCOPED_TRACE(
                    std::string(mode.commandLineName) + (align ? ", aligned" : "") + ", fill " +
                    std::string(Choices::at(WhiteEdgeFills::table, fill.fill).commandLineName));
                SceneJob job;
                addWhiteMargins(job.photos.at("moved"));
                // The save then moves the photos by the preview's placements, unrefined.
                job.engine.refinePlacement = nullptr;
                EditorModel model(SceneJob::manifest({"canvas", "moved", "plain"}), job.engine);
                model.setQuitAction([] {});
                model.setStackMode(mode.value);
                model.setWhiteEdgeFill(fill.fill);
                model.setReferenceIndex(fill.reference);
                model.start();
                ASSERT_TRUE(waitFor([&] { return bool(model.preview()); }));
                if (align) {
                    model.setAlignPhotos(true);
                    ASSERT_TRUE(refreshed(model));
                }
                // A merge to HDR waits for the exposures the rows show: until they are
                // measured, the save measures its own.
                if (mode.value == StackMode::hdr) {
                    ASSERT_TRUE(waitFor([&] { return !model.exposures().empty(); }));
                    ASSERT_TRUE(refreshed(model));
                }
                model.saveToLightroom();
                ASSERT_TRUE(waitFor([&] { return job.saved.load(); }));
                ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
                const Composite::Image& preview = model.preview();
                Composite::Bitmap reduced =
                    Composite::rgbContext(preview.size(), 8, Composite::displayP3());
                Composite::draw(mode.value == StackMode::hdr
                                    ? Composite::HdrMerge::toneMappedForScreen(job.composite)
                                    : job.composite,
                                reduced, {0, 0, double(preview.width()), double(preview.height())});
                // The preview's frames are at half precision, the save's are not: a value
                // near the rejection threshold of the mean without outliers may go either way,
                // and so may the choice of the sharpest photo where two are about as sharp.
                const double bound = Composite::mergesNeighbourhoods(mode.value) ? 3 : 0.05;
                EXPECT_LT(meanDifference(preview, Composite::Image(std::move(reduced))), bound);
            }
}

}  // namespace
