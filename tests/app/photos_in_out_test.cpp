// SPDX-License-Identifier: GPL-3.0-or-later
// Photos dropped from a file manager join the job with their rows; a row's "Remove from job"
// takes its photo out; Ctrl+Z undoes either.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <fstream>

#include "app/editor_delegate.h"
#include "app/editor_view.h"
#include "app/editor_window.h"
#include "app/photo_row.h"
#include "app/sidebar.h"
#include "editor/editor_model.h"
#include "window_fixture.h"

using namespace WindowTest;

namespace {

// The tests run the whole window, since drops, alerts and the undo shortcut are handled there and
// not by a single row. drop plays the file manager's part and shownRows reads back which photos
// are still shown. Photos keep their index throughout: one that is taken out has its row hidden
// and its weight set to 0, and undo works on the same indices.
const std::vector<PhotoSpec> kThree{
    {"first.png", 200, 40, 40}, {"second.png", 40, 200, 40}, {"third.png", 40, 40, 200}};

// Drops files onto widget as a file manager does; true when the drag was accepted.
bool drop(QWidget& widget, const std::vector<std::filesystem::path>& files) {
    // Both events only point to this data, so it has to outlive the two sendEvent calls.
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file));
    data.setUrls(urls);
    const QPoint at = widget.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &enter);
    // A widget that refuses the drag never gets the drop, as with a real one.
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &dropped);
    return dropped.isAccepted();
}

// rowsInOrder also returns the hidden rows of photos taken out, so they are filtered here.
// isVisibleTo looks no further up than the sidebar, so the window's own state does not matter.
std::vector<int> shownRows(const Sidebar& sidebar) {
    std::vector<int> rows;
    for (PhotoRow* row : sidebar.rowsInOrder())
        if (row->isVisibleTo(&sidebar)) rows.push_back(row->photoIndex());
    return rows;
}

}  // namespace

TEST(PhotosInOut, ADropAddsRowsNamesWhatItRefusesAndCtrlZTakesThemOut) {
    Editor editor(kThree);
    EditorWindow& window = *editor.launch().window();
    Sidebar& sidebar = *window.view()->sidebar();
    // A second job supplies a photo that lies outside the first job's folder.
    const Job dropped({{"dropped.png", 250, 250, 250}});
    const std::filesystem::path notes = editor.job.path("notes.txt");
    std::ofstream(notes) << "not a photo";
    ASSERT_TRUE(editor.waitUntilLoaded());

    // Files dropped on the threshold's field go to the window, not into the field as text.
    EXPECT_FALSE(sidebar.kappa()->findChild<QLineEdit*>()->acceptDrops());
    ASSERT_TRUE(drop(*window.view(), {dropped.manifest.inputs[0].path, notes}));
    // Photos are added in the background; the manifest is complete only when this ends.
    ASSERT_TRUE(waitFor([&] { return !editor.model->addingPhotos(); }));
    // Three photos and one of the two files: the text file is refused without stopping the photo
    // beside it.
    ASSERT_EQ(editor.model->manifest().inputs.size(), 4u);
    EXPECT_EQ(editor.model->manifest().inputs[3].original, dropped.manifest.inputs[0].path);
    EXPECT_EQ(shownRows(sidebar), (std::vector<int>{0, 1, 2, 3}));
    // The new photo takes the next default after 100, 80 and 70.
    EXPECT_EQ(sidebar.rowOf(3)->valueText(), "60%");
    ASSERT_TRUE(waitFor([&] { return window.view()->alert() != nullptr; }));
    EXPECT_NE(window.view()->alert()->text().indexOf("notes.txt"), -1)
        << window.view()->alert()->text().toStdString();
    window.view()->alert()->done(QMessageBox::Ok);
    // The preview follows: the light photo lifts the composite.
    EXPECT_TRUE(waitFor([&] {
        // The preview is rendered again in the background, so it is polled. The null check comes
        // first because an empty image has no pixel to read.
        const QImage shown = editor.model->previewDisplayImage();
        return !shown.isNull() && editor.model->weights().size() == 4 &&
               shown.pixelColor(shown.width() / 2, shown.height() / 2).green() > 120;
    }));

    window.activateWindow();
    // Shortcuts act only in the active window, and activation takes effect some time after the
    // request.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(shownRows(sidebar), (std::vector<int>{0, 1, 2}));
    // Index 3 still exists after the undo: the photo is set to 0, not erased from the list.
    EXPECT_EQ(editor.model->weights()[3], 0);
}

TEST(PhotosInOut, RemoveFromJobInTheRowsMenuAndItsUndo) {
    Editor editor(kThree);
    EditorWindow& window = *editor.launch().window();
    Sidebar& sidebar = *window.view()->sidebar();
    ASSERT_TRUE(editor.waitUntilLoaded());
    PhotoRow& row = *sidebar.rowOf(1);
    EXPECT_EQ(row.contextMenuPolicy(), Qt::ActionsContextMenu);
    // With this menu policy Qt builds the context menu from the widget's actions, so this list is
    // the whole menu.
    ASSERT_EQ(row.actions(), QList<QAction*>{row.removeAction()});
    EXPECT_EQ(row.removeAction()->text(), "Remove from job");
    EXPECT_TRUE(row.removeAction()->isEnabled());

    row.removeAction()->trigger();
    EXPECT_EQ(shownRows(sidebar), (std::vector<int>{0, 2}));
    // The middle weight becomes 0 and photo 2 keeps its index and its 70; nothing moves up.
    EXPECT_EQ(editor.model->weights(), (std::vector<double>{100, 0, 70}));
    // Two photos stay: neither can go.
    EXPECT_FALSE(sidebar.rowOf(0)->removeAction()->isEnabled());
    EXPECT_FALSE(sidebar.rowOf(2)->removeAction()->isEnabled());
    EXPECT_EQ(sidebar.referencePicker()->count(), 3) << "the choice and the two photos";

    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    // Undo brings back both the row at its old place and its 80%.
    EXPECT_EQ(shownRows(sidebar), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(editor.model->weights(), (std::vector<double>{100, 80, 70}));
}
