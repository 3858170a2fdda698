// SPDX-License-Identifier: GPL-3.0-or-later
// The whole window through its delegate: how it opens, its menu, refusing to close or quit
// while a save runs, the Save As dialog, and a job from edit to receipt and quit.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "app/editor_delegate.h"
#include "app/editor_view.h"
#include "app/editor_window.h"
#include "app/photo_row.h"
#include "app/sidebar.h"
#include "editor/editor_model.h"
#include "window_fixture.h"

using namespace WindowTest;

namespace {

// The originals are left unnamed, so Job calls them IMG_100.CR3 and IMG_101.CR3, unlike the
// display names here. The second photo has a white margin of 12 pixels.
const std::vector<PhotoSpec> kTwo{{"IMG_0100.CR3", 200, 60, 40}, {"IMG_0101.CR3", 40, 60, 200, 12}};

// Gives an empty string for a file that cannot be opened, so a missing receipt shows up as a
// failed comparison.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

}  // namespace

TEST(Window, OpensTitledCentredWithItsContentSize) {
    Editor editor(kTwo);
    EditorDelegate& delegate = editor.launch();
    EditorWindow& window = *delegate.window();
    EXPECT_EQ(window.windowTitle(), "Tessary");
    EXPECT_TRUE(window.isVisible());
    // The size is that of the view; the menu bar and the window frame come on top.
    EXPECT_EQ(window.view()->size(), QSize(940, 580));
    const QPoint screenCentre = window.screen()->availableGeometry().center();
    // Allows four pixels in all, across plus down: an offset of 2 and 2 passes, 3 and 2 does not.
    EXPECT_LE((window.frameGeometry().center() - screenCentre).manhattanLength(), 4);

    struct Item {
        QAction* action;
        const char* text;
        // Built from Qt's standard keys, so the test expects the platform's own bindings.
        QKeySequence shortcut;
    };
    for (const Item& item :
         {Item{window.saveToLightroomAction(), "Save to Lightroom", QKeySequence::Save},
          Item{window.saveAsAction(), "Save As…", QKeySequence::SaveAs},
          Item{window.closeAction(), "Close", QKeySequence::Close},
          Item{window.quitAction(), "Quit", QKeySequence::Quit}}) {
        EXPECT_EQ(item.action->text(), item.text);
        EXPECT_EQ(item.action->shortcut(), item.shortcut) << item.text;
    }
    // The save items follow the buttons; loading may already have finished, so they are
    // compared with the model's state rather than assumed disabled.
    EXPECT_EQ(window.saveToLightroomAction()->isEnabled(), editor.model->canSave());
    ASSERT_TRUE(editor.waitUntilLoaded());
    EXPECT_TRUE(window.saveToLightroomAction()->isEnabled());
    EXPECT_TRUE(window.saveAsAction()->isEnabled());
}

// The default button, its tooltip and its menu item name the manifest's host; tessary-open's
// jobs just save.
TEST(Window, TheSaveButtonNamesTheHost) {
    struct Case {
        std::optional<std::string> host;
        const char* button;
        const char* toolTip;
    };
    for (const Case& c :
         {Case{std::nullopt, "Save to Lightroom",
               "Save beside the active source photo and import into Lightroom Classic."},
          Case{"darktable", "Save to darktable",
               "Save beside the active source photo and import into darktable."},
          Case{"tessary-open", "Save", "Save beside the active source photo."}}) {
        // The model takes the host from the manifest when it is built, so each case needs a new
        // editor.
        Editor editor(kTwo, c.host);
        EditorWindow& window = *editor.launch().window();
        EXPECT_EQ(window.view()->saveToLightroomButton()->text(), c.button);
        EXPECT_EQ(window.view()->saveToLightroomButton()->toolTip(), c.toolTip);
        EXPECT_EQ(window.saveToLightroomAction()->text(), c.button);
    }
}

// The View menu holds the zoom steps with their keys; its items change the model's zoom.
TEST(Window, ViewMenuOffersTheZoomStepsWithTheirKeys) {
    Editor editor(kTwo);
    EditorDelegate& delegate = editor.launch();
    EditorWindow& window = *delegate.window();
    ASSERT_TRUE(window.viewMenu());
    EXPECT_EQ(window.viewMenu()->title(), "&View");
    QStringList texts;
    QList<QKeySequence> keys;
    for (QAction* action : window.viewMenu()->actions()) {
        texts << action->text();
        keys << action->shortcut();
    }
    // The order matters: the indices used below for keys and triggers refer to this list.
    EXPECT_EQ(texts, (QStringList{"Fit in window", "Actual pixels", "Zoom to 200%", "Zoom in",
                                  "Zoom out"}));
    EXPECT_EQ(keys[0], QKeySequence(Qt::CTRL | Qt::Key_0));
    EXPECT_EQ(keys[1], QKeySequence(Qt::CTRL | Qt::Key_1));
    EXPECT_EQ(keys[3], QKeySequence(QKeySequence::ZoomIn));
    EXPECT_EQ(keys[4], QKeySequence(QKeySequence::ZoomOut));
    ASSERT_TRUE(editor.waitUntilLoaded());
    window.viewMenu()->actions()[1]->trigger();
    EXPECT_EQ(editor.model->zoom(), 1);
    window.viewMenu()->actions()[0]->trigger();
    EXPECT_EQ(editor.model->zoom(), Zoom::fit);
}

// Tries each way out during a held save, then again once the save has ended.
TEST(Window, RefusesToCloseOrQuitWhileSaving) {
    Editor editor(kTwo);
    EditorDelegate& delegate = editor.launch();
    EditorWindow& window = *delegate.window();
    ASSERT_TRUE(editor.waitUntilLoaded());

    // Held before the click, so the save stops at its first decode and stays busy until release()
    // instead of racing the checks.
    editor.probe->hold();
    window.view()->saveToLightroomButton()->click();
    ASSERT_TRUE(editor.model->busy());
    EXPECT_FALSE(delegate.windowShouldClose());
    EXPECT_FALSE(delegate.applicationShouldTerminate());
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.closeAction()->isEnabled());
    EXPECT_FALSE(window.quitAction()->isEnabled());
    window.closeAction()->trigger();
    window.quitAction()->trigger();
    EXPECT_TRUE(window.isVisible());

    // The save is made to fail because a successful one ends the application; after a failure the
    // window is still there to be closed.
    editor.probe->release(true);
    ASSERT_TRUE(waitFor([&] { return !editor.model->busy(); }));
    EXPECT_TRUE(delegate.windowShouldClose());
    EXPECT_TRUE(delegate.applicationShouldTerminate());
    EXPECT_TRUE(window.closeAction()->isEnabled());
    EXPECT_TRUE(window.quitAction()->isEnabled());
    // Cancel takes the same path as the close button.
    window.view()->cancelButton()->click();
    EXPECT_FALSE(window.isVisible());
}

TEST(Window, SaveAsOffersTheFormatNameAndFolder) {
    Editor editor(kTwo);
    EditorDelegate& delegate = editor.launch();
    EditorWindow& window = *delegate.window();
    ASSERT_TRUE(editor.waitUntilLoaded());
    // The filter, the suffix and the suggested name checked below all follow from this format.
    editor.model->setFormat(OutputFormat::jpeg);

    window.view()->saveAsButton()->click();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The dialog is looked up anew in each round, since it may appear only after some events,
        // and it counts only once visible.
        dialog = window.findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->nameFilters(), QStringList({"JPEG image (*.jpg *.jpeg)"}));
    EXPECT_EQ(dialog->defaultSuffix(), "jpg");
    // This is the manifest's directory, which Job sets to its temporary folder.
    EXPECT_EQ(dialog->directory().absolutePath(), editor.job.folder.path());
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    // The name comes from the first photo's original, IMG_100.CR3, and not from its display name
    // IMG_0100.CR3.
    EXPECT_TRUE(dialog->selectedFiles().first().endsWith("/IMG_100-Tessary.jpg"))
        << dialog->selectedFiles().first().toStdString();

    // Cancelling must start no save, hence no busy model and no receipt.
    dialog->reject();
    EXPECT_FALSE(editor.model->busy());
    EXPECT_FALSE(std::filesystem::exists(editor.job.manifest.receipt));
}

// The dialog judges the file really written (the name with the format's extension): a job photo
// is refused before any question, and the replace question names the real file.
TEST(Window, SaveAsRefusesAJobPhotoAndAsksAboutTheFileReallyWritten) {
    std::vector<PhotoSpec> photos = kTwo;
    // The output format here is TIFF, so a .tif original can be picked as it stands. A name with
    // another extension gets .tif added, as taken.jpg does below, and would no longer be the
    // photo's path.
    photos[1].original = "IMG_0101.tif";
    Editor editor(photos);
    EditorDelegate& delegate = editor.launch();
    EditorWindow& window = *delegate.window();
    ASSERT_TRUE(editor.waitUntilLoaded());
    window.view()->saveAsButton()->click();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = window.findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }));
    // Waits for a visible box inside the dialog. It can return null after the timeout, so callers
    // assert the result before using it.
    auto message = [&] {
        QMessageBox* box = nullptr;
        waitFor([&] {
            box = dialog->findChild<QMessageBox*>();
            return box && box->isVisible();
        });
        return box;
    };

    // No file exists at this path, so the refusal has to come from comparing paths, not from
    // finding a file there.
    dialog->selectFile(QString::fromStdString(editor.job.manifest.inputs[1].original));
    // accept() is protected in QFileDialog but public in QDialog; the call is virtual and still
    // runs the file dialog's version.
    static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    QMessageBox* refusal = message();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text(), "Choose a new filename to protect the selected photos.");
    EXPECT_EQ(refusal->buttons().size(), 1);
    refusal->button(QMessageBox::Ok)->click();
    // The old box must be gone before message() is called again, or the second search could find
    // it instead of the question.
    ASSERT_TRUE(waitFor([&] { return !dialog->findChild<QMessageBox*>(); }));
    EXPECT_TRUE(dialog->isVisible()) << "the user picks another name";
    EXPECT_FALSE(editor.model->busy());

    // Picking taken.jpg while saving TIFF writes taken.jpg.tif, so that is the file that must
    // exist beforehand for the question to appear.
    const std::filesystem::path written = editor.job.path("taken.jpg.tif");
    { std::ofstream(written) << "earlier"; }
    dialog->selectFile(QString::fromStdString(editor.job.path("taken.jpg").string()));
    static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    QMessageBox* question = message();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), "“taken.jpg.tif” already exists. Do you want to replace it?");
    QPushButton* replace = nullptr;
    for (QAbstractButton* button : question->buttons())
        if (button->text() == "Replace") replace = qobject_cast<QPushButton*>(button);
    ASSERT_TRUE(replace);
    replace->click();
    // The receipt marks the end of the save; before that the written file may not be complete.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(editor.job.manifest.receipt); }));
    // The receipt holds the path and nothing else, not even a line break.
    EXPECT_EQ(readFile(editor.job.manifest.receipt), written.string());
    EXPECT_NE(readFile(written), "earlier");
    EXPECT_FALSE(std::filesystem::exists(editor.job.path("taken.jpg")));
}

// The Edit menu undoes and redoes settings; a slider drag is one step; nothing while saving.
TEST(Window, UndoAndRedoFromTheEditMenuAndTheKeyboard) {
    Editor editor(kTwo);
    EditorDelegate& delegate = editor.launch();
    EditorWindow& window = *delegate.window();
    ASSERT_TRUE(editor.waitUntilLoaded());
    EXPECT_EQ(window.undoAction()->text(), "Undo");
    EXPECT_EQ(window.undoAction()->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(window.redoAction()->text(), "Redo");
    EXPECT_TRUE(
        window.redoAction()->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));
    EXPECT_FALSE(window.undoAction()->isEnabled());

    QSlider& slider = *window.view()->sidebar()->rowOf(1)->slider();
    // setValue() alone does not emit pressed or released, so both are emitted by hand to make the
    // three values one drag.
    emit slider.sliderPressed();
    for (int value : {70, 60, 50}) slider.setValue(value);
    emit slider.sliderReleased();
    // Qt emits activated only for a user's choice, not when code sets the index. Entry 2 stands
    // for nearby and entry 0 for off.
    emit window.view()->sidebar()->whiteEdges()->activated(2);
    EXPECT_EQ(editor.model->whiteEdgeFill(), WhiteEdgeFill::nearby);
    ASSERT_TRUE(window.undoAction()->isEnabled());

    // Undo runs backwards: first the white edges, then the drag, which goes from 50 straight to 80
    // and not through 60.
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.model->whiteEdgeFill(), WhiteEdgeFill::off);
    EXPECT_EQ(window.view()->sidebar()->whiteEdges()->currentIndex(), 0);
    window.undoAction()->trigger();
    EXPECT_EQ(editor.model->weights()[1], 80) << "the whole drag at once";
    EXPECT_EQ(slider.value(), 80);
    EXPECT_FALSE(window.undoAction()->isEnabled());
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor.model->weights()[1], 50);

    // At this point the drag can be undone and the white edges redone, so both actions would be
    // enabled if no save were running.
    editor.probe->hold();
    window.view()->saveToLightroomButton()->click();
    ASSERT_TRUE(editor.model->busy());
    EXPECT_FALSE(window.undoAction()->isEnabled());
    EXPECT_FALSE(window.redoAction()->isEnabled());
    // A failed save must leave the history as it was, so undo is available again.
    editor.probe->release(true);
    ASSERT_TRUE(waitFor([&] { return !editor.model->busy(); }));
    EXPECT_TRUE(window.undoAction()->isEnabled());
}

// Edit, save to the manifest's folder, receipt written, application quits: through the real
// event loop, with a quit attempt refused while the save runs.
TEST(Window, WholeJobEndsWithTheReceiptAndQuits) {
    Editor editor(kTwo);
    EditorDelegate& delegate = editor.launch();
    EditorWindow& window = *delegate.window();
    ASSERT_TRUE(editor.waitUntilLoaded());
    delegate.window()->view()->sidebar()->rowOf(1)->slider()->setValue(50);

    bool stillRunningWhileBusy = false;
    // Fires only once exec() below runs the event loop, so the save and the attempts to quit
    // happen inside it.
    QTimer::singleShot(0, &window, [&] {
        editor.probe->hold();
        window.view()->saveToLightroomButton()->click();
        // Both attempts must be refused. If one ended the loop, the timer below would not run and
        // stillRunningWhileBusy would stay false.
        delegate.requestQuit();
        window.close();
        // The delay gives the loop time to act on a quit that was wrongly accepted before the
        // state is read.
        QTimer::singleShot(200, &window, [&] {
            stillRunningWhileBusy = window.isVisible() && editor.model->busy();
            // Lets the decodes go on without failing, so the save can finish and end the loop.
            editor.probe->release(false);
        });
    });
    // If the application never quits, exec() returns 2 after a minute and the test fails instead
    // of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    watchdog.start(60000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(stillRunningWhileBusy);

    // The name joins the first original's stem, IMG_100, with the TIFF extension, in the job's
    // folder; no dialog is involved.
    const std::filesystem::path saved = editor.job.path("IMG_100-Tessary.tif");
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(readFile(editor.job.manifest.receipt), saved.string());
    EXPECT_EQ(editor.model->error(), std::nullopt);
}
