// SPDX-License-Identifier: GPL-3.0-or-later
// The editor view on a real model: preview pane states, what is disabled or hidden when, the
// preview observers, the reference picker, the keyboard routes and the error alert.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "app/editor_view.h"
#include "app/eliding_combo_box.h"
#include "app/photo_row.h"
#include "app/preview_pane.h"
#include "app/sidebar.h"
#include "editor/editor_model.h"
#include "window_fixture.h"

using namespace WindowTest;
using Content = PreviewPane::Content;

namespace {

// Each test builds an Editor, calls showView() to get the real widgets and, where it needs a
// picture, waits for loading, since previews come from background work. Input goes in through
// widgets or through model setters, and the assertions then read the other side. The probe counts
// preview renders and can hold a save midway, so that the busy state stands still while it is
// examined. Results that come from background work are awaited with waitFor, while results that
// must be immediate are asserted directly, and that difference is part of what the tests pin down.
const std::vector<PhotoSpec> kThree{
    {"first.png", 200, 40, 40}, {"A.dng", 40, 200, 40}, {"third.png", 40, 40, 200}};

// Reads the items in picker order, placeholder included, so comparing the result with a list also
// catches an extra, missing or misplaced entry.
QStringList entries(const QComboBox& picker) {
    QStringList texts;
    for (int i = 0; i < picker.count(); ++i) texts << picker.itemText(i);
    return texts;
}

// What the preview pane shows, as text: its message, or what it draws.
bool labelShown(const QWidget& pane, const QString& text) {
    // The search is recursive, so labels nested in an overlay count too. isVisibleTo asks whether
    // the label would show if the pane did, which also works for a pane that was never put on
    // screen.
    for (QLabel* label : pane.findChildren<QLabel*>())
        if (label->isVisibleTo(&pane) && label->text() == text) return true;
    return false;
}

}  // namespace

// Walks one pane through three states in turn: preparing, image, no visible photo. The last one is
// asserted without a wait, because it follows from the opacities and needs no new render.
TEST(PreviewPane, ShowsTheFirstStateThatApplies) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    PreviewPane& pane = *view.previewPane();
    // Shown but not loaded yet: the progress indicator.
    EXPECT_EQ(pane.content(), Content::preparing);
    EXPECT_TRUE(labelShown(pane, "Preparing preview…"));

    ASSERT_TRUE(editor.waitUntilLoaded());
    EXPECT_EQ(pane.content(), Content::image);
    EXPECT_EQ(pane.accessibleName(), "Composite preview");
    EXPECT_FALSE(labelShown(pane, "Preparing preview…"));
    // Aspect fit inside 20 of padding: 96 x 64 photos in a pane wider than tall.
    const QRect image = pane.imageRect();
    // An aspect fit fills the padded area along one axis. The padding takes 20 on both sides, so
    // that axis measures the pane less 40: a pane 340 high gives an image 300 high and 450 wide.
    EXPECT_TRUE(image.height() == pane.height() - 40 || image.width() == pane.width() - 40);
    EXPECT_TRUE(pane.rect().adjusted(20, 20, -20, -20).contains(image));
    // 96 / 64 is 1.5. The tolerance is for sides rounded to whole pixels: 301 high wants 451.5
    // wide, so the ratio lands just beside 1.5.
    EXPECT_NEAR(double(image.width()) / image.height(), 1.5, 0.02);
    EXPECT_NEAR(image.center().x(), pane.rect().center().x(), 1);

    // The opacity comes first and the photo index second; swapped, the call would still compile.
    // The loop has to reach all three photos, because one photo above 0 is enough for a visible
    // blend.
    for (int i = 0; i < 3; ++i) editor.model->setOpacity(0, i);
    EXPECT_EQ(pane.content(), Content::noVisiblePhoto);
    EXPECT_TRUE(labelShown(pane, "Set at least one blend photo above 0%."));
    EXPECT_TRUE(pane.imageRect().isEmpty());
}

// Pins the priority of the pane's states: a preview is present in the model, yet the zero
// opacities decide what is shown.
TEST(PreviewPane, NoVisiblePhotoComesBeforeAnOlderPreview) {
    Editor editor(kThree);
    editor.showView();
    ASSERT_TRUE(editor.waitUntilLoaded());
    // Without a view nobody asks for a new preview, so the old image stays in the model.
    editor.dropView();
    for (int i = 0; i < 3; ++i) editor.model->setOpacity(0, i);
    ASSERT_TRUE(editor.model->preview());
    // This pane is built straight on the model and never shown, so it takes its state from what
    // the model holds at construction.
    PreviewPane pane(*editor.model);
    EXPECT_EQ(pane.content(), Content::noVisiblePhoto);
    EXPECT_TRUE(labelShown(pane, "Set at least one blend photo above 0%."));
}

// One photo that cannot be loaded is enough to lose the preview, even though the other one is
// good. The save button then stays off.
TEST(PreviewPane, FailedLoadingShowsPreviewUnavailableAndTheAlert) {
    Editor editor({{"good.png"}, {"broken.png", 0, 0, 0, 0, true}});
    EditorView& view = editor.showView();
    ASSERT_TRUE(waitFor([&] { return editor.model->status() == "Preview unavailable"; }));
    EXPECT_EQ(view.previewPane()->content(), Content::unavailable);
    EXPECT_TRUE(labelShown(*view.previewPane(), "Preview unavailable"));
    // The alert is awaited separately from the status, so the test does not depend on both
    // appearing in the same turn of the event loop.
    ASSERT_TRUE(waitFor([&] { return view.alert() != nullptr; }));
    EXPECT_FALSE(view.saveToLightroomButton()->isEnabled());
}

TEST(EditorView, TheBlendPickerSetsTheModeAndEveryModeIsPreviewed) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    Sidebar& sidebar = *view.sidebar();
    ASSERT_TRUE(editor.waitUntilLoaded());
    EXPECT_EQ(entries(*sidebar.blendMode()),
              (QStringList{"Mean", "Median", "Mean without outliers", "Lighten", "Darken",
                           "Focus stack", "Fuse exposures", "Merge to HDR"}));
    EXPECT_EQ(sidebar.blendMode()->currentText(), "Mean");
    EXPECT_TRUE(sidebar.kappa()->isHidden());
    // Three solid photos, red, green and blue: per channel the middle and the smallest value
    // are the 40 two of them hold, the largest is 200.
    const auto showsColour = [&](int red, int green, int blue) {
        const QImage shown = editor.model->previewDisplayImage();
        if (shown.isNull()) return false;
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        return std::abs(centre.red() - red) <= 2 && std::abs(centre.green() - green) <= 2 &&
               std::abs(centre.blue() - blue) <= 2;
    };
    const auto shows = [&](int expected) { return showsColour(expected, expected, expected); };
    // The HDR merge of photos of one exposure that disagree everywhere: the canvas photo's,
    // the others left out as ghosts.
    const PhotoSpec& canvas = kThree.at(std::size_t(editor.model->canvasPhoto()));
    for (int row = 1; row < sidebar.blendMode()->count(); ++row) {
        const int before = editor.probe->previewRenders;
        emit sidebar.blendMode()->activated(row);
        const StackModeInfo& info = stackModes[std::size_t(row)];
        EXPECT_EQ(editor.model->stack().mode, info.value);
        EXPECT_EQ(sidebar.blendHint()->text(),
                  QString::fromUtf8(info.hint.data(), qsizetype(info.hint.size())));
        EXPECT_EQ(sidebar.kappa()->isHidden(), info.value != StackMode::clipped);
        ASSERT_TRUE(waitFor([&] { return editor.probe->previewRenders > before; }));
        // The merges' results are the engine tests'; a flat photo is as sharp as another.
        if (info.value == StackMode::focus || info.value == StackMode::fuse) continue;
        if (info.value == StackMode::hdr)
            EXPECT_TRUE(
                waitFor([&] { return showsColour(canvas.red, canvas.green, canvas.blue); }));
        else
            EXPECT_TRUE(waitFor([&] { return shows(info.value == StackMode::lighten ? 200 : 40); }))
                << info.label;
    }
    emit sidebar.blendMode()->activated(2);
    sidebar.kappa()->setValue(3.5);
    EXPECT_EQ(editor.model->stack(), (StackSettings{StackMode::clipped, 3.5}));
}

// Return in a text field of the sidebar commits that field and nothing else; a value outside
// the threshold's range becomes its nearest limit. Only Return elsewhere saves.
TEST(EditorView, ReturnInTheThresholdFieldCommitsItAndDoesNotSave) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    ASSERT_TRUE(editor.waitUntilLoaded());
    Sidebar& sidebar = *view.sidebar();
    editor.model->setStackMode(StackMode::clipped);
    QDoubleSpinBox& kappa = *sidebar.kappa();
    ASSERT_FALSE(kappa.isHidden());
    view.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.window()));
    kappa.setFocus();
    ASSERT_TRUE(kappa.hasFocus());
    for (const auto& [typed, expected] :
         std::vector<std::pair<QString, double>>{{"3", 3.0}, {"0.5", minimumKappa}}) {
        const double before = editor.model->stack().kappa;
        kappa.selectAll();
        QTest::keyClicks(&kappa, typed);
        EXPECT_EQ(editor.model->stack().kappa, before) << "nothing is set while typing";
        QTest::keyClick(&kappa, Qt::Key_Return);
        EXPECT_EQ(editor.model->stack().kappa, expected) << typed.toStdString();
        EXPECT_FALSE(editor.model->busy()) << "Return stayed with the field";
    }
    // The keypad's Enter too.
    kappa.selectAll();
    QTest::keyClicks(&kappa, "4");
    QTest::keyClick(&kappa, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(editor.model->stack().kappa, 4);
    EXPECT_FALSE(editor.model->busy());
    EXPECT_FALSE(std::filesystem::exists(editor.job.manifest.receipt));

    view.saveToLightroomButton()->setFocus();
    editor.probe->hold();
    QTest::keyClick(view.saveToLightroomButton(), Qt::Key_Return);
    EXPECT_TRUE(editor.model->busy()) << "Return outside a text field saves";
    editor.probe->release(true);
    ASSERT_TRUE(waitFor([&] { return !editor.model->busy(); }));
}

// In an open picker's list, Return chooses the highlighted entry and Escape closes the list:
// neither saves nor closes the editor.
TEST(EditorView, ReturnAndEscapeInAnOpenPickerStayWithThePicker) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    ASSERT_TRUE(editor.waitUntilLoaded());
    view.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.window()));
    for (QComboBox* picker : {view.sidebar()->blendMode(), view.formatPicker()}) {
        const int before = picker->currentIndex();
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            picker->setFocus();
            picker->showPopup();
            QWidget* list = picker->view();
            ASSERT_TRUE(waitFor([&] { return list->isVisible() && list->hasFocus(); }));
            QTest::keyClick(list, Qt::Key_Down);
            QTest::keyClick(list, key);
            EXPECT_TRUE(waitFor([&] { return !list->isVisible(); })) << "the list closes";
            EXPECT_FALSE(editor.model->busy()) << picker->currentText().toStdString();
            EXPECT_EQ(editor.closeRequests, 0) << picker->currentText().toStdString();
        }
        EXPECT_EQ(picker->currentIndex(), before + 1) << "Return chose the next entry";
    }
    EXPECT_EQ(editor.model->stack().mode, StackMode::median);
    EXPECT_EQ(editor.model->format(), OutputFormat::dng);
    EXPECT_FALSE(std::filesystem::exists(editor.job.manifest.receipt));
}

// The picker shows "Mean without outliers" whole beside the threshold, at the narrowest sidebar.
TEST(EditorView, TheLongestBlendLabelIsNotCut) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    Sidebar& sidebar = *view.sidebar();
    editor.model->setStackMode(StackMode::clipped);
    view.splitter()->setSizes({10000, 1});
    QCoreApplication::processEvents();
    ASSERT_EQ(sidebar.width(), sidebar.minimumWidth());
    auto& picker = static_cast<ElidingComboBox&>(*sidebar.blendMode());
    EXPECT_EQ(picker.shownText(), "Mean without outliers");
    EXPECT_FALSE(sidebar.kappa()->isHidden());
}

TEST(EditorView, DisablesAndHidesByTheModelsState) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    Sidebar& sidebar = *view.sidebar();
    // Before loading nothing can be saved, but everything else responds. The model changes
    // only on this thread, so a load that has not finished while the window was shown has
    // not finished during these checks either.
    if (editor.model->thumbnails().size() < editor.job.manifest.inputs.size()) {
        EXPECT_FALSE(view.saveAsButton()->isEnabled());
        EXPECT_FALSE(view.saveToLightroomButton()->isEnabled());
    }
    EXPECT_TRUE(view.cancelButton()->isEnabled());
    EXPECT_TRUE(sidebar.isEnabled());
    ASSERT_TRUE(editor.waitUntilLoaded());
    EXPECT_TRUE(view.saveAsButton()->isEnabled());
    EXPECT_TRUE(view.saveToLightroomButton()->isEnabled());

    // The reference controls exist only in reference mode; without a chosen photo the save
    // buttons are off.
    EXPECT_TRUE(sidebar.referencePicker()->isHidden());
    EXPECT_TRUE(sidebar.gapsOnly()->isHidden());
    emit sidebar.whiteEdges()->activated(1);
    EXPECT_EQ(editor.model->whiteEdgeFill(), WhiteEdgeFill::reference);
    EXPECT_FALSE(sidebar.referencePicker()->isHidden());
    EXPECT_FALSE(sidebar.gapsOnly()->isHidden());
    EXPECT_EQ(sidebar.referencePicker()->currentText(), "Choose full-frame original…");
    EXPECT_FALSE(view.saveToLightroomButton()->isEnabled());
    EXPECT_FALSE(view.saveAsButton()->isEnabled());
    emit sidebar.whiteEdges()->activated(2);
    EXPECT_TRUE(sidebar.referencePicker()->isHidden());
    EXPECT_TRUE(view.saveToLightroomButton()->isEnabled());

    // While a save runs: sidebar and action bar (Cancel included) off, the overlay on.
    editor.probe->hold();
    view.saveToLightroomButton()->click();
    ASSERT_TRUE(editor.model->busy());
    EXPECT_FALSE(sidebar.isEnabled());
    EXPECT_FALSE(sidebar.rowOf(0)->slider()->isEnabled());
    EXPECT_FALSE(view.actionBar()->isEnabled());
    EXPECT_FALSE(view.cancelButton()->isEnabled());
    EXPECT_TRUE(view.previewPane()->busyOverlayShown());
    EXPECT_EQ(view.previewPane()->content(), Content::image);
    EXPECT_TRUE(labelShown(*view.previewPane(), "Rendering full-resolution composite…"));

    editor.probe->release(true);
    ASSERT_TRUE(waitFor([&] { return !editor.model->busy(); }));
    EXPECT_TRUE(sidebar.isEnabled());
    EXPECT_TRUE(view.actionBar()->isEnabled());
    EXPECT_FALSE(view.previewPane()->busyOverlayShown());
}

TEST(EditorView, HasItsMinimumSizes) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    // The two minimum widths add up to 380 + 275 = 655, which leaves 35 of the 690 for the rest of
    // the window's width.
    EXPECT_EQ(view.minimumSize(), QSize(690, 440));
    EXPECT_EQ(view.previewPane()->minimumWidth(), 380);
    EXPECT_EQ(view.sidebar()->minimumWidth(), 275);
    EXPECT_EQ(view.sidebar()->maximumWidth(), 380);
    // Squeezed to its minimum, neither pane gives up its share.
    view.resize(690, 440);
    // Lets the layout react to the new size; the widths read next could otherwise still be the old
    // ones.
    QCoreApplication::processEvents();
    EXPECT_GE(view.previewPane()->width(), 380);
    EXPECT_GE(view.sidebar()->width(), 275);
    // In a wide window the sidebar stops at its maximum of 380, and the extra width has to go
    // elsewhere.
    view.resize(2000, 800);
    QCoreApplication::processEvents();
    EXPECT_LE(view.sidebar()->width(), 380);
}

TEST(EditorView, RequestsPreviewsOnlyForChangesThatAffectThePicture) {
    Editor editor(kThree);
    editor.showView();
    EditorModel& model = *editor.model;
    ASSERT_TRUE(editor.waitUntilLoaded());
    // A requested preview is queued 45 ms ahead; waiting for the queue to drain sees it run.
    auto rendersAfter = [&](const std::function<void()>& edit) {
        const int before = editor.probe->previewRenders;
        edit();
        model.work().waitUntilIdle();
        // Handles what the finished work has posted to this thread, so it does not spill into the
        // measurement of the next edit.
        QCoreApplication::processEvents();
        return editor.probe->previewRenders - before;
    };
    // The values present at the first show started nothing beyond the model's own first one.
    EXPECT_EQ(editor.probe->previewRenders, 1);
    // Neither the output format nor the order of the layers changes the blended picture, so
    // neither may cost a render.
    EXPECT_EQ(rendersAfter([&] { model.setFormat(OutputFormat::jpeg); }), 0);
    EXPECT_EQ(rendersAfter([&] { model.moveLayer(0, 1); }), 0);
    EXPECT_EQ(rendersAfter([&] { model.setOpacity(40, 1); }), 1);
    EXPECT_EQ(rendersAfter([&] { model.setOpacity(40, 1); }), 0);  // same value: no change
    EXPECT_EQ(rendersAfter([&] { model.setWhiteEdgeFill(WhiteEdgeFill::nearby); }), 1);
    // A reference chosen while another mode is active changes no weight and no mode, yet the
    // index itself is watched.
    EXPECT_EQ(rendersAfter([&] { model.setReferenceIndex(2); }), 1);
    EXPECT_EQ(rendersAfter([&] { model.setReferenceOnlyForGaps(false); }), 1);
    // Photo 1 still has the 40 set above instead of its default 80, so the reset has a weight to
    // change and one render follows.
    EXPECT_EQ(rendersAfter([&] { model.resetOpacity(); }), 1);
}

// The picker counts places while the model stores the photo. Moving a layer therefore renumbers
// the entries and moves the selection, but leaves the reference index alone.
TEST(EditorView, ReferenceEntriesFollowTheLayerOrder) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    Sidebar& sidebar = *view.sidebar();
    ASSERT_TRUE(editor.waitUntilLoaded());
    emit sidebar.whiteEdges()->activated(1);
    QComboBox& picker = *sidebar.referencePicker();
    EXPECT_EQ(entries(picker), QStringList({"Choose full-frame original…", "1. first.png",
                                            "2. A.dng", "3. third.png"}));
    // Row 0 is the placeholder, so row 2 is the second place, which at this point holds photo 1,
    // A.dng.
    emit picker.activated(2);
    EXPECT_EQ(editor.model->referenceIndex(), 1);
    EXPECT_EQ(picker.currentText(), "2. A.dng");

    // After the move A.dng stands first and its entry reads "1. A.dng", while the index is still
    // 1. Storing the row instead of the photo would have switched the reference to first.png.
    sidebar.rowOf(1)->upButton()->click();
    EXPECT_EQ(entries(picker), QStringList({"Choose full-frame original…", "1. A.dng",
                                            "2. first.png", "3. third.png"}));
    EXPECT_EQ(picker.currentText(), "1. A.dng");
    EXPECT_EQ(editor.model->referenceIndex(), 1);

    emit picker.activated(0);
    EXPECT_EQ(editor.model->referenceIndex(), std::nullopt);
    // The checkbox writes the switch, and shows it.
    EXPECT_TRUE(sidebar.gapsOnly()->isChecked());
    // The box starts checked, so one click has to turn the model's switch off.
    sidebar.gapsOnly()->click();
    EXPECT_FALSE(editor.model->referenceOnlyForGaps());
}

TEST(EditorView, ActionBarShowsSizeAndWritesTheFormat) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    // Asserted without waiting for loading: the canvas size is known before the pixels are.
    EXPECT_EQ(view.canvasSizeLabel()->text(), "96 × 64 px");
    QComboBox& format = *view.formatPicker();
    EXPECT_EQ(entries(format), QStringList({"TIFF (16-bit)", "DNG (linear)", "JPEG"}));
    emit format.activated(2);
    EXPECT_EQ(editor.model->format(), OutputFormat::jpeg);
    EXPECT_EQ(view.saveToLightroomButton()->toolTip(),
              "Save beside the active source photo and import into Lightroom Classic.");
    // The reverse direction: a format set on the model has to appear in the picker without a
    // signal from the picker itself.
    editor.model->setFormat(OutputFormat::dng);
    EXPECT_EQ(format.currentText(), "DNG (linear)");
}

TEST(EditorView, ReturnAndEscapeActOnlyWhileTheirButtonsWould) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    QWidget* window = view.window();
    // Nothing to save yet: Return does nothing; Escape runs Cancel. Loading may already have
    // finished, and then Return would rightly save.
    if (!editor.model->canSave()) {
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_FALSE(editor.model->busy());
    }
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(editor.closeRequests, 1);

    ASSERT_TRUE(editor.waitUntilLoaded());
    editor.probe->hold();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(editor.model->busy());
    // While saving, Escape stops the save instead of closing.
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(editor.closeRequests, 1);
    EXPECT_TRUE(editor.model->cancellingSave());

    editor.probe->release(false);
    ASSERT_TRUE(waitFor([&] { return !editor.model->busy(); }));
    EXPECT_EQ(view.alert(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(editor.job.manifest.receipt));
}

// The overlay counts the save's steps; its Cancel stops the save with nothing saved, and the
// editor is back with its settings.
TEST(EditorView, SaveProgressCountsStepsAndCancelStopsTheSave) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    ASSERT_TRUE(editor.waitUntilLoaded());
    PreviewPane& pane = *view.previewPane();
    // Lets one layer through before holding, which makes the numbers below predictable: one step
    // is done and the second photo is in progress.
    editor.probe->hold(1);
    view.saveToLightroomButton()->click();
    ASSERT_TRUE(waitFor([&] { return editor.probe->saveWaiting.load(); }));
    // The probe's flag is set where the save runs, while the step count reaches the model
    // separately, so the two are awaited one after the other.
    ASSERT_TRUE(
        waitFor([&] { return editor.model->saveSteps() && editor.model->saveSteps()->done == 1; }));
    ASSERT_TRUE(pane.saveProgress()->isVisible());
    EXPECT_EQ(pane.saveProgress()->maximum(), 4) << "three photos and the file";
    EXPECT_EQ(pane.saveProgress()->value(), 1);
    // The text names the photo in progress and the bar counts finished steps, so a value of 1 goes
    // with "2 of 3". The maximum is 4 because writing the file is a step without a photo of its
    // own.
    EXPECT_EQ(pane.saveProgress()->text(), "Blending 2 of 3");
    ASSERT_TRUE(pane.cancelSaveButton()->isVisible());
    EXPECT_TRUE(pane.cancelSaveButton()->isEnabled());

    pane.cancelSaveButton()->click();
    EXPECT_TRUE(editor.model->cancellingSave());
    // The button goes off with the first click while the save is still held, so a stop can be
    // requested once and the user sees that it was taken.
    EXPECT_FALSE(pane.cancelSaveButton()->isEnabled());
    editor.probe->release(false);
    ASSERT_TRUE(waitFor([&] { return !editor.model->busy(); }));
    EXPECT_FALSE(pane.busyOverlayShown());
    EXPECT_EQ(view.alert(), nullptr);
    EXPECT_EQ(pane.content(), Content::image);
    EXPECT_TRUE(view.saveToLightroomButton()->isEnabled());
    // Looks at what is really in the job folder, for both a finished file and a hidden temporary
    // one, since a cancelled save may leave neither.
    for (const auto& entry :
         std::filesystem::directory_iterator(editor.job.folder.path().toStdString()))
        EXPECT_TRUE(entry.path().filename().string().find("Tessary") == std::string::npos &&
                    !entry.path().filename().string().starts_with(".tessary"))
            << "saved or left behind: " << entry.path();
}

TEST(EditorView, DismissingTheAlertInAnyWayClearsTheError) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    ASSERT_TRUE(editor.waitUntilLoaded());
    // The button, the Escape key and closing the window reach a message box by different routes.
    // Clearing the error on the button's click alone would leave it set after the other two.
    const std::vector<std::function<void(QMessageBox&)>> dismissals{
        [](QMessageBox& alert) { alert.button(QMessageBox::Ok)->click(); },
        [](QMessageBox& alert) { QTest::keyClick(&alert, Qt::Key_Escape); },
        [](QMessageBox& alert) { alert.close(); },
    };
    for (const auto& dismiss : dismissals) {
        // The angle brackets are deliberate: read as rich text, "<full>" would vanish as an
        // unknown tag, hence the check for plain text below.
        editor.model->setError(QStringLiteral("Could not save to /x.\n\nDisk <full>."));
        ASSERT_TRUE(view.alert());
        QMessageBox& alert = *view.alert();
        EXPECT_EQ(alert.windowTitle(), "Tessary");
        EXPECT_EQ(alert.text(), "Could not save to /x.\n\nDisk <full>.");
        EXPECT_EQ(alert.textFormat(), Qt::PlainText);
        EXPECT_EQ(alert.buttons().size(), 1);
        EXPECT_EQ(alert.button(QMessageBox::Ok)->text(), "OK");
        EXPECT_EQ(alert.windowModality(), Qt::WindowModal);
        dismiss(alert);
        // The error is gone as soon as the dismissal returns, while the box itself may go later,
        // so its absence is awaited. The next round then starts without an alert.
        EXPECT_EQ(editor.model->error(), std::nullopt);
        EXPECT_TRUE(waitFor([&] { return view.alert() == nullptr; }));
    }
}

// Before and after: holding a row's thumbnail, or the backslash key, shows one photo alone at
// full strength in the preview, names it, and changes no setting.
TEST(EditorView, HoldingAPhotoShowsItAloneAndChangesNothing) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    ASSERT_TRUE(editor.waitUntilLoaded());
    PreviewPane& pane = *view.previewPane();
    // Both snapshots are taken before the first press: the weights to prove that nothing was
    // changed, the preview to recognise when another picture has replaced it.
    const std::vector<double> weights = editor.model->weights();
    const Composite::Image blend = editor.model->preview();
    auto centre = [&] {
        const QImage image = editor.model->previewImage().convertToFormat(QImage::Format_RGB32);
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };

    QWidget* thumbnail = view.sidebar()->rowOf(2)->thumbnail();
    QTest::mousePress(thumbnail, Qt::LeftButton);
    EXPECT_EQ(editor.model->soloPhoto(), 2);
    // The solo photo is set by the press itself, but its picture has to be rendered, so the
    // colours may be read only once the preview differs from the blend.
    ASSERT_TRUE(waitFor([&] { return !(editor.model->preview() == blend); }));
    // third.png is 40, 40, 200. Blue above 150 and red below 90 fit it, and the same 90 later
    // tells the returned blend from it.
    EXPECT_GT(centre().blue(), 150) << "third.png alone is blue";
    EXPECT_LT(centre().red(), 90);
    EXPECT_FALSE(pane.soloNote()->isHidden());
    EXPECT_EQ(pane.soloNote()->text(), "Showing third.png alone");
    QTest::mouseRelease(thumbnail, Qt::LeftButton);
    EXPECT_EQ(editor.model->soloPhoto(), std::nullopt);
    EXPECT_TRUE(pane.soloNote()->isHidden());
    ASSERT_TRUE(waitFor([&] { return centre().red() > 90; })) << "the blend is back";

    QTest::keyPress(view.window(), Qt::Key_Backslash);
    // The key has no row to refer to, so it takes the photo that is first in the current layer
    // order.
    EXPECT_EQ(editor.model->soloPhoto(), editor.model->layerOrder().front());
    QTest::keyRelease(view.window(), Qt::Key_Backslash);
    EXPECT_EQ(editor.model->soloPhoto(), std::nullopt);

    EXPECT_EQ(editor.model->weights(), weights);
    EXPECT_FALSE(editor.model->canUndo()) << "no setting changed";
}
