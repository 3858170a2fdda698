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
    request.canvas = {AlignTest::W, AlignTest::H};
    for (const std::string name : {"canvas", "moved", "plain"}) {
        request.thumbnails.push_back(job.photos.at(name));
        request.photos.push_back({"/nonexistent/" + name, name, "/nonexistent/" + name, {}});
    }
    request.layerWeights = {100, 100, 100};
    request.blendOrder = {0, 1, 2};
    request.stack.mode = mode;
    request.align = align;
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

}  // namespace
