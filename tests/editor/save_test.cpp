// SPDX-License-Identifier: GPL-3.0-or-later
// The save flows: the job's steps and texts, the dialog, the receipt and the failure messages.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "editor/composite_plan.h"
#include "editor/editor_model.h"
#include "editor/save_job.h"
#include "editor_fixtures.h"
#include "job/tessary_error.h"

namespace {

using EditorTest::FakeEngine;
using EditorTest::namedManifest;
using EditorTest::readFile;
using EditorTest::TemporaryFolder;
using EditorTest::waitFor;
namespace fs = std::filesystem;

// A model over a fake engine, loaded, whose quit action counts.
struct SavingModel {
    // The signals are connected before start(), and the lists fill through lambdas that capture
    // this, so an instance must stay where it was built. The constructor returns with the model
    // loaded and the statuses emptied, which leaves a test seeing the texts of its own save and
    // not those of loading.
    explicit SavingModel(const EditorEngine& table, Manifest manifest = namedManifest(3))
        : model(std::move(manifest), table) {
        model.setQuitAction([this] { ++quits; });
        QObject::connect(&model, &EditorModel::statusChanged,
                         [this] { statuses.push_back(model.status().toStdString()); });
        QObject::connect(&model, &EditorModel::busyChanged,
                         [this] { busyValues.push_back(model.busy()); });
        model.start();
        // EXPECT rather than ASSERT, because ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(waitFor([this] { return model.canSave(); }));
        statuses.clear();
    }
    // Two recorded changes are needed, busy and then idle again, so an idle model whose save has
    // not begun does not count as done. A test that saves twice with one model clears busyValues
    // in between.
    bool waitUntilDone() {
        return waitFor([this] { return busyValues.size() >= 2 && !model.busy(); });
    }
    EditorModel model;
    int quits = 0;
    std::vector<std::string> statuses;
    std::vector<bool> busyValues;
};

// The fake save and receipt functions check what the job hands them and record it. The model's
// side, meaning statuses, busy changes and the quit action, is checked once the job is over.
TEST(Save, SaveToLightroomRunsTheJobWithItsTextsAndQuits) {
    FakeEngine engine;
    std::vector<std::pair<fs::path, bool>> saves;
    std::string receipt;
    EditorEngine table = engine.table();
    table.save = [&](const Composite::Image& image, const fs::path& target, OutputFormat format,
                     const std::vector<std::string>& protectedPaths, bool unique,
                     const Composite::SaveOptions&) {
        EXPECT_EQ(format, OutputFormat::jpeg);
        EXPECT_EQ(image.size(), (Composite::Size{400, 300}));
        // The path of photo-1 is expected too, although its layer has no weight: originals are
        // protected from overwriting whether or not they are blended.
        EXPECT_EQ(protectedPaths,
                  (std::vector<std::string>{"/originals/photo-0.CR3", "/originals/photo-1.CR3",
                                            "/originals/photo-2.CR3"}));
        saves.emplace_back(target, unique);
        // The returned path differs from the target asked for, which lets the test tell which of
        // the two ends up in the receipt.
        return fs::path("/nonexistent/output/photo-0-Tessary-2.jpg");
    };
    table.writeReceipt = [&](const fs::path& path, const std::string& bytes) {
        EXPECT_EQ(path, "/nonexistent/receipt.txt");
        receipt = bytes;
    };
    SavingModel saving(table);
    saving.model.setFormat(OutputFormat::jpeg);
    saving.model.setOpacity(0, 1);  // photo-1 is not blended and not decoded
    saving.model.saveToLightroom();
    // The model is busy as soon as the call returns, before the test waits for anything.
    EXPECT_TRUE(saving.model.busy());
    ASSERT_TRUE(saving.waitUntilDone());

    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].first, "/nonexistent/output/photo-0-Tessary.jpg");
    EXPECT_TRUE(saves[0].second) << "Save to Lightroom numbers a taken name";
    // The receipt holds the path that save returned, with its -2, and not the target that was
    // passed in.
    EXPECT_EQ(receipt, "/nonexistent/output/photo-0-Tessary-2.jpg");
    // Three photos less the one at opacity 0 leaves two full-size decodes.
    EXPECT_EQ(engine.calls->fullImage, 2);
    // There is no text for photo-1, and the saving text names the target asked for. The last entry
    // is the empty status that ends the save.
    EXPECT_EQ(saving.statuses,
              (std::vector<std::string>{"Rendering full-resolution composite\u2026",
                                        "Blending photo-0\u2026", "Blending photo-2\u2026",
                                        "Saving photo-0-Tessary.jpg\u2026", ""}));
    EXPECT_EQ(saving.busyValues, (std::vector<bool>{true, false}));
    EXPECT_EQ(saving.quits, 1);
    EXPECT_FALSE(saving.model.error());
}

// The same model saves twice: the first attempt fails with a system error, the second succeeds.
// This shows that a failure leaves the model able to save and that quitting waits for success.
TEST(Save, AFailedSaveIsReportedAndCanBeRepeated) {
    FakeEngine engine;
    int attempts = 0;
    EditorEngine table = engine.table();
    table.save = [&](const Composite::Image&, const fs::path& target, OutputFormat,
                     const std::vector<std::string>&, bool,
                     const Composite::SaveOptions&) -> fs::path {
        // The counter is raised before the comparison, so the first call throws and later calls
        // return their target.
        if (++attempts == 1) throw std::system_error(EACCES, std::generic_category(), "open");
        return target;
    };
    SavingModel saving(table);
    saving.model.saveToLightroom();
    ASSERT_TRUE(saving.waitUntilDone());
    ASSERT_TRUE(saving.model.error());
    // A system error is shown as the target's folder, a blank line and the system's own reason.
    // Taking the reason from the same category keeps the test independent of the platform's
    // wording.
    EXPECT_EQ(saving.model.error()->toStdString(), "Could not save to /nonexistent/output.\n\n" +
                                                       std::generic_category().message(EACCES));
    EXPECT_EQ(saving.model.status(), "");
    EXPECT_EQ(saving.quits, 0);
    EXPECT_EQ(engine.calls->receipt, 0) << "no receipt after a failed save";
    EXPECT_TRUE(saving.model.canSave());

    saving.model.setError(std::nullopt);
    // The first save left two entries here, which would already meet the count that
    // waitUntilDone() asks for.
    saving.busyValues.clear();
    saving.model.saveToLightroom();
    ASSERT_TRUE(saving.waitUntilDone());
    EXPECT_FALSE(saving.model.error());
    EXPECT_EQ(saving.quits, 1);
}

// A preview that is due when a save starts is held back while the job runs. If the save fails the
// editor stays open, so that preview still has to be rendered, with the settings as they are now.
TEST(Save, AFailedSaveRendersThePreviewItKeptFromRunning) {
    FakeEngine engine;
    EditorEngine table = engine.table();
    table.save = [](const Composite::Image&, const fs::path&, OutputFormat,
                    const std::vector<std::string>&, bool,
                    const Composite::SaveOptions&) -> fs::path {
        // The lambda needs its written return type: with nothing but a throw in its body it would
        // be deduced as void and would not fit the engine's function.
        throw TessaryError("No available filename. Choose a name with Save As.");
    };
    SavingModel saving(table);
    // The first preview has to be in before the counter is connected; otherwise it could be
    // mistaken for the one the failed save held back.
    ASSERT_TRUE(waitFor([&] { return bool(saving.model.preview()); }));
    int previews = 0;
    QObject::connect(&saving.model, &EditorModel::previewChanged, [&] { ++previews; });
    saving.model.setOpacity(30, 0);
    saving.model.refresh();
    saving.model.saveToLightroom();  // within the 45 ms: the preview has not started
    ASSERT_TRUE(saving.waitUntilDone());
    ASSERT_TRUE(saving.model.error());
    // No preview came during the save. The one awaited next is therefore started by the save's
    // end.
    EXPECT_EQ(previews, 0);
    ASSERT_TRUE(waitFor([&] { return previews == 1; }, std::chrono::milliseconds(2000)));
    // The fake composite's level is the first layer's weight: 30 %, not the earlier 100 %.
    EXPECT_LT(saving.model.preview().row(0)[0], 200);
}

// An error raised while decoding already says what went wrong, so it is shown as it is, without
// the "Could not save to" heading that a failed write gets.
TEST(Save, DecodingFailuresPassUnchanged) {
    FakeEngine engine;
    EditorEngine table = engine.table();
    table.fullImage = [](const InputPhoto& photo, Composite::Size) -> Composite::Image {
        throw TessaryError("Cannot open " + photo.name + ".");
    };
    SavingModel saving(table);
    saving.model.saveToLightroom();
    ASSERT_TRUE(saving.waitUntilDone());
    EXPECT_EQ(*saving.model.error(), "Cannot open photo-0.");
    EXPECT_EQ(engine.calls->save, 0);
}

// Whatever a step throws, the save ends: not busy, the reason shown, nothing saved.
TEST(Save, AFailureOfAnyKindEndsTheSave) {
    // Neither an int nor a string literal derives from std::exception, so handlers for that type
    // would miss both. One is thrown while decoding and the other while saving, to cover both
    // stages of the job.
    for (bool whileDecoding : {true, false}) {
        FakeEngine engine;
        EditorEngine table = engine.table();
        if (whileDecoding)
            table.fullImage = [](const InputPhoto&, Composite::Size) -> Composite::Image {
                throw 42;
            };
        else
            table.save = [](const Composite::Image&, const fs::path&, OutputFormat,
                            const std::vector<std::string>&, bool,
                            const Composite::SaveOptions&) -> fs::path { throw "encoder gave up"; };
        SavingModel saving(table);
        saving.model.saveToLightroom();
        ASSERT_TRUE(saving.waitUntilDone())
            << "still busy; failed while decoding: " << whileDecoding;
        ASSERT_TRUE(saving.model.error());
        // Such a value carries no message the editor could show, so a general text stands in for
        // it.
        EXPECT_EQ(*saving.model.error(), "Tessary stopped at an unexpected internal error.");
        EXPECT_EQ(saving.model.status(), "");
        EXPECT_EQ(engine.calls->receipt, 0);
        EXPECT_EQ(saving.quits, 0);
        // The model must be usable again and not stuck in a save that will never report its end.
        EXPECT_TRUE(saving.model.canSave());
    }
}

// A gate a worker waits at until the test opens it.
struct Gate {
    // Reports the arrival first and then blocks. The predicate is checked before sleeping, so a
    // gate released early does not hold the worker, and an open gate stays open for later callers.
    void wait() {
        std::unique_lock lock(mutex);
        reached = true;
        arrived.notify_all();
        opened.wait(lock, [this] { return open; });
    }
    // Blocks the calling thread until a worker is inside wait(). The flag is kept, so it does not
    // matter if the worker arrived before this call.
    void waitUntilReached() {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [this] { return reached; });
    }
    void release() {
        {
            // The inner scope gives the mutex back before the notification, so the woken worker
            // does not have to wait for it again.
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived, opened;
    bool reached = false, open = false;
};

// The second decode is parked at the gate while the test cancels. The outcome then does not depend
// on timing: the request is in place before the worker can go on to the third photo.
TEST(Save, ReportsItsStepsAndStopsBetweenPhotosWhenCancelled) {
    FakeEngine engine;
    EditorEngine table = engine.table();
    auto gate = std::make_shared<Gate>();
    std::atomic<int> decoded{0};
    // The capture copies the earlier fullImage before the assignment replaces it. Without that
    // copy the wrapper would end up calling itself. The gate is shared so that copies of the
    // function keep it alive.
    table.fullImage = [gate, &decoded, inner = table.fullImage](const InputPhoto& photo,
                                                                Composite::Size canvas) {
        // The first decode passes, the second waits here, and a third would pass again but raise
        // the count that is checked below.
        if (++decoded == 2) gate->wait();
        return inner(photo, canvas);
    };
    SavingModel saving(table);
    std::vector<SaveSteps> steps;
    QObject::connect(&saving.model, &EditorModel::saveStepsChanged, [&] {
        // The steps are an optional that is empty again once the save has ended, so that last
        // signal adds nothing to the list.
        if (saving.model.saveSteps()) steps.push_back(*saving.model.saveSteps());
    });
    saving.model.cancelSave();  // idle: nothing to stop
    EXPECT_FALSE(saving.model.cancellingSave());
    saving.model.saveToLightroom();
    gate->waitUntilReached();
    // The worker reaching the gate does not mean its second step has arrived at the model, so the
    // test waits for that separately.
    ASSERT_TRUE(waitFor([&] { return steps.size() == 2; }));
    EXPECT_TRUE(saving.model.canCancelSave());
    // The gate is still closed, so the save cannot end here: the model shows that it is cancelling
    // and offers no second cancel.
    saving.model.cancelSave();
    EXPECT_TRUE(saving.model.cancellingSave());
    EXPECT_FALSE(saving.model.canCancelSave());
    gate->release();
    ASSERT_TRUE(saving.waitUntilDone());

    // The first number counts the photos finished before this step. The total is the three photos
    // and one more step for saving, hence 4, and no step for the third photo or the saving
    // appears.
    EXPECT_EQ(steps,
              (std::vector<SaveSteps>{{0, 4, "Blending 1 of 3"}, {1, 4, "Blending 2 of 3"}}));
    // The decode already under way is allowed to finish; the cancel takes effect before the next
    // one.
    EXPECT_EQ(decoded, 2) << "stopped before the third photo";
    EXPECT_EQ(engine.calls->save, 0);
    EXPECT_EQ(engine.calls->receipt, 0);
    EXPECT_EQ(saving.quits, 0);
    EXPECT_FALSE(saving.model.error()) << "a cancel is no failure";
    EXPECT_FALSE(saving.model.saveSteps());
    EXPECT_FALSE(saving.model.cancellingSave());
    EXPECT_EQ(saving.model.status(), "");
    EXPECT_TRUE(saving.model.canSave());
}

// A focus stack or exposure fusion reads every photo's bands after the last photo's step has
// begun: Cancel stops it at the next band, not once the whole merge is done.
TEST(Save, CancelStopsAMergeAtItsNextBand) {
    // The job is run directly, without a model, over photos that are 6000 rows high, so that the
    // merge has many bands left to read when the cancel comes.
    TemporaryFolder folder;
    SaveSnapshot snapshot;
    for (int i = 0; i < 3; ++i) {
        const fs::path photo = folder.path / ("photo-" + std::to_string(i) + ".tif");
        EditorTest::writePhoto(photo, 1500, 6000, 0, 60 + 40 * i);
        snapshot.manifest.inputs.push_back({photo.string(), photo.filename().string(), {}, {}});
    }
    snapshot.manifest.directory = folder.path.string();
    snapshot.format = OutputFormat::tiff;
    snapshot.url = folder.path / "merged.tif";
    snapshot.writeReceipt = false;
    snapshot.plan.canvas = {1500, 6000};
    snapshot.plan.blendOrder = {0, 1, 2};
    snapshot.plan.layerWeights = {100, 80, 70};
    EditorEngine engine = EditorEngine::standard();
    std::atomic<bool> cancel{false};
    std::atomic<int> readsAfterCancel{0};
    // Wraps the standard engine's row reader: opening a photo is passed on unchanged, and the
    // returned source counts each read before doing it.
    engine.photoRows = [&, inner = engine.photoRows](const InputPhoto& photo,
                                                     Composite::Size canvas) {
        Composite::RowSource rows = inner(photo, canvas);
        return Composite::RowSource([&, rows](Composite::Bitmap& band, int y0, int y1) {
            // The flag converts to 0 or 1, so reads made before the cancel add nothing.
            readsAfterCancel += cancel.load();
            rows(band, y0, y1);
        });
    };
    SaveControl control;
    // The request is raised from inside the job, at the moment the third photo's step is
    // announced. At that point the steps alone would suggest that the photos are nearly done.
    control.advanced = [&](const SaveSteps& step) {
        if (step.text == "Blending 3 of 3") cancel = true;
    };
    control.cancelled = [&] { return cancel.load(); };
    for (const StackMode mode : {StackMode::focus, StackMode::fuse}) {
        SCOPED_TRACE(StackModes::info(mode).label.data());
        snapshot.plan.stack.mode = mode;
        // Both values are left over from the previous mode. With the flag still set, the second
        // run would be cancelled before it reached its merge.
        cancel = false;
        readsAfterCancel = 0;
        // The job reports a cancel to its caller by throwing, which keeps it apart from a normal
        // return.
        EXPECT_THROW(runSaveJob(snapshot, engine, {}, control), SaveCancelled);
        // Bands already asked for on other threads may finish; the merge reads dozens.
        EXPECT_LE(readsAfterCancel.load(), 3 * 2);
        // The cancel came before the saving step, so nothing may stand under the target's name.
        EXPECT_FALSE(fs::exists(snapshot.url));
    }
}

TEST(Save, PhotosOpenedAgainForEachBandAreOneStepEach) {
    // More photos than stay open, read by rows in several bands: those beyond are opened again
    // for each band, and still count one step.
    constexpr int count = 70;
    FakeEngine engine;
    EditorEngine table = engine.table();
    std::atomic<int> opened{0};
    // Counts how often a photo is opened, not how often it is read: the returned source can be
    // called for several bands without raising the count.
    table.photoRows = [&opened](const InputPhoto&, Composite::Size canvas) {
        ++opened;
        return Composite::RowSource(
            [width = int(canvas.width)](Composite::Bitmap& rows, int y0, int y1) {
                // The row index counts from the top of the band: a band from 200 to 300 fills rows
                // 0 to 99. Each pixel is four floats, so a row holds 4 * width values.
                for (int y = 0; y < y1 - y0; ++y) {
                    auto* p = reinterpret_cast<float*>(rows.row(y));
                    for (int i = 0; i < 4 * width; ++i) p[i] = 0.5f;
                }
            });
    };
    SaveSnapshot snapshot;
    snapshot.manifest = namedManifest(count);
    snapshot.url = "/nonexistent/output/stack.tif";
    LayerState layers = LayerState::initial(snapshot.manifest.inputs, {1500, 1200});
    // The median needs the values of the photos together at each pixel, so it goes through them
    // band by band instead of adding one whole photo after another.
    layers.stack.mode = StackMode::median;
    snapshot.plan = compositePlan(layers, snapshot.manifest.inputs, std::nullopt);
    std::vector<SaveSteps> steps;
    std::vector<std::string> texts;
    // The job gets a callback for texts and a control of which just the step callback is set. The
    // control's other members stay empty, so this run is never asked to stop.
    runSaveJob(snapshot, table, [&](const std::string& text) { texts.push_back(text); },
               {[&](const SaveSteps& step) { steps.push_back(step); }, {}, {}});
    // The steps below prove something only if photos really were reopened, so this asks for more
    // than 76 openings of the 70 photos.
    EXPECT_GT(opened, count + 6) << "no photo was opened again";
    // One step for each of the 70 photos and one for saving make 71, however many bands were read.
    ASSERT_EQ(steps.size(), std::size_t(count + 1));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(steps[std::size_t(i)].done, i);
        EXPECT_EQ(steps[std::size_t(i)].text,
                  "Blending " + std::to_string(i + 1) + " of " + std::to_string(count));
    }
    // The saving step comes last, with 70 of 71 steps done.
    EXPECT_EQ(steps.back().done, count);
    EXPECT_EQ(steps.back().total, count + 1);
    // A set drops repeats, so equal sizes mean that no text was reported twice, as would happen if
    // a reopened photo announced itself again.
    std::set<std::string> distinct(texts.begin(), texts.end());
    EXPECT_EQ(distinct.size(), texts.size()) << "a text came twice";
}

TEST(Save, TheReferenceIsDecodedOnceAndFillsTheOtherLayers) {
    FakeEngine engine;
    std::vector<const Composite::Image*> references;
    EditorEngine table = engine.table();
    // Records the reference that was passed in and returns the frame untouched, so the test
    // follows the calls and not the filling itself.
    table.extendWhiteEdges = [&](const Composite::Image& frame, const Composite::Image* reference) {
        references.push_back(reference);
        return frame;
    };
    SavingModel saving(table);
    saving.model.setWhiteEdgeFill(WhiteEdgeFill::reference);
    saving.model.setReferenceIndex(2);
    // The reference then is a layer of the blend as well as the source for the others' edges, and
    // its single decode has to serve both.
    saving.model.setReferenceOnlyForGaps(false);
    saving.model.saveToLightroom();
    ASSERT_TRUE(saving.waitUntilDone());
    EXPECT_EQ(engine.calls->fullImage, 3) << "reference once, then each other layer";
    // With photo-2 as the reference, the two calls belong to photo-0 and photo-1.
    ASSERT_EQ(references.size(), 2u) << "the reference's own layer is never extended";
    EXPECT_NE(references[0], nullptr);
    // Index 0 is the general rendering text, so index 1 is the first photo blended.
    EXPECT_EQ(saving.statuses[1], "Blending photo-2\u2026") << "the reference leads the blend";
}

// Save As works in two halves: a request goes to the dialog, and the save starts when the answer
// comes back. Keeping the callback lets the test change the model in between, as if the dialog
// were still open.
TEST(Save, SaveAsAsksTheDialogAndSavesWhereItSays) {
    FakeEngine engine;
    std::vector<std::pair<fs::path, bool>> saves;
    EditorEngine table = engine.table();
    table.save = [&](const Composite::Image&, const fs::path& target, OutputFormat format,
                     const std::vector<std::string>&, bool unique, const Composite::SaveOptions&) {
        EXPECT_EQ(format, OutputFormat::dng) << "the format when the dialog was opened";
        saves.emplace_back(target, unique);
        return target;
    };
    SavingModel saving(table);
    SaveDialogRequest asked;
    std::function<void(std::optional<QString>)> answer;
    // The callback is kept instead of called, so saveAs() returns with no answer given yet.
    saving.model.setSaveDialog([&](const SaveDialogRequest& request, auto done) {
        asked = request;
        answer = done;
    });
    saving.model.setFormat(OutputFormat::dng);
    saving.model.setWhiteEdgeFill(WhiteEdgeFill::reference);
    saving.model.setReferenceIndex(1);
    saving.model.saveAs();
    // With a reference set, both the name and the folder come from that photo, here photo-1.
    EXPECT_EQ(asked.suggestedName, "photo-1-Tessary.dng");
    EXPECT_EQ(asked.startFolder, "/originals") << "the reference photo's folder";
    EXPECT_EQ(asked.format, OutputFormat::dng);
    EXPECT_EQ(asked.nameFilter.toStdString(), OutputFormats::nameFilter(OutputFormat::dng));

    answer(std::nullopt);  // cancelled
    EXPECT_FALSE(saving.model.busy());

    // Without a reference fill, the name comes from the first photo and the folder from the
    // manifest, although the reference index is still set.
    saving.model.setWhiteEdgeFill(WhiteEdgeFill::off);
    saving.model.saveAs();
    EXPECT_EQ(asked.suggestedName, "photo-0-Tessary.dng");
    EXPECT_EQ(asked.startFolder, "/nonexistent/output");
    // The format changes while the dialog is open. The save must still be a DNG, since the
    // suggested name and the filter were made for that.
    saving.model.setFormat(OutputFormat::tiff);
    answer(QStringLiteral("/elsewhere/chosen.dng"));
    ASSERT_TRUE(saving.waitUntilDone());
    // One save for two dialogs: the cancelled one wrote nothing.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].first, "/elsewhere/chosen.dng");
    EXPECT_FALSE(saves[0].second) << "Save As takes the name as chosen";
    EXPECT_EQ(saving.quits, 1);
}

// A fitting extension is kept as typed, in either case and in its longer spelling: t.tiff stays
// for TIFF and t.Jpeg for JPEG. A foreign one is added to and not replaced, so test.jpg becomes
// test.jpg.dng. In "t.dng.tif" only the last extension counts, and "t." does not get a second dot.
TEST(Save, SaveAsTargetCarriesTheFormatsExtension) {
    struct Case {
        const char* chosen;
        OutputFormat format;
        const char* written;
    };
    for (const Case& c : {Case{"/a/test.jpg", OutputFormat::dng, "/a/test.jpg.dng"},
                          Case{"/a/test.DNG", OutputFormat::dng, "/a/test.DNG"},
                          Case{"/a/t.tiff", OutputFormat::tiff, "/a/t.tiff"},
                          Case{"/a/t.Jpeg", OutputFormat::jpeg, "/a/t.Jpeg"},
                          Case{"/a/t.tif", OutputFormat::jpeg, "/a/t.tif.jpg"},
                          Case{"/a/t", OutputFormat::jpeg, "/a/t.jpg"},
                          Case{"/a/t.", OutputFormat::tiff, "/a/t.tif"},
                          Case{"/a/t.dng.tif", OutputFormat::dng, "/a/t.dng.tif.dng"}})
        EXPECT_EQ(saveAsTarget(c.chosen, c.format), fs::path(c.written)) << c.chosen;
}

// Both flows check first whether there is anything to save. Save As must do so before it asks, or
// the user would choose a name for a save that cannot happen.
TEST(Save, NoFlowStartsWhenSavingIsImpossible) {
    FakeEngine engine;
    SavingModel saving(engine.table());
    int dialogs = 0;
    saving.model.setSaveDialog([&](const SaveDialogRequest&, auto) { ++dialogs; });
    saving.model.setWhiteEdgeFill(WhiteEdgeFill::reference);
    saving.model.setReferenceIndex(0);
    saving.model.setOpacity(0, 1);
    saving.model.setOpacity(0, 2);  // only the gaps-only reference is left
    saving.model.saveToLightroom();
    saving.model.saveAs();
    EXPECT_FALSE(saving.model.busy());
    EXPECT_EQ(dialogs, 0);
}

// --- With the real engine and files ----------------------------------------------------------

TEST(Save, SuggestedNameTakesTheLastNamedComponentOfTheOriginal) {
    Manifest manifest = namedManifest(2);
    // Trailing slashes leave an empty last component, so the name has to come from the last one
    // that is not empty. A bare filename without any folder works as well.
    for (const char* original : {"/Volumes/Photos/IMG_0042.CR3", "/Volumes/Photos/IMG_0042.CR3/",
                                 "/Volumes/Photos/IMG_0042.CR3//", "IMG_0042.CR3"}) {
        manifest.inputs[1].original = original;
        EXPECT_EQ(suggestedFilename(manifest, 1, OutputFormat::tiff), "IMG_0042-Tessary.tif")
            << original;
    }
}

TEST(Save, ASuggestedNameTooLongForTheFolderIsCutKeepingItsEnding) {
    Manifest manifest = namedManifest(2);
    manifest.directory = fs::temp_directory_path().string();
    // The limit depends on the file system and is asked of a folder that exists, rather than
    // assumed.
    const long limit = ::pathconf(manifest.directory.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 when it has no limit to give. Above 20, the subtraction below cannot
    // wrap around: a limit of 21 still leaves 3 bytes for the stem.
    ASSERT_GT(limit, 20);
    // Room for the stem: the limit less "-Tessary.tif" and the number of a taken name, "-10000".
    const std::size_t room = std::size_t(limit) - 12 - 6;
    std::string twoByteStem = "x";  // then é, two bytes each, starting at odd offsets
    // The stem is 1 + 125 * 2 = 251 bytes, and whole characters end at odd lengths. With a limit
    // of 255 the room is 237, which is odd and is used in full; an even room would lose one byte.
    for (int i = 0; i < 125; ++i) twoByteStem += "\u00E9";
    const struct {
        std::string stem;
        std::size_t kept;  // bytes of the stem in the name
    } cases[] = {
        {"IMG_0042", 8},
        {std::string(250, 'a'), room},
        {std::string(room, 'b'), room},             // just fits
        {twoByteStem, room % 2 ? room : room - 1},  // never half a character
    };
    for (const auto& c : cases) {
        manifest.inputs[0].original = "/photos/" + c.stem + ".CR3";
        const std::string name = suggestedFilename(manifest, std::nullopt, OutputFormat::tiff);
        EXPECT_EQ(name, c.stem.substr(0, c.kept) + "-Tessary.tif") << c.stem.size();
        // The six bytes stand for a number such as "-10000": a suggested name must still fit when
        // it is taken and gets numbered.
        EXPECT_LE(name.size() + 6, std::size_t(limit));
    }
}

// Real photos, an output folder and a receipt path in a temporary folder. Each photo is its own
// original, so a test can check that a source file was left alone. The receipt lies beside the
// output folder and not in it.
struct RealJob {
    RealJob() {
        fs::create_directories(folder.path / "photos");
        fs::create_directories(folder.path / "out");
        for (int i = 0; i < 3; ++i) {
            const fs::path photo =
                folder.path / "photos" / ("IMG_00" + std::to_string(40 + i) + ".tif");
            EditorTest::writePhoto(photo, 48, 32, i == 1 ? 4 : 0);
            manifest.inputs.push_back(
                {photo.string(), photo.filename().string(), photo.string(), std::nullopt});
        }
        manifest.receipt = (folder.path / "receipt.txt").string();
        manifest.directory = (folder.path / "out").string();
    }
    TemporaryFolder folder;
    Manifest manifest;
};

// The whole flow with real files: the wanted name is taken, so the number has to show in the
// published file, in the status text and in the receipt alike.
TEST(SaveFiles, SaveToLightroomNumbersATakenNameAndWritesTheReceipt) {
    RealJob job;
    const fs::path taken = job.folder.path / "out" / "IMG_0040-Tessary.jpg";
    { std::ofstream(taken) << "earlier"; }
    SavingModel saving(EditorEngine::standard(), job.manifest);
    saving.model.setFormat(OutputFormat::jpeg);
    saving.model.saveToLightroom();
    ASSERT_TRUE(saving.waitUntilDone());
    ASSERT_FALSE(saving.model.error()) << saving.model.error()->toStdString();
    const fs::path published = job.folder.path / "out" / "IMG_0040-Tessary-2.jpg";
    EXPECT_TRUE(fs::exists(published));
    // The file that held the name first keeps its content.
    EXPECT_EQ(readFile(taken), "earlier");
    EXPECT_EQ(readFile(job.manifest.receipt), published.string());
    EXPECT_NE(std::find(saving.statuses.begin(), saving.statuses.end(),
                        "Saving IMG_0040-Tessary-2.jpg\u2026"),
              saving.statuses.end())
        << "the overlay names the file really written";
    EXPECT_EQ(saving.quits, 1);
    // Looks in the folder that holds the receipt. rfind with position 0 tests just the start of
    // the name, so a result of 0 means that the name begins with the prefix.
    for (const auto& entry : fs::directory_iterator(job.folder.path))
        EXPECT_NE(entry.path().filename().string().rfind(".tessary", 0), 0u)
            << "temporary file left behind: " << entry.path();
}

TEST(SaveFiles, SaveAsOntoAnOriginalIsRefusedWithTheFolder) {
    RealJob job;
    // Read before the save, to compare byte for byte afterwards.
    const std::string before = readFile(job.manifest.inputs[1].original);
    SavingModel saving(EditorEngine::standard(), job.manifest);
    // This dialog answers at once, from inside saveAs(). The photo ends in .tif, which fits the
    // format in use, so the target is exactly the original.
    saving.model.saveAs([&](const SaveDialogRequest&, auto done) {
        done(QString::fromStdString(job.manifest.inputs[1].original));
    });
    ASSERT_TRUE(saving.waitUntilDone());
    ASSERT_TRUE(saving.model.error());
    // The message names the folder of the chosen file, photos, and not the manifest's output
    // folder.
    EXPECT_EQ(saving.model.error()->toStdString(),
              "Could not save to " + (job.folder.path / "photos").string() +
                  ".\n\nChoose a new filename to protect the selected photos.");
    EXPECT_EQ(readFile(job.manifest.inputs[1].original), before);
    EXPECT_FALSE(fs::exists(job.manifest.receipt));
    EXPECT_EQ(saving.quits, 0);
}

// The dialog judges the file really written: the typed name with the format's extension.
TEST(SaveFiles, SaveAsJudgesAndWritesTheFileWithTheFormatsExtension) {
    RealJob job;
    const fs::path out = job.folder.path / "out";
    SavingModel saving(EditorEngine::standard(), job.manifest);
    SaveDialogRequest asked;
    std::function<void(std::optional<QString>)> answer;
    // Keeps the whole request, because its resolve function is what a dialog asks about a typed
    // name before it answers.
    const SaveDialog dialog = [&](const SaveDialogRequest& request, auto done) {
        asked = request;
        answer = done;
    };
    auto resolve = [&](const fs::path& typed) {
        return asked.resolve(QString::fromStdString(typed.string()));
    };

    saving.model.setFormat(OutputFormat::tiff);
    saving.model.saveAs(dialog);
    ASSERT_TRUE(asked.resolve);
    // As TIFF, the typed name keeps its .tif and so is the photo itself.
    const SaveAsTarget photo = resolve(job.manifest.inputs[1].original);
    ASSERT_TRUE(photo.refusal) << "a job photo is refused before any question";
    EXPECT_EQ(*photo.refusal, "Choose a new filename to protect the selected photos.");
    // The same name as DNG is another file, which is free.
    saving.model.setFormat(OutputFormat::dng);
    // The dialog is opened again to get a request for the new format. The name now resolves to the
    // photo's name with .dng added.
    saving.model.saveAs(dialog);
    EXPECT_FALSE(resolve(job.manifest.inputs[1].original).refusal);

    { std::ofstream(out / "test.jpg") << "a JPEG"; }
    SaveAsTarget typed = resolve(out / "test.jpg");
    EXPECT_EQ(typed.path.toStdString(), (out / "test.jpg.dng").string());
    EXPECT_FALSE(typed.exists) << "the existing test.jpg is not the file written";
    { std::ofstream(out / "test.jpg.dng") << "earlier"; }
    // The same text is resolved a second time, and only the disk has changed in between: existence
    // is looked up at each call and not remembered from the first.
    typed = resolve(out / "test.jpg");
    EXPECT_TRUE(typed.exists) << "the question is about test.jpg.dng";
    EXPECT_FALSE(typed.refusal);

    // The answer is the name as typed, without .dng. The save adds the extension itself and must
    // reach the same file that resolve() reported.
    answer(QString::fromStdString((out / "test.jpg").string()));
    ASSERT_TRUE(saving.waitUntilDone());
    ASSERT_FALSE(saving.model.error()) << saving.model.error()->toStdString();
    EXPECT_EQ(readFile(out / "test.jpg"), "a JPEG");
    // "II" is the byte order mark at the start of a little-endian TIFF, the container that DNG
    // uses. Finding it shows that the text "earlier" is gone.
    EXPECT_EQ(readFile(out / "test.jpg.dng").substr(0, 2), "II") << "a DNG replaced it";
    EXPECT_EQ(readFile(job.manifest.receipt), (out / "test.jpg.dng").string());
}

// A real save stopped between its photos, or while its file is written: nothing is published,
// no temporary file is left and no receipt is written.
TEST(SaveFiles, CancelledSaveLeavesNothingBehind) {
    struct Case {
        const char* name;
        bool whileWriting;  // stopped while the file is written, else before the third photo
    };
    for (const Case& stop : {Case{"between photos", false}, Case{"while writing", true}}) {
        SCOPED_TRACE(stop.name);
        RealJob job;
        // The wanted name is taken beforehand, so a cancelled save could also do harm by touching
        // this older file.
        const fs::path taken = job.folder.path / "out" / "IMG_0040-Tessary.tif";
        { std::ofstream(taken) << "earlier"; }
        auto gate = std::make_shared<Gate>();
        EditorEngine table = EditorEngine::standard();
        table.photoLayer = nullptr;  // every photo through fullImage, where the gate is
        auto decoded = std::make_shared<std::atomic<int>>(0);
        table.fullImage = [gate, decoded, stop, inner = table.fullImage](const InputPhoto& photo,
                                                                         Composite::Size canvas) {
            // The count goes up in both cases, but the gate holds the worker here just when the
            // stop belongs between the photos.
            if (++*decoded == 2 && !stop.whileWriting) gate->wait();
            return inner(photo, canvas);
        };
        if (stop.whileWriting)
            // The gate stands after the metadata is placed, while the pixels are encoded.
            table.save = [gate, inner = table.save](
                             const Composite::Image& composite, const fs::path& target,
                             OutputFormat format, const std::vector<std::string>& protectedPaths,
                             bool chooseUniqueName, const Composite::SaveOptions& options) {
                // Works on a copy of the options, since those passed in are const. The job's own
                // rewrite runs first, so its work on the bytes is not lost.
                Composite::SaveOptions gated = options;
                gated.rewrite = [gate,
                                 rewrite = options.rewrite](std::vector<std::uint8_t>& bytes) {
                    if (rewrite) rewrite(bytes);
                    gate->wait();
                };
                return inner(composite, target, format, protectedPaths, chooseUniqueName, gated);
            };
        SavingModel saving(table, job.manifest);
        saving.model.saveToLightroom();
        gate->waitUntilReached();
        // The cancel comes before the release. The other way round, the worker could run on and
        // publish its file before the request arrived.
        saving.model.cancelSave();
        gate->release();
        ASSERT_TRUE(saving.waitUntilDone());

        EXPECT_FALSE(saving.model.error());
        EXPECT_EQ(saving.quits, 0);
        // When stopped while writing, the photos have all been decoded by then, so the count says
        // nothing there.
        if (!stop.whileWriting) {
            EXPECT_EQ(*decoded, 2) << "stopped before the third photo";
        }
        EXPECT_FALSE(fs::exists(job.manifest.receipt));
        EXPECT_EQ(readFile(taken), "earlier");
        // Both folders are searched, since a leftover may lie beside the receipt or beside the
        // output. Apart from folders, nothing but the older file may be there.
        for (const fs::path& folder : {job.folder.path, job.folder.path / "out"})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_TRUE(entry.path() == taken || entry.is_directory())
                    << "left behind: " << entry.path();
    }
}

// The message names the manifest's host, Lightroom without one; tessary-open's jobs hand the
// path to no application.
TEST(SaveFiles, AnUnwritableReceiptKeepsTheCompositeAndSaysSo) {
    const std::pair<std::optional<std::string>, std::string> hosts[] = {
        {std::nullopt, ". Lightroom could not receive its path. Import the file manually."},
        {"darktable", ". darktable could not receive its path. Import the file manually."},
        {"tessary-open", ". Its path could not be recorded."},
    };
    for (const auto& [host, ending] : hosts) {
        RealJob job;
        job.manifest.host = host;
        // A receipt "folder" that is a plain file cannot hold anything, even for root.
        const fs::path blocker = job.folder.path / "not-a-folder";
        { std::ofstream(blocker) << "x"; }
        // Using a file as a folder fails whatever the permissions are, so the case does not depend
        // on who runs the test.
        job.manifest.receipt = (blocker / "receipt.txt").string();
        SavingModel saving(EditorEngine::standard(), job.manifest);
        saving.model.saveToLightroom();
        ASSERT_TRUE(saving.waitUntilDone());
        const fs::path published = job.folder.path / "out" / "IMG_0040-Tessary.tif";
        EXPECT_TRUE(fs::exists(published));
        ASSERT_TRUE(saving.model.error());
        EXPECT_EQ(saving.model.error()->toStdString(),
                  "The composite was saved to " + published.string() + ending);
        // The editor stays open, as after any failure, though the composite itself exists.
        EXPECT_EQ(saving.quits, 0);
        EXPECT_FALSE(saving.model.busy());
    }
}

TEST(SaveFiles, TheReceiptReplacesAnEarlierOneWithExactlyThePath) {
    RealJob job;
    { std::ofstream(job.manifest.receipt) << "an earlier, longer receipt\n"; }
    SavingModel saving(EditorEngine::standard(), job.manifest);
    saving.model.setWhiteEdgeFill(WhiteEdgeFill::nearby);
    saving.model.saveToLightroom();
    ASSERT_TRUE(saving.waitUntilDone());
    ASSERT_FALSE(saving.model.error()) << saving.model.error()->toStdString();
    // The comparison is exact, so a newline added after the path would fail it as well.
    EXPECT_EQ(readFile(job.manifest.receipt),
              (job.folder.path / "out" / "IMG_0040-Tessary.tif").string());
}

}  // namespace
