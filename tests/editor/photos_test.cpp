// SPDX-License-Identifier: GPL-3.0-or-later
// Photos in and out of a job: added files join the bottom of the layer list with their stack
// defaults, unreadable ones are named and left out; a photo taken out weighs nothing and no
// longer sets the canvas or the reference; both are one undoable step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/editor_model.h"
#include "editor_fixtures.h"
#include "job/tessary_error.h"

namespace {

using EditorTest::FakeEngine;
using EditorTest::namedManifest;
using EditorTest::waitFor;

// Three photos of 400 x 300, loaded; photo 1 measures 640 x 480. "notes.txt" cannot be read.
FakeEngine sizedEngine() {
    FakeEngine engine;
    engine.sizeOf = [](const InputPhoto& photo) {
        if (photo.name == "notes.txt") throw TessaryError("Cannot open notes.txt.");
        return photo.name == "photo-1" ? Composite::Size{640, 480} : Composite::Size{400, 300};
    };
    return engine;
}

struct Loaded {
    Loaded() {
        model.start();
        loaded = waitFor([&] { return model.canSave(); });
    }
    FakeEngine engine = sizedEngine();
    EditorModel model{namedManifest(3), engine.table()};
    bool loaded = false;
};

TEST(Photos, NothingIsAddedBeforeTheJobsPhotosAreLoaded) {
    FakeEngine engine;
    EditorModel model(namedManifest(3), engine.table());
    EXPECT_FALSE(model.canAddPhotos());
    model.addPhotos({"/drop/new-1.jpg"});
    EXPECT_FALSE(model.addingPhotos());
    model.start();
    ASSERT_TRUE(waitFor([&] { return model.canSave(); }));
    EXPECT_EQ(model.manifest().inputs.size(), 3u);
    EXPECT_TRUE(model.canAddPhotos());
}

TEST(Photos, AddedFilesJoinTheLayerListAndUnreadableOnesAreNamed) {
    Loaded job;
    ASSERT_TRUE(job.loaded);
    EXPECT_TRUE(job.model.canAddPhotos());
    job.model.addPhotos({"/drop/new-1.jpg", "/drop/notes.txt", "/drop/./new-2.jpg",
                         "/nonexistent/photo-0.tif"});  // the last is in the job already
    EXPECT_TRUE(job.model.addingPhotos());
    ASSERT_TRUE(waitFor([&] { return !job.model.addingPhotos(); }));

    const std::vector<InputPhoto>& inputs = job.model.manifest().inputs;
    ASSERT_EQ(inputs.size(), 5u);
    EXPECT_EQ(inputs[3], (InputPhoto{"/drop/new-1.jpg", "new-1.jpg", "/drop/new-1.jpg", {}}));
    EXPECT_EQ(inputs[4].original, "/drop/new-2.jpg") << "each file is its own original";
    EXPECT_EQ(job.model.layerOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(job.model.weights(), (std::vector<double>{100, 80, 70, 60, 50}));
    EXPECT_EQ(job.model.thumbnails().size(), 5u);
    EXPECT_EQ(job.model.sourceSizes().size(), 5u);
    EXPECT_FALSE(job.model.thumbnailImage(4).isNull());
    EXPECT_TRUE(job.model.canSave());
    ASSERT_TRUE(job.model.error());
    EXPECT_EQ(*job.model.error(), "Cannot open notes.txt.");

    // One step back: the added photos leave the list and weigh nothing; forward again.
    job.model.undo();
    EXPECT_EQ(job.model.layerOrder(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(job.model.weights(), (std::vector<double>{100, 80, 70, 0, 0}));
    EXPECT_EQ(job.model.blendOrder(), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(job.model.canUndo());
    job.model.redo();
    EXPECT_EQ(job.model.layerOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(job.model.weights(), (std::vector<double>{100, 80, 70, 60, 50}));
    // Reset follows the new list.
    job.model.moveLayer(4, -4);  // swaps the bottom and the top
    job.model.resetOpacity();
    EXPECT_EQ(job.model.weights(), (std::vector<double>{50, 80, 70, 60, 100}));
}

TEST(Photos, APhotoTakenOutWeighsNothingAndHandsOnTheCanvas) {
    Loaded job;
    ASSERT_TRUE(job.loaded);
    EXPECT_EQ(job.model.size(), (Composite::Size{400, 300}));
    job.model.removePhoto(0);
    EXPECT_EQ(job.model.layerOrder(), (std::vector<int>{1, 2}));
    EXPECT_EQ(job.model.weights(), (std::vector<double>{0, 80, 70}));
    EXPECT_EQ(job.model.blendOrder(), (std::vector<int>{1, 2}));
    EXPECT_EQ(job.model.canvasSizePhoto(), 1);
    EXPECT_EQ(job.model.size(), (Composite::Size{640, 480})) << "the next photo sets the canvas";
    EXPECT_EQ(job.model.suggestedFilename(OutputFormat::tiff), "photo-1-Tessary.tif");
    EXPECT_FALSE(job.model.canRemovePhoto(1)) << "two photos stay";
    job.model.removePhoto(1);
    EXPECT_EQ(job.model.layerOrder().size(), 2u);
    job.model.setSoloPhoto(0);
    EXPECT_EQ(job.model.soloPhoto(), std::nullopt) << "not in the job";
    job.model.undo();
    EXPECT_EQ(job.model.layerOrder(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(job.model.size(), (Composite::Size{400, 300}));

    // The reference photo taken out is no longer chosen; undo chooses it again.
    job.model.setWhiteEdgeFill(WhiteEdgeFill::reference);
    job.model.setReferenceIndex(2);
    job.model.removePhoto(2);
    EXPECT_EQ(job.model.referenceIndex(), std::nullopt);
    EXPECT_TRUE(job.model.requiresReference());
    job.model.setReferenceIndex(2);
    EXPECT_EQ(job.model.referenceIndex(), std::nullopt) << "a photo out of the job is refused";
    job.model.undo();
    EXPECT_EQ(job.model.referenceIndex(), 2);
    EXPECT_EQ(job.model.layerOrder(), (std::vector<int>{0, 1, 2}));
}

// The preview renders only the photos in the job.
TEST(Photos, ThePreviewBlendsOnlyThePhotosInTheJob) {
    Loaded job;
    ASSERT_TRUE(job.loaded);
    job.model.removePhoto(1);
    job.model.refresh();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(job.engine.calls->lock);
        return !job.engine.calls->renderedWeights.empty() &&
               job.engine.calls->renderedWeights.back() == std::vector<double>{100, 70};
    }));
}

}  // namespace
