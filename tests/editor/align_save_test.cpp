// SPDX-License-Identifier: GPL-3.0-or-later
// Aligned saves: photos of one generated scene, shifted and turned, are lined up before they
// are blended; a photo that cannot be aligned stays as it is and the save goes on; the save
// measures nothing when it is handed the preview's placements.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>

#include "editor/save_job.h"
#include "editor_fixtures.h"
#include "engine/align_scene.h"

namespace {

constexpr int W = 480, H = 320;

// The standard engine over generated photos, keyed by name, whose save keeps the composite.
struct SceneJob {
    SceneJob() {
        const auto scene = AlignScene::blobs(W, H);
        truth = AlignScene::similarity(W, H, 9.4, -6.2, 1.1);
        photos["canvas"] = AlignScene::photo(scene, W, H, AlignScene::similarity(W, H, 0, 0, 0));
        photos["moved"] = AlignScene::photo(scene, W, H, truth);
        photos["plain"] = EditorTest::solidImage(W, H, 0.4f, 0.4f, 0.4f);
        engine = EditorEngine::standard();
        const auto image = [this](const InputPhoto& photo) { return photos.at(photo.name); };
        engine.sourceSize = [image](const InputPhoto& photo) { return image(photo).size(); };
        engine.thumbnail = [this, image](const InputPhoto& photo, int) {
            ++thumbnails;
            return image(photo);
        };
        engine.fullImage = [image](const InputPhoto& photo, Composite::Size canvas) {
            return Composite::fit(image(photo), canvas, photo.name);
        };
        const auto estimate = engine.estimatePlacement;
        engine.estimatePlacement = [this, estimate](const Composite::Image& a,
                                                    const Composite::Image& b, AlignmentModel m) {
            ++estimates;
            return estimate(a, b, m);
        };
        engine.checkTarget = nullptr;
        engine.save = [this](const Composite::Image& image, const std::filesystem::path& target,
                             OutputFormat, const std::vector<std::string>&, bool,
                             const Composite::SaveOptions&) {
            composite = image;
            return target;
        };
        engine.writeReceipt = [](const std::filesystem::path&, const std::string&) {};
    }

    SaveSnapshot snapshot(const std::vector<std::string>& names) const {
        SaveSnapshot s;
        s.url = "/nonexistent/out.tif";
        for (const std::string& name : names)
            s.manifest.inputs.push_back({"/nonexistent/" + name, name, "/nonexistent/" + name, {}});
        s.canvas = {W, H};
        for (int i = 0; i < int(names.size()); ++i) s.blendOrder.push_back(i);
        s.layerWeights.assign(names.size(), 100);
        s.writeReceipt = false;
        return s;
    }

    std::map<std::string, Composite::Image> photos;
    std::array<double, 9> truth;
    EditorEngine engine;
    Composite::Image composite;
    std::atomic<int> thumbnails{0}, estimates{0};
};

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

}  // namespace
