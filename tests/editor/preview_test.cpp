// SPDX-License-Identifier: GPL-3.0-or-later
// The preview pipeline: loading once, coalescing, dropping stale renders and the cache of
// extended preview frames.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "editor/editor_model.h"
#include "editor_fixtures.h"
#include "engine/image/draw.h"
#include "engine/platform/color_space.h"
#include "job/tessary_error.h"

namespace {

using EditorTest::FakeEngine;
using EditorTest::namedManifest;
using EditorTest::waitFor;
using std::chrono::milliseconds;

// Starts the model and waits for its first preview.
void startAndWait(EditorModel& model) {
    model.start();
    // A fatal assertion inside a helper returns only from the helper, so the calling test goes on
    // even when no preview came within the time limit.
    ASSERT_TRUE(waitFor([&] { return bool(model.preview()); }));
}

// Lets every queued item run and every posted result arrive.
void settle(EditorModel& model) {
    // A delivered result can queue more work, so one drain is not enough. Each round empties the
    // queue, then gives the event loop 10 ms to hand over posted results; the predicate stays
    // false so that the whole time is spent.
    for (int round = 0; round < 3; ++round) {
        model.work().waitUntilIdle();
        waitFor([] { return false; }, milliseconds(10));
    }
    // A refresh waits out a delay before it renders, so an idle queue may still have a render to
    // come. The sleep lets that delay run out before the last drain; tests that count renders
    // depend on it.
    std::this_thread::sleep_for(milliseconds(60));
    model.work().waitUntilIdle();
    waitFor([] { return false; }, milliseconds(10));
}

// The call counts show that a second start() neither loads nor renders again: three photos give
// three thumbnail calls and one render.
TEST(Preview, StartLoadsOnceAndPublishesAnEightBitDisplayP3Preview) {
    FakeEngine engine;
    EditorModel model(namedManifest(3), engine.table());
    std::vector<QString> statuses;
    // The status is read back at each signal, so the list holds the texts in order, and a signal
    // sent twice for the same text would fail the comparison below.
    QObject::connect(&model, &EditorModel::statusChanged,
                     [&] { statuses.push_back(model.status()); });
    startAndWait(model);
    model.start();
    settle(model);
    EXPECT_EQ(engine.calls->thumbnail, 3);
    EXPECT_EQ(engine.calls->render, 1);
    EXPECT_EQ(statuses, (std::vector<QString>{QStringLiteral("Preparing preview\u2026"), ""}));
    EXPECT_EQ(model.sourceSizes().size(), 3u);

    // A 400 x 300 canvas is below the preview's long edge, so it is kept.
    const Composite::Image& preview = model.preview();
    EXPECT_EQ(preview.size(), (Composite::Size{400, 300}));
    EXPECT_EQ(preview.format(), Composite::PixelFormat::rgbx8);
    EXPECT_EQ(preview.space()->kind(), Composite::ColorSpace::Kind::displayP3);
    const QImage tagged = model.previewImage();
    EXPECT_EQ(tagged.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    // Comparing addresses, not contents, tells sharing from copying. constBits() is used because
    // bits() would detach a shared QImage and return the address of a new copy.
    EXPECT_EQ(tagged.constBits(), preview.data()) << "the QImage shares the preview's pixels";
    // rgbx8 has a fourth byte that is not alpha. If the QImage were tagged with an alpha format,
    // that byte would be taken for opacity in the conversion to ARGB32.
    EXPECT_EQ(qAlpha(tagged.convertToFormat(QImage::Format_ARGB32).pixel(7, 5)), 255)
        << "Qt must see the preview as opaque";
    EXPECT_EQ(model.previewDisplayImage().colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(model.previewDisplayImage().size(), QSize(400, 300));
    const QImage row = model.thumbnailImage(0);
    EXPECT_EQ(row.colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(std::max(row.width(), row.height()), EditorModel::rowThumbnailLongEdge);
    EXPECT_EQ(qAlpha(row.convertToFormat(QImage::Format_ARGB32).pixel(3, 2)), 255);
}

// A failure of any kind, a thrown value that is no exception included, ends the loading.
TEST(Preview, LoadingFailureLeavesNothingLoaded) {
    // The failure is stored as a function because an exception object could not cover both cases:
    // 42 is not derived from std::exception, so only a catch-all handler stops it.
    struct Case {
        std::function<void()> fail;
        const char* message;
    };
    for (const Case& failure :
         {Case{[] { throw TessaryError("Cannot preview photo-1."); }, "Cannot preview photo-1."},
          Case{[] { throw 42; }, "Tessary stopped at an unexpected internal error."}}) {
        FakeEngine engine;
        EditorEngine table = engine.table();
        table.thumbnail = [&failure](const InputPhoto& photo, int) -> Composite::Image {
            // fail() throws in both cases, so the return below is reached only for the other
            // photos.
            if (photo.name == "photo-1") failure.fail();
            return EditorTest::solidImage(10, 10, 1, 1, 1);
        };
        EditorModel model(namedManifest(3), table);
        model.start();
        ASSERT_TRUE(waitFor([&] { return model.error().has_value(); })) << failure.message;
        EXPECT_EQ(*model.error(), failure.message);
        EXPECT_EQ(model.status(), "Preview unavailable");
        // photo-0 and photo-2 load without trouble, yet their thumbnails and sizes are not kept:
        // loading publishes the whole set or nothing.
        EXPECT_TRUE(model.thumbnails().empty());
        EXPECT_TRUE(model.sourceSizes().empty());
        EXPECT_FALSE(model.canSave());
    }
}

// Photos load several at once; the outcome is still that of loading them in order.
TEST(Preview, TheLowestFailingPhotoNamesTheLoadingFailure) {
    // The second case has the two kinds of failure in opposite order: photo-2 fails on its size,
    // photo-1 only on its thumbnail, and photo-1 must still win. Checking the sizes of the whole
    // list before making thumbnails, and reporting the first failure met, would name photo-2
    // instead.
    const struct {
        std::set<std::string> unreadable, unpreviewable;
        const char* message;
    } cases[] = {
        {{}, {"photo-1", "photo-3"}, "Cannot preview photo-1."},
        {{"photo-2"}, {"photo-1"}, "Cannot preview photo-1."},
        {{"photo-2"}, {"photo-3"}, "Cannot read photo-2."},
    };
    for (const auto& c : cases) {
        FakeEngine engine;
        EditorEngine table = engine.table();
        // The two replaced functions fail with different words, "read" for the size and "preview"
        // for the thumbnail, so the message shows the failing step as well as the photo.
        table.sourceSize = [&](const InputPhoto& photo) {
            if (c.unreadable.count(photo.name))
                throw TessaryError("Cannot read " + photo.name + ".");
            return Composite::Size{40, 30};
        };
        table.thumbnail = [&](const InputPhoto& photo, int) {
            if (c.unpreviewable.count(photo.name))
                throw TessaryError("Cannot preview " + photo.name + ".");
            return EditorTest::solidImage(10, 10, 1, 1, 1);
        };
        EditorModel model(namedManifest(5), table);
        model.start();
        ASSERT_TRUE(waitFor([&] { return model.error().has_value(); }));
        EXPECT_EQ(*model.error(), c.message);
        EXPECT_TRUE(model.thumbnails().empty());
        // Other photos may still be loading when the error arrives. Draining the queue here lets
        // them finish while the engine and the case captured by reference are still alive.
        settle(model);
    }
}

// The first preview's frames are made while the photos load, each once, and only for the
// photos it blends; a frame that cannot be made is the render's failure, not the loading's.
TEST(Preview, FirstFramesAreMadeWhileLoadingAndOnlyOnce) {
    FakeEngine engine;
    EditorModel model(namedManifest(3), engine.table());
    // Both settings come before start(), because the frames made during loading depend on them:
    // the mode decides whether frames are extended, and the zero weight takes photo 1 out of the
    // blend.
    model.setWhiteEdgeFill(WhiteEdgeFill::nearby);
    model.setOpacity(0, 1);
    startAndWait(model);
    settle(model);
    // Two of the three photos have a weight above zero, so two frames are fitted and extended. A
    // count of 4 would mean that the first render made them again instead of taking those from the
    // loading.
    EXPECT_EQ(engine.calls->fit, 2);
    EXPECT_EQ(engine.calls->extend, 2);
    EXPECT_EQ(engine.calls->render, 1);
    model.setOpacity(50, 1);
    model.refresh();
    settle(model);
    EXPECT_EQ(engine.calls->fit, 3) << "the photo shown later is fitted when it is first blended";

    // Here fitting fails for both photos. The test waits for the error, as no preview will come,
    // and then checks that the loading itself counts as done: the status is empty and both
    // thumbnails are there.
    FakeEngine failing;
    EditorEngine table = failing.table();
    table.fitHalf = [](const Composite::Image&, Composite::Size,
                       const std::string& name) -> Composite::HalfFrame {
        throw TessaryError("Cannot render " + name + ".");
    };
    EditorModel broken(namedManifest(2), table);
    broken.start();
    ASSERT_TRUE(waitFor([&] { return broken.error().has_value(); }));
    EXPECT_EQ(*broken.error(), "Cannot render photo-0.");
    EXPECT_EQ(broken.status(), "") << "the photos loaded";
    EXPECT_EQ(broken.thumbnails().size(), 2u);
    settle(broken);
}

TEST(Preview, RefreshBeforeLoadingClearsThePreviewAndRendersNothing) {
    FakeEngine engine;
    EditorModel model(namedManifest(2), engine.table());
    // The model is never started, so there is no preview to clear, and clearing nothing must not
    // send previewChanged.
    int previews = 0;
    QObject::connect(&model, &EditorModel::previewChanged, [&] { ++previews; });
    model.refresh();
    settle(model);
    EXPECT_EQ(engine.calls->render, 0);
    EXPECT_FALSE(model.preview());
    EXPECT_EQ(previews, 0);
}

TEST(Preview, TenRefreshesWithinTheDelayRenderOnce) {
    FakeEngine engine;
    EditorModel model(namedManifest(3), engine.table());
    startAndWait(model);
    settle(model);
    // The baseline is taken after settling; otherwise a late first render could be counted with
    // those of the loop.
    const int before = engine.calls->render;
    for (int i = 0; i < 10; ++i) {
        model.setOpacity(10 + i, 0);
        model.refresh();
    }
    settle(model);
    EXPECT_EQ(engine.calls->render, before + 1);
    // Renders append their weights away from the main thread, so the list is read under the lock.
    // The loop sets photo 0 to 10, 11 and so on up to 19, and the one render must have used the
    // last value.
    std::lock_guard guard(engine.calls->lock);
    EXPECT_EQ(engine.calls->renderedWeights.back()[0], 19) << "the newest request rendered";
}

// Changes that never pause, as in a slider drag, still render now and then: the delay from
// the first change a pending render supersedes is bounded.
TEST(Preview, AContinuousDragRendersWhileItGoesOn) {
    FakeEngine engine;
    EditorModel model(namedManifest(3), engine.table());
    startAndWait(model);
    settle(model);
    const int before = engine.calls->render;
    int previews = 0;
    QObject::connect(&model, &EditorModel::previewChanged, [&] { ++previews; });
    const auto start = std::chrono::steady_clock::now();
    for (int move = 0; move < 40; ++move) {
        // Moves are timed from the start, not from the previous move, so a slow one does not push
        // back the rest: move 39 is due at 390 ms. Processing events meanwhile lets finished
        // previews arrive as they would during a real drag.
        while (std::chrono::steady_clock::now() < start + move * std::chrono::milliseconds(10))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        model.setOpacity(10 + move, 0);
        model.refresh();
    }
    // Checked before settle(), so only renders begun during the drag count. A delay that restarted
    // in full at each change, 10 ms apart, would not end until the drag did.
    EXPECT_GE(engine.calls->render - before, 2) << "renders while the changes go on";
    EXPECT_GE(previews, 1) << "and shows them";
    settle(model);
    std::lock_guard guard(engine.calls->lock);
    EXPECT_EQ(engine.calls->renderedWeights.back()[0], 49) << "the newest change rendered last";
}

TEST(Preview, AStaleRenderIsDroppedAndTheNewerOneShown) {
    FakeEngine engine;
    std::promise<void> firstStarted;
    std::promise<void> releaseFirst;
    std::shared_future<void> released = releaseFirst.get_future().share();
    // The callback holds the counter and the shared future by value, so they stay valid for as
    // long as the engine keeps a copy of it.
    auto renders = std::make_shared<std::atomic<int>>(0);
    engine.beforeRender = [&, renders, released] {
        // Render 1 is the first preview; render 2, at 20%, reports that it has begun and then
        // blocks. The test for exactly 2 also matters because setting a promise twice throws.
        if (++*renders == 2) {
            firstStarted.set_value();
            released.wait();
        }
    };
    EditorModel model(namedManifest(2), engine.table());
    startAndWait(model);
    int previews = 0;
    // Connected after the first preview has arrived, so the count covers only what the two
    // refreshes publish.
    QObject::connect(&model, &EditorModel::previewChanged, [&] { ++previews; });

    model.setOpacity(20, 0);
    model.refresh();
    firstStarted.get_future().wait();  // the 20% render is running
    // The 60% request is made while the 20% render is held, so that render is certain to be out of
    // date when it is released.
    model.setOpacity(60, 0);
    model.refresh();
    releaseFirst.set_value();
    settle(model);

    // The first preview, the 20% render and the 60% render: the stale one runs to its end, and
    // only its result is thrown away.
    EXPECT_EQ(*renders, 3);
    EXPECT_EQ(previews, 1) << "only the newer render is published";
    // The fake composite's level is the first weight: 60% grey, not 20%.
    const std::uint8_t level = model.preview().row(0)[0];
    // The preview holds gamma-encoded values: 0.6 in linear light becomes about 203 of 255 and 0.2
    // about 124, so a limit of 180 separates them.
    EXPECT_GT(level, 180);
}

TEST(Preview, AllZeroWeightsClearThePreviewAtOnceAndDropTheRenderInFlight) {
    FakeEngine engine;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto renders = std::make_shared<std::atomic<int>>(0);
    engine.beforeRender = [&, renders, released] {
        // The same gate as in the stale render test: the second render, at 30%, is held until the
        // test releases it.
        if (++*renders == 2) {
            started.set_value();
            released.wait();
        }
    };
    EditorModel model(namedManifest(2), engine.table());
    startAndWait(model);
    model.setOpacity(30, 0);
    model.refresh();
    started.get_future().wait();
    // Both photos must reach zero, since one with weight left would still give a picture to
    // render.
    model.setOpacity(0, 0);
    model.setOpacity(0, 1);
    model.refresh();
    // The render is still blocked and no events have been processed since refresh(), so the
    // preview can only have been cleared inside that call.
    EXPECT_FALSE(model.preview()) << "cleared without waiting for the queue";
    release.set_value();
    settle(model);
    // The released 30% render has finished by now; its late result must not bring a picture back.
    EXPECT_FALSE(model.preview());
    // The first preview and the 30% render: weights that are all zero start no third one.
    EXPECT_EQ(*renders, 2);
}

TEST(Preview, NearbyModeExtendsOncePerModeAndReference) {
    FakeEngine engine;
    EditorModel model(namedManifest(3), engine.table());
    startAndWait(model);
    settle(model);
    EXPECT_EQ(engine.calls->extend, 0) << "mode off extends nothing";
    EXPECT_EQ(engine.calls->fit, 3);

    // Settling after each change keeps the steps apart. Without it, neighbouring refreshes could
    // merge into one render and the counts below would no longer belong to single changes.
    auto refreshedTo = [&](auto change) {
        change();
        model.refresh();
        settle(model);
    };
    refreshedTo([&] { model.setOpacity(60, 2); });
    EXPECT_EQ(engine.calls->fit, 3) << "mode off keeps its fitted frames too";
    refreshedTo([&] { model.setWhiteEdgeFill(WhiteEdgeFill::nearby); });
    EXPECT_EQ(engine.calls->extend, 3);
    refreshedTo([&] { model.setOpacity(40, 1); });
    EXPECT_EQ(engine.calls->extend, 3) << "an opacity change only re-blends";
    // Photo 2 is hidden and shown again; its extended frame must outlive the time at zero weight,
    // so the count stays at 3.
    refreshedTo([&] { model.setOpacity(0, 2); });
    refreshedTo([&] { model.setOpacity(50, 2); });
    EXPECT_EQ(engine.calls->extend, 3);

    // Switching the mode off drops the extended frames, so coming back adds three: 3 + 3 = 6.
    refreshedTo([&] { model.setWhiteEdgeFill(WhiteEdgeFill::off); });
    refreshedTo([&] { model.setWhiteEdgeFill(WhiteEdgeFill::nearby); });
    EXPECT_EQ(engine.calls->extend, 6) << "a mode round trip extends every visible photo again";

    // With a gaps-only reference: it is fitted once, never extended, never blended, and the
    // others are extended again for the new reference.
    const int fitsBefore = engine.calls->fit;
    refreshedTo([&] {
        model.setWhiteEdgeFill(WhiteEdgeFill::reference);
        model.setReferenceIndex(1);
    });
    // Photos 0 and 2 are extended for the new reference, photo 1 is not: 6 + 2 = 8. The fits rise
    // by three because the reference needs a fitted frame as well.
    EXPECT_EQ(engine.calls->extend, 8);
    EXPECT_EQ(engine.calls->fit, fitsBefore + 3);
    {
        std::lock_guard guard(engine.calls->lock);
        EXPECT_EQ(engine.calls->renderedWeights.back(), (std::vector<double>{0, 80, 50}));
    }
    refreshedTo([&] { model.setReferenceIndex(0); });
    // Now photos 1 and 2 are extended against photo 0: 8 + 2 = 10. Photo 2 has to be done again
    // although it was extended before, as its fill came from the other reference.
    EXPECT_EQ(engine.calls->extend, 10) << "another reference fills the edges anew";
}

TEST(Preview, ReferenceModeWithoutAPhotoRendersWithoutFilling) {
    FakeEngine engine;
    EditorModel model(namedManifest(2), engine.table());
    startAndWait(model);
    // The mode asks for a reference but none is chosen. The preview must then render as with the
    // mode off, not fail or wait for a choice.
    model.setWhiteEdgeFill(WhiteEdgeFill::reference);
    model.setOpacity(50, 0);
    model.refresh();
    settle(model);
    EXPECT_EQ(engine.calls->render, 2);
    EXPECT_EQ(engine.calls->extend, 0);
    EXPECT_EQ(engine.calls->fit, 2) << "fitted once for the first preview, then cached";
}

TEST(Preview, ARenderFailureKeepsTheOldPreviewAndSetsError) {
    struct Case {
        std::function<void()> fail;
        const char* message;
    };
    for (const Case& failure :
         {Case{[] { throw TessaryError("The reference photo must match the frame dimensions."); },
               "The reference photo must match the frame dimensions."},
          Case{[] { throw 42; }, "Tessary stopped at an unexpected internal error."}}) {
        FakeEngine engine;
        // The flag stays off during the first render so that there is an old preview to keep. It
        // is atomic because the test sets it while renders read it from another thread.
        auto failing = std::make_shared<std::atomic<bool>>(false);
        engine.failRender = [failing, &failure] {
            if (*failing) failure.fail();
        };
        EditorModel model(namedManifest(2), engine.table());
        startAndWait(model);
        const Composite::Image before = model.preview();
        *failing = true;
        model.setOpacity(10, 0);
        model.refresh();
        ASSERT_TRUE(waitFor([&] { return model.error().has_value(); })) << failure.message;
        EXPECT_EQ(*model.error(), failure.message);
        EXPECT_TRUE(model.preview() == before);
        // Unlike a loading failure, which sets "Preview unavailable", a failed render leaves the
        // status empty and is reported through error() alone.
        EXPECT_EQ(model.status(), "");
    }
}

TEST(Preview, CanvasFollowsTheReferenceAndIsReducedToTheLongEdge) {
    FakeEngine engine;
    engine.sizeOf = [](const InputPhoto& photo) {
        return photo.name == "photo-1" ? Composite::Size{6000, 4000} : Composite::Size{300, 200};
    };
    EditorModel model(namedManifest(2), engine.table());
    startAndWait(model);
    // Without a reference the first photo sets the canvas, and a canvas below the long edge is not
    // enlarged.
    EXPECT_EQ(model.preview().size(), (Composite::Size{300, 200}));
    model.setWhiteEdgeFill(WhiteEdgeFill::reference);
    model.setReferenceIndex(1);
    model.refresh();
    // The old preview, 300 wide, stays until the new one is ready, so the wait is for the new
    // width and not just for a preview.
    ASSERT_TRUE(waitFor([&] { return model.preview().width() == 1100; }));
    // 6000 x 4000 reduced to a long edge of 1100 gives 1100 * 4000 / 6000 = 733.3, rounded to 733.
    EXPECT_EQ(model.preview().size(), (Composite::Size{1100, 733}));
}

TEST(PreviewMemory, ManyPhotosLowerThePreviewNotTheirNumber) {
    struct Case {
        int photos;
        Composite::Size canvasPhoto;
    };
    // The photo counts must not decrease along the list, because each lowered size is compared
    // with the one before it.
    const Case cases[] = {{2, {6000, 4000}},    {10, {6000, 4000}},    {40, {6000, 4000}},
                          {100, {6000, 4000}},  {300, {6000, 4000}},   {300, {400, 400}},
                          {1000, {4000, 6000}}, {100000, {6000, 4000}}};
    double previous = EditorModel::previewLongEdge;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photos);
        const EditorModel::PreviewSizes sizes =
            EditorModel::previewSizesFor(c.photos, c.canvasPhoto);
        if (c.photos <= 40) {  // float thumbnails and full-size frames fit
            EXPECT_EQ(sizes, EditorModel::PreviewSizes{});
            continue;
        }
        EXPECT_TRUE(sizes.compactThumbnails);
        EXPECT_LT(sizes.canvasLongEdge, EditorModel::previewLongEdge);
        EXPECT_GE(sizes.canvasLongEdge, EditorModel::smallestPreviewLongEdge);
        // A thumbnail smaller than the canvas would have to be enlarged to fill its frame.
        EXPECT_GE(sizes.thumbnailLongEdge, sizes.canvasLongEdge);
        // At long edge L a square has L * L pixels and a 3:2 photo only two thirds of that, so 300
        // square photos need a smaller edge than the 300 of the case before. The result is not
        // stored in previous, as the next case is 3:2 again.
        if (c.canvasPhoto.width == c.canvasPhoto.height) {
            EXPECT_LT(sizes.canvasLongEdge, previous) << "a square canvas holds more pixels";
            continue;
        }
        EXPECT_LE(sizes.canvasLongEdge, previous);
        previous = sizes.canvasLongEdge;
        // At the smallest edge the size can go no lower, so the budget may be exceeded and the
        // checks below do not apply.
        if (sizes.canvasLongEdge == EditorModel::smallestPreviewLongEdge) continue;
        // 8 bytes a pixel for each thumbnail and each half-precision frame, 2:3 pixels.
        const double bytes = 8.0 * c.photos * 2 / 3 *
                             (sizes.canvasLongEdge * sizes.canvasLongEdge +
                              double(sizes.thumbnailLongEdge) * sizes.thumbnailLongEdge);
        // The 1% leaves room for rounding the edges to whole pixels. The lower limit catches sizes
        // reduced further than the budget asks.
        EXPECT_LE(bytes, EditorModel::previewMemoryBudget * 1.01);
        EXPECT_GT(bytes, EditorModel::previewMemoryBudget * 0.9) << "the budget is not wasted";
        // Aligned frames take 16 bytes a pixel: a smaller canvas, the same thumbnails.
        const EditorModel::PreviewSizes aligned =
            EditorModel::previewSizesFor(c.photos, c.canvasPhoto, true);
        EXPECT_EQ(aligned.thumbnailLongEdge, sizes.thumbnailLongEdge);
        EXPECT_LT(aligned.canvasLongEdge, sizes.canvasLongEdge);
        // Only the frames double, from 8 to 16 bytes a pixel, hence the factor 2 on the canvas
        // term and none on the thumbnail term.
        const double alignedBytes = 8.0 * c.photos * 2 / 3 *
                                    (2 * aligned.canvasLongEdge * aligned.canvasLongEdge +
                                     double(sizes.thumbnailLongEdge) * sizes.thumbnailLongEdge);
        // The aligned canvas is smaller and may reach the lower limit where the plain one did not,
        // so it needs its own check.
        if (aligned.canvasLongEdge > EditorModel::smallestPreviewLongEdge) {
            EXPECT_LE(alignedBytes, EditorModel::previewMemoryBudget * 1.01);
        }
    }
    EXPECT_EQ(EditorModel::previewSizesFor(10, {6000, 4000}, true), EditorModel::PreviewSizes{});
}

TEST(PreviewMemory, ThumbnailsAreKeptAtSixteenBitsAtTheLoweredSize) {
    FakeEngine fake;
    fake.sizeOf = [](const InputPhoto&) { return Composite::Size{6000, 4000}; };
    EditorEngine engine = fake.table();
    // Several photos load at once, so the replaced thumbnail function can run on more than one
    // thread and the set needs a lock.
    std::mutex mutex;
    std::set<int> longEdges;
    engine.thumbnail = [&](const InputPhoto& photo, int longEdge) {
        {
            const std::lock_guard lock(mutex);
            longEdges.insert(longEdge);
        }
        // The last photo has a transparent corner, which only a float thumbnail keeps.
        Composite::Image image = EditorTest::solidImage(60, 40, 0.25f, 0.5f, 0.75f);
        if (photo.name != "photo-99") return image;
        auto transparent = Composite::Bitmap::tryCreate(60, 40, Composite::PixelFormat::rgbaFloat,
                                                        Composite::linearSRGB());
        // Copies the 40 rows in one block. This relies on both bitmaps having the same row stride,
        // which holds only while their width and pixel format agree.
        std::memcpy(transparent->row(0), image.row(0), std::size_t(image.bytesPerRow()) * 40);
        // Four floats are one pixel, so just the top left one becomes transparent; that is enough
        // to keep the whole thumbnail in float.
        std::fill_n(reinterpret_cast<float*>(transparent->row(0)), 4, 0.0f);
        return Composite::Image(std::move(*transparent));
    };
    {
        // A few photos fit the budget as they come.
        EditorModel few(namedManifest(3), engine);
        startAndWait(few);
        EXPECT_FALSE(few.previewSizes().compactThumbnails);
        EXPECT_EQ(few.thumbnails()[0].format(), Composite::PixelFormat::rgbaFloat);
        // The queue is drained before the set is cleared, so that no late call from this model
        // adds its full-size edge to those of the next.
        few.work().waitUntilIdle();
        const std::lock_guard lock(mutex);
        longEdges.clear();
    }
    EditorModel model(namedManifest(100), engine);
    model.start();
    // A hundred photos take a while under the sanitizers.
    ASSERT_TRUE(waitFor([&] { return bool(model.preview()); }, std::chrono::seconds(120)));
    const EditorModel::PreviewSizes sizes = model.previewSizes();
    ASSERT_LT(sizes.canvasLongEdge, EditorModel::previewLongEdge);
    // Exactly one value: no photo was first loaded at the normal edge and then again at the
    // lowered one.
    EXPECT_EQ(longEdges, std::set<int>{sizes.thumbnailLongEdge});
    ASSERT_EQ(model.thumbnails().size(), 100u);
    // Stops at photo 98, since photo 99 has the transparent corner and is checked on its own
    // below.
    for (std::size_t k = 0; k + 1 < 100; ++k)
        ASSERT_EQ(model.thumbnails()[k].format(), Composite::PixelFormat::rgbx16) << k;
    EXPECT_EQ(model.thumbnails().back().format(), Composite::PixelFormat::rgbaFloat);
    EXPECT_TRUE(sizes.compactThumbnails);
    // The canvas is landscape, so its width is the long edge.
    EXPECT_EQ(model.preview().width(), int(sizes.canvasLongEdge));
    // The 16-bit copy keeps the colour to far below what the 8-bit preview shows.
    const Composite::Image back = Composite::converted(
        model.thumbnails()[0], Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    // The pixel at column 9, row 7, with four floats to a pixel. One step of an 8-bit channel is
    // about 0.004, some forty times the tolerance used here.
    const float* px = reinterpret_cast<const float*>(back.row(7)) + 4 * 9;
    EXPECT_NEAR(px[0], 0.25f, 1e-4f);
    EXPECT_NEAR(px[1], 0.5f, 1e-4f);
    EXPECT_NEAR(px[2], 0.75f, 1e-4f);
}

}  // namespace
