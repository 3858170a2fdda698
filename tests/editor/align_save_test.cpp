// SPDX-License-Identifier: GPL-3.0-or-later
// Aligned saves: photos of one generated scene, shifted and turned, are lined up before they
// are blended; a photo that cannot be aligned stays as it is and the save goes on; the save
// measures nothing when it is handed the preview's placements.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>

#include "align_fixtures.h"
#include "editor/save_job.h"
#include "editor_fixtures.h"
#include "engine/align_scene.h"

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
    snapshot.align = AlignmentModel::similarity;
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

TEST(AlignedSave, APhotoThatCannotBeAlignedIsBlendedAsItIs) {
    SceneJob job;
    SaveSnapshot snapshot = job.snapshot({"canvas", "moved", "plain"});
    snapshot.align = AlignmentModel::similarity;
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
    snapshot.align = AlignmentModel::similarity;
    // Placements measured on a smaller canvas, as the preview's are: the save scales them.
    JobAlignment given;
    given.placements[1] = Alignment::Placement{{1, 0, 10, 0, 1, 0, 0, 0, 1}, {W / 2, H / 2}};
    snapshot.alignment = given;
    runSaveJob(snapshot, job.engine, {});
    EXPECT_EQ(job.estimates, 0);
    EXPECT_EQ(job.thumbnails, 0);
    // Shifted by 20 canvas pixels: canvas pixel x shows the moved photo's pixel x + 20.
    const float expected =
        (red(job.photos.at("canvas"), 100, 100) + red(job.photos.at("moved"), 120, 100)) / 2;
    EXPECT_NEAR(red(job.composite, 100, 100), expected, 1e-4);

    // Another canvas photo (the second photo as reference) needs new placements.
    snapshot.reference = 1;
    runSaveJob(snapshot, job.engine, {});
    EXPECT_EQ(job.estimates, 1);
    // Without alignment, nothing is measured or moved.
    snapshot.align.reset();
    runSaveJob(snapshot, job.engine, {});
    EXPECT_EQ(job.estimates, 1);
}

TEST(AlignedSave, RefinesEachPlacementOnceAndKeepsItForLaterSaves) {
    SceneJob job;
    std::atomic<int> refinements{0};
    const auto refine = job.engine.refinePlacement;
    job.engine.refinePlacement = [&](const Alignment::ReferencePatches& patches,
                                     const Composite::Image& photo,
                                     const Alignment::Placement& estimate, AlignmentModel model) {
        ++refinements;
        return refine(patches, photo, estimate, model);
    };
    SaveSnapshot snapshot = job.snapshot({"canvas", "moved", "plain"});
    snapshot.align = AlignmentModel::similarity;
    snapshot.alignment = saveAlignment(snapshot, job.engine, {});
    // The second photo's estimate, made a pixel worse: the save refines it on its own pixels.
    snapshot.alignment->placements[1]->matrix[2] += 1;
    const JobAlignment kept = *snapshot.alignment;  // as the window keeps it
    runSaveJob(snapshot, job.engine, {});
    EXPECT_EQ(refinements, 1);  // the plain photo is not aligned, so not refined either
    const std::optional<Alignment::Placement> refined = kept.refined->find(1, {W, H});
    ASSERT_TRUE(refined);
    EXPECT_LT(AlignScene::cornerError(*refined, job.truth), 0.05);
    EXPECT_TRUE(kept.notAligned(2));
    runSaveJob(snapshot, job.engine, {});
    EXPECT_EQ(refinements, 1);
}

}  // namespace
