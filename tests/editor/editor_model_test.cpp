// SPDX-License-Identifier: GPL-3.0-or-later
// EditorModel's state: construction, notifications and the conditions for saving.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>

#include "editor/editor_model.h"
#include "editor_fixtures.h"
#include "job/tessary_error.h"

namespace {

using EditorTest::FakeEngine;
using EditorTest::namedManifest;
using EditorTest::waitFor;

// Counts every notification the model sends.
struct Notifications {
    explicit Notifications(EditorModel& model) {
        // The lambdas hold this object's address, so it must not be copied or moved while the
        // model can still send.
        QObject::connect(&model, &EditorModel::changed, [this] { ++changed; });
        QObject::connect(&model, &EditorModel::layerOrderChanged, [this] { ++layerOrder; });
    }
    int changed = 0;
    int layerOrder = 0;
};

TEST(EditorModel, RefusesFewerThanTwoPhotos) {
    FakeEngine engine;
    for (int count : {0, 1}) {
        try {
            EditorModel model(namedManifest(count), engine.table());
            ADD_FAILURE() << "constructed with " << count << " photos";
        } catch (const TessaryError& error) {
            EXPECT_STREQ(error.what(), "Tessary needs at least two photos.");
        }
    }
    // The refusal comes before any photo is measured.
    EXPECT_EQ(engine.calls->sourceSize, 0);
}

TEST(EditorModel, StartsWithTheManifestsModeAndAlignment) {
    FakeEngine engine;
    Manifest manifest = namedManifest(3);
    manifest.mode = StackMode::median;
    // The manifest names an alignment model, while the editor shows only on or off: homography
    // reads as on.
    manifest.align = AlignmentModel::homography;
    EditorModel model(manifest, engine.table());
    EXPECT_EQ(model.stack().mode, StackMode::median);
    EXPECT_TRUE(model.alignPhotos());
    // The host's choices are where the job starts, not an edit to undo.
    EXPECT_FALSE(model.canUndo());

    // A manifest that sets neither starts with the mean and without alignment.
    EditorModel plain(namedManifest(3), engine.table());
    EXPECT_EQ(plain.stack().mode, StackMode::mean);
    EXPECT_FALSE(plain.alignPhotos());
}

TEST(EditorModel, MeasuresPhotoZeroAndFailsWithItsError) {
    FakeEngine engine;
    engine.sizeOf = [](const InputPhoto& photo) {
        // The other photo gets 1 x 1, so a size taken from it would show up at once.
        if (photo.name == "photo-0") return Composite::Size{640, 480};
        return Composite::Size{1, 1};
    };
    EditorModel model(namedManifest(2), engine.table());
    EXPECT_EQ(model.initialSize(), (Composite::Size{640, 480}));
    EXPECT_EQ(model.size(), (Composite::Size{640, 480}));

    // The first model keeps the hook it was built with; only the next call of table picks up this
    // one.
    engine.sizeOf = [](const InputPhoto& photo) -> Composite::Size {
        throw TessaryError("Cannot read " + photo.name + ".");
    };
    EXPECT_THROW(
        {
            try {
                // The inner try checks the message and throws again, so that EXPECT_THROW can
                // check the type.
                EditorModel failing(namedManifest(2), engine.table());
            } catch (const TessaryError& error) {
                EXPECT_STREQ(error.what(), "Cannot read photo-0.");
                throw;
            }
        },
        TessaryError);
}

TEST(EditorModel, RefusesAReceiptOnAPhotoOrAFolderAtStartUp) {
    EditorTest::TemporaryFolder folder;
    namespace fs = std::filesystem;
    fs::create_directories(folder.path / "export");
    fs::create_directories(folder.path / "originals");
    Manifest manifest = namedManifest(2);
    for (int i = 0; i < 2; ++i) {
        InputPhoto& photo = manifest.inputs[i];
        photo.path = (folder.path / "export" / (photo.name + ".tif")).string();
        photo.original = (folder.path / "originals" / (photo.name + ".CR3")).string();
        // The photos have to exist on disk here, unlike those of the other tests, so that the link
        // and the ".." path lead to real files. Each temporary stream closes at the end of its
        // statement.
        std::ofstream(photo.path) << "exported";
        std::ofstream(photo.original) << "original";
    }
    fs::create_symlink(manifest.inputs[0].path, folder.path / "link");
    const std::string photoMessage = " is one of the job\u2019s photos.";
    // A photo is named directly, through a symbolic link and through a path with "..", so
    // comparing the path strings alone would not find all three. The last case is a folder, which
    // has its own message.
    const std::pair<fs::path, std::string> cases[] = {
        {manifest.inputs[1].original, photoMessage},
        {folder.path / "link", photoMessage},
        {folder.path / "export" / ".." / "originals" / "photo-0.CR3", photoMessage},
        {folder.path / "export", " is a folder."},
    };
    FakeEngine engine;
    for (const auto& [receipt, reason] : cases) {
        manifest.receipt = receipt.string();
        try {
            EditorModel model(manifest, engine.table());
            ADD_FAILURE() << "started with the receipt " << receipt;
        } catch (const TessaryError& error) {
            // The message shows the receipt as it was given, not the path it resolves to.
            EXPECT_EQ(error.what(), "The receipt file " + receipt.string() + reason);
        }
    }
    EXPECT_EQ(engine.calls->sourceSize, 0);
    // A new file next to the exported photos is accepted: sharing their folder is no reason to
    // refuse.
    manifest.receipt = (folder.path / "export" / "receipt.txt").string();
    EXPECT_NO_THROW({ EditorModel model(manifest, engine.table()); });
}

TEST(EditorModel, MovesOffEitherEndNotifyNothing) {
    FakeEngine engine;
    EditorModel model(namedManifest(3), engine.table());
    Notifications seen(model);
    // The first layer can't go up, nor the last one down; both calls must leave the order alone
    // and send nothing.
    model.moveLayer(0, -1);
    model.moveLayer(2, 1);
    EXPECT_EQ(seen.changed, 0);
    EXPECT_EQ(model.layerOrder(), (std::vector<int>{0, 1, 2}));
    // Swaps the layers at positions 1 and 2, so 0, 1, 2 becomes 0, 2, 1, with one signal of each
    // kind.
    model.moveLayer(1, 1);
    EXPECT_EQ(seen.layerOrder, 1);
    EXPECT_EQ(seen.changed, 1);
    EXPECT_EQ(model.layerOrder(), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(model.weights(), (std::vector<double>{100, 80, 70}));
}

TEST(EditorModel, IgnoresInvalidIndices) {
    FakeEngine engine;
    EditorModel model(namedManifest(2), engine.table());
    Notifications seen(model);
    // With two photos 2 is the first index past the end. Bad indices are ignored without an
    // exception or a notification.
    model.setOpacity(50, 2);
    model.setOpacity(50, -1);
    model.setReferenceIndex(7);
    EXPECT_EQ(seen.changed, 0);
    EXPECT_TRUE(model.opacityOverrides().empty());
    EXPECT_FALSE(model.referenceIndex());
}

TEST(EditorModel, CanSaveOnlyWhenLoadedIdleVisibleAndNotMissingAReference) {
    FakeEngine engine;
    EditorModel model(namedManifest(3), engine.table());
    EXPECT_FALSE(model.canSave()) << "before the thumbnails have loaded";
    model.start();
    // The thumbnails arrive through the event loop, and until all three are there canSave stays
    // false.
    ASSERT_TRUE(waitFor([&] { return model.thumbnails().size() == 3; }));
    EXPECT_TRUE(model.canSave());

    // Each condition is broken and then mended in turn, so that a false canSave has just one
    // cause.
    model.setWhiteEdgeFill(WhiteEdgeFill::reference);
    EXPECT_TRUE(model.requiresReference());
    EXPECT_FALSE(model.canSave()) << "reference mode without a photo";
    model.setReferenceIndex(1);
    EXPECT_TRUE(model.canSave());

    // One weight above 0 would be enough to save, so all three have to go.
    for (int i = 0; i < 3; ++i) model.setOpacity(0, i);
    EXPECT_FALSE(model.hasVisiblePhoto());
    EXPECT_FALSE(model.canSave()) << "every weight at 0";
    model.resetOpacity();
    EXPECT_TRUE(model.canSave());

    // busy: a save that has not finished yet.
    std::promise<void> proceed;
    std::shared_future<void> released = proceed.get_future().share();
    // Queued ahead of the save, this task waits for the promise, which keeps the save unfinished
    // while busy is checked.
    model.work().async([released] { released.wait(); });
    model.setQuitAction([] {});
    model.saveToLightroom();
    EXPECT_TRUE(model.busy());
    EXPECT_FALSE(model.canSave()) << "while busy";
    // Without this the task would wait for good and the save would never end.
    proceed.set_value();
    EXPECT_TRUE(waitFor([&] { return !model.busy(); }));
}

TEST(EditorModel, PublishesFieldsOnlyWhenTheyChange) {
    FakeEngine engine;
    EditorModel model(namedManifest(2), engine.table());
    Notifications seen(model);
    // These four calls set the values a new model already has, so none of them may notify.
    model.setFormat(OutputFormat::tiff);
    model.setWhiteEdgeFill(WhiteEdgeFill::off);
    model.setReferenceOnlyForGaps(true);
    model.setError(std::nullopt);
    EXPECT_EQ(seen.changed, 0);
    model.setFormat(OutputFormat::jpeg);
    model.setError(QStringLiteral("message"));
    model.setError(std::nullopt);
    // One notification each for the format, for the error set and for the error cleared.
    EXPECT_EQ(seen.changed, 3);
}

}  // namespace

namespace {

// The photos' exposures once a stack scales them: from the (fake) capture settings, relative
// to the canvas photo, the user's where he set one, an undo step each; the renders take their
// gains. Until a mode or "Match exposures" needs them, no photo's settings are read.
TEST(EditorModelExposure, MeasuredShownRelativeToTheCanvasPhotoAndSetByTheUser) {
    FakeEngine fake;
    EditorEngine engine = fake.table();
    const auto evOf = [](const InputPhoto& photo) {
        return photo.name == "photo-0" ? 3.0 : photo.name == "photo-1" ? 1.0 : 5.0;
    };
    // Shared and atomic because the hook is copied into the engine table and may count on another
    // thread than the one that reads.
    auto readings = std::make_shared<std::atomic<int>>(0);
    engine.metered = [evOf, readings](const InputPhoto& photo) {
        ++*readings;
        return Composite::Exposure::Metered{evOf(photo), std::nullopt};
    };
    // Thumbnails as bright as their exposures make them, so that the pixels agree.
    engine.thumbnail = [evOf](const InputPhoto& photo, int) {
        auto bitmap = Composite::Bitmap::tryCreate(40, 30, Composite::PixelFormat::rgbaFloat,
                                                   Composite::linearSRGB());
        // Each step of exposure doubles the light: 1, 3 and 5 give 0.02, 0.08 and 0.32.
        const auto level = float(0.01 * std::exp2(evOf(photo)));
        for (int y = 0; y < 30; ++y) {
            auto* px = reinterpret_cast<float*>(bitmap->row(y));
            for (int x = 0; x < 40; ++x, px += 4) {
                // The pattern runs from 1 to about 1.45 and is the same for each photo, so two
                // photos differ by their exposure factor alone. The brightest pixel is about 0.47,
                // well below 1.
                const float texture = 1 + 0.5f * float((x * 7 + y * 3) % 11) / 11;
                px[0] = px[1] = px[2] = level * texture;
                px[3] = 1;
            }
        }
        return Composite::Image(std::move(*bitmap));
    };
    EditorModel model(namedManifest(3), engine);
    model.start();
    ASSERT_TRUE(waitFor([&] { return model.thumbnails().size() == 3; }));
    // The median alone doesn't scale the photos, so this must not set off a measurement.
    model.setStackMode(StackMode::median);
    EXPECT_TRUE(model.exposures().empty()) << "no mode scales them";
    EXPECT_EQ(*readings, 0);
    model.setMatchExposure(true);
    // The measurement finishes later, through the event loop, and reads each of the three photos
    // once.
    ASSERT_TRUE(waitFor([&] { return !model.exposures().empty(); }));
    EXPECT_EQ(*readings, 3);
    model.setMatchExposure(false);
    model.setStackMode(StackMode::mean);
    // The model picks the canvas photo, so the test asks for it instead of assuming an index. The
    // exposures stay available after both settings are back.
    const int canvas = model.canvasPhoto();
    const std::vector<double> shown = model.exposures();
    ASSERT_EQ(shown.size(), 3u);
    // If photo 0 were the canvas, the values shown would be 0, -2 and 2.
    const double metered[] = {3, 1, 5};
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(shown[std::size_t(i)], metered[i] - metered[canvas]) << i;
    // Without a mode that scales exposures the stack is the user's alone.
    EXPECT_TRUE(model.stackInEffect().gains.empty());
    // The earlier readings serve this mode too, so there is nothing to wait for and the count
    // stays at 3.
    model.setStackMode(StackMode::hdr);
    EXPECT_EQ(*readings, 3) << "measured once";
    const StackSettings inEffect = model.stackInEffect();
    const std::vector<int> order = model.blendOrder();
    // Gains follow the blend order while exposures go by photo, so order[k] translates between
    // them. A gain undoes the difference: a photo shown at 2 gets 0.25, one at -2 gets 4.
    for (std::size_t k = 0; k < order.size(); ++k)
        EXPECT_DOUBLE_EQ(inEffect.gains[k], std::exp2(-shown[std::size_t(order[k])])) << k;
    // The reference layer is a position in the blend order as well, and it has to lead back to the
    // canvas photo.
    EXPECT_EQ(order.at(std::size_t(inEffect.referenceLayer)), canvas);

    // The next photo, wrapping round at the end, so it is never the canvas photo itself.
    const int other = (canvas + 1) % 3;
    model.setExposure(other, 2.5);
    EXPECT_DOUBLE_EQ(model.exposures()[std::size_t(other)], 2.5);
    EXPECT_TRUE(model.exposureOverridden(other));
    model.setExposure(canvas, 1.0);  // the canvas photo is the measure of the others
    EXPECT_EQ(model.exposures()[std::size_t(canvas)], 0);
    // A single undo brings back the measured value of the other photo, so the call on the canvas
    // photo made no step of its own.
    model.undo();
    EXPECT_DOUBLE_EQ(model.exposures()[std::size_t(other)], shown[std::size_t(other)]);
    EXPECT_FALSE(model.exposureOverridden(other));
}

}  // namespace
