// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment in the editor: the checkbox, the placements measured once per canvas photo, the
// status while measuring, the rows of photos that could not be aligned, and the save that
// reuses the preview's placements.

#include <gtest/gtest.h>

#include "align_fixtures.h"
#include "editor/editor_model.h"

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

}  // namespace
