// SPDX-License-Identifier: GPL-3.0-or-later
// The photo rows on a real model: their texts, slider, canvas note, move buttons, thumbnail
// and accessibility.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "app/editor_view.h"
#include "app/photo_row.h"
#include "app/sidebar.h"
#include "editor/editor_model.h"
#include "window_fixture.h"

using namespace WindowTest;

namespace {

// The tests open an editor on a few small photos, change either the model or a row's own widgets,
// and check that the other side follows. Rows are fetched by photo index with rowOf, which holds
// whatever the stacking order, or by place with rowsInOrder. rowsOf and expectRows reduce three
// rows to plain values so that one line can state a whole sidebar. Thumbnails and exposures arrive
// later than the window, so what depends on them is waited for. A.dng stands second in the job but
// first by name, so the two orders can be told apart.
const std::vector<PhotoSpec> kThree{
    {"first.png", 220, 20, 20}, {"A.dng", 20, 220, 20}, {"third.png", 20, 20, 220}};

// What one row shows, as plain values. The two flags tell whether the slider and the canvas note
// are shown.
struct RowView {
    QString value;
    bool slider;
    bool canvasNote;
};

// Asks isHidden, the widget's own flag, so a row scrolled out of sight or a covered window does
// not change the answer. Each index must have a row, as the pointer is used unchecked.
std::vector<RowView> rowsOf(const Sidebar& sidebar, const std::vector<int>& indices) {
    std::vector<RowView> rows;
    for (int i : indices) {
        const PhotoRow& row = *sidebar.rowOf(i);
        rows.push_back({row.valueText(), !row.slider()->isHidden(), !row.canvasNote()->isHidden()});
    }
    return rows;
}

// Entry i of expected belongs to photo i, not to the i-th place in the stack, and there must be
// one for each of the three photos. The trace names the photo in a failure, since the checks share
// their lines.
void expectRows(const Sidebar& sidebar, const std::vector<RowView>& expected) {
    const auto rows = rowsOf(sidebar, {0, 1, 2});
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("photo " + std::to_string(i));
        EXPECT_EQ(rows[i].value, expected[i].value);
        EXPECT_EQ(rows[i].slider, expected[i].slider);
        EXPECT_EQ(rows[i].canvasNote, expected[i].canvasNote);
    }
}

// Renders the widget itself instead of reading the screen, so it works on the offscreen platform
// too. A 48 by 48 grab gives pixel (24, 24).
QColor centreOf(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace

TEST(PhotoRow, TextsFollowTheReferenceAndGapsOnlyRules) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    Sidebar& sidebar = *view.sidebar();
    // The default stack; photo 0 sets the canvas, wherever it stands.
    expectRows(sidebar, {{"100%", true, true}, {"80%", true, false}, {"70%", true, false}});
    // The expected rows stay the same after the move because they are listed by photo: each keeps
    // its opacity at its new place.
    editor.model->moveLayer(0, 1);
    expectRows(sidebar, {{"100%", true, true}, {"80%", true, false}, {"70%", true, false}});

    // Reference photo 2, gaps only: its row says so, has no slider and sets the canvas.
    editor.model->setWhiteEdgeFill(WhiteEdgeFill::reference);
    // The stack is now 2, 1, 0. The defaults 100, 80, 70 go by place, so photo 1 has 80% and photo
    // 0 drops from 100% to 70%.
    editor.model->setReferenceIndex(2);
    // The blend order puts the reference first, then the others by name: A.dng, first.png.
    expectRows(sidebar, {{"70%", true, false}, {"80%", true, false}, {"Gaps only", false, true}});
    // Gaps only is on from the start, so this click turns it off. The reference then blends as a
    // layer, with the 100% of the first place and a slider.
    sidebar.gapsOnly()->click();
    expectRows(sidebar, {{"70%", true, false}, {"80%", true, false}, {"100%", true, true}});

    // Another mode: the reference stays chosen but no longer counts.
    editor.model->setWhiteEdgeFill(WhiteEdgeFill::nearby);
    // Leaving the mode brings back the job's own order, and with it 100, 80, 70 for photos 0, 1,
    // 2.
    expectRows(sidebar, {{"100%", true, true}, {"80%", true, false}, {"70%", true, false}});
}

TEST(PhotoRow, SliderWritesTheOpacityOfItsPhoto) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    PhotoRow& row = *view.sidebar()->rowOf(1);
    QSlider& slider = *row.slider();
    EXPECT_EQ(slider.minimum(), 0);
    EXPECT_EQ(slider.maximum(), 100);
    EXPECT_EQ(slider.singleStep(), 1);
    EXPECT_EQ(slider.value(), 80);

    // Zero is a valid opacity: the row stays, reads 0%, and its slider can raise the photo again.
    slider.setValue(0);
    EXPECT_EQ(editor.model->weights()[1], 0);
    EXPECT_EQ(row.valueText(), "0%");
    EXPECT_EQ(slider.value(), slider.minimum());
    // Steps through the slider's own action instead of setting a value, so the step size counts as
    // well: 0 + 1 = 1.
    slider.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(editor.model->weights()[1], 1);

    // The opacity belongs to the photo, not to its place.
    view.sidebar()->rowOf(1)->upButton()->click();
    // row and slider were taken before the move. A move must therefore keep the row's widgets;
    // building new ones would leave these references dangling.
    EXPECT_EQ(editor.model->weights()[1], 1);
    EXPECT_EQ(row.valueText(), "1%");
    slider.setValue(30);
    // The weights are indexed by photo, so the 30 stands second although photo 1 is now the top
    // layer.
    EXPECT_EQ(editor.model->weights(), (std::vector<double>{100, 30, 70}));
}

TEST(PhotoRow, MoveButtonsAreOffAtTheEnds) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    Sidebar& sidebar = *view.sidebar();
    // Lists the rows from the top, as pairs of up and down. The order is read anew at each call
    // because the moves change it.
    auto enabled = [&] {
        std::vector<std::pair<bool, bool>> states;
        for (PhotoRow* row : sidebar.rowsInOrder())
            states.emplace_back(row->upButton()->isEnabled(), row->downButton()->isEnabled());
        return states;
    };
    using States = std::vector<std::pair<bool, bool>>;
    EXPECT_EQ(enabled(), (States{{false, true}, {true, true}, {true, false}}));

    sidebar.rowOf(0)->downButton()->click();
    // layerOrder holds photo indices by place: photo 0 goes from place 0 to place 1 here, and to
    // place 2 with the next click.
    EXPECT_EQ(editor.model->layerOrder(), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(sidebar.rowsInOrder()[1], sidebar.rowOf(0));  // the row moved with its photo
    // The same states as before the move, because the buttons depend on the place and not on the
    // photo.
    EXPECT_EQ(enabled(), (States{{false, true}, {true, true}, {true, false}}));
    sidebar.rowOf(0)->downButton()->click();
    EXPECT_EQ(editor.model->layerOrder(), (std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(sidebar.rowOf(0)->downButton()->isEnabled());
    EXPECT_TRUE(sidebar.rowOf(0)->upButton()->isEnabled());
    EXPECT_FALSE(sidebar.rowOf(1)->upButton()->isEnabled());
}

TEST(PhotoRow, NamesTooltipsAndAccessibility) {
    const std::string longName = "a_very_long_photo_name_that_cannot_fit_in_one_row_0001.png";
    Editor editor({{"A.dng"}, {longName}, {"<b>bold</b>.jpg"}});
    EditorView& view = editor.showView();
    PhotoRow& row = *view.sidebar()->rowOf(0);
    EXPECT_EQ(row.upButton()->accessibleName(), "Move A.dng up");
    EXPECT_EQ(row.downButton()->accessibleName(), "Move A.dng down");
    EXPECT_EQ(row.upButton()->toolTip(), "Move layer up");
    EXPECT_EQ(row.downButton()->toolTip(), "Move layer down");
    EXPECT_EQ(row.slider()->accessibleName(), "A.dng opacity");
    // What assistive software is given for the slider. The null check is an ASSERT because the
    // lines below use the pointer.
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(row.slider());
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Name), "A.dng opacity");
    EXPECT_EQ(slider->text(QAccessible::Value), "100 percent");
    // The opacity comes first and the photo index second. The interface fetched earlier must
    // report the new value without being queried again.
    editor.model->setOpacity(35, 0);
    EXPECT_EQ(slider->text(QAccessible::Value), "35 percent");

    PhotoRow& longRow = *view.sidebar()->rowOf(1);
    // The name is shortened in the middle: the start tells the photo's series, and the end keeps
    // its number and extension. The full name remains in the tooltip.
    const QString shown = longRow.shownName();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("a_very")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("0001.png")) << shown.toStdString();
    EXPECT_EQ(longRow.nameLabel()->toolTip().toStdString(), longName);

    // A name that looks like markup is shown as written, in the row and in its tooltip.
    PhotoRow& markupRow = *view.sidebar()->rowOf(2);
    // Qt shows a tooltip as rich text when it looks like markup, so this name is escaped and
    // wrapped in a paragraph that keeps its spaces. The long name above needs no wrapping and is
    // compared as it is.
    EXPECT_EQ(markupRow.nameLabel()->toolTip(),
              "<p style=\"white-space:pre\">&lt;b&gt;bold&lt;/b&gt;.jpg</p>");
    // Item 0 is the entry for no chosen photo, so photo 2 is item 3, with the number 3 in its
    // text. A combo box shows plain text, hence no escaping.
    EXPECT_EQ(view.sidebar()->referencePicker()->itemText(3), "3. <b>bold</b>.jpg");
}

TEST(PhotoRow, ThumbnailIsGreyUntilLoaded) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    QWidget& thumbnail = *view.sidebar()->rowOf(0)->thumbnail();
    EXPECT_EQ(thumbnail.size(), QSize(48, 48));
    // Loading may already have finished; the grey is checked only while it has not.
    if (editor.model->thumbnails().empty()) {
        // Adds the differences between neighbouring channels. A faintly tinted grey such as (200,
        // 202, 205) gives 2 + 3 = 5 and passes, while the photo's own (220, 20, 20) gives 200.
        const QColor before = centreOf(thumbnail);
        EXPECT_LE(
            std::abs(before.red() - before.green()) + std::abs(before.green() - before.blue()), 6);
    }
    ASSERT_TRUE(editor.waitUntilLoaded());
    // Photo 0 is (220, 20, 20). The limits of 180 and 80 leave room for small shifts from scaling
    // and colour conversion, yet neither a grey nor another photo's colour can pass.
    const QColor after = centreOf(thumbnail);
    EXPECT_GT(after.red(), 180);
    EXPECT_LT(after.green(), 80);
}

TEST(PhotoRow, OnlyTheReferencePhotosRowIsMarked) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    Sidebar& sidebar = *view.sidebar();
    // Besides collecting the marks, each call checks that every row's mark agrees with its visible
    // note, so the two cannot drift apart in any state tested below.
    auto marked = [&] {
        std::vector<bool> rows;
        for (int i : {0, 1, 2}) {
            const PhotoRow& row = *sidebar.rowOf(i);
            EXPECT_EQ(row.marksReference(), !row.referenceNote()->isHidden()) << i;
            rows.push_back(row.marksReference());
        }
        return rows;
    };
    EXPECT_EQ(marked(), std::vector<bool>({false, false, false}));
    // The mode alone marks nothing; a row is marked only once the mode is on and a photo is
    // chosen.
    editor.model->setWhiteEdgeFill(WhiteEdgeFill::reference);
    EXPECT_EQ(marked(), std::vector<bool>({false, false, false}));  // none chosen yet
    editor.model->setReferenceIndex(1);
    EXPECT_EQ(marked(), std::vector<bool>({false, true, false}));
    EXPECT_EQ(sidebar.rowOf(1)->referenceNote()->text(), "Reference photo");
    // Gaps only or not, it stays the reference; in another mode it is none.
    sidebar.gapsOnly()->click();
    EXPECT_EQ(marked(), std::vector<bool>({false, true, false}));
    editor.model->setWhiteEdgeFill(WhiteEdgeFill::nearby);
    EXPECT_EQ(marked(), std::vector<bool>({false, false, false}));
}

TEST(PhotoRow, ThumbnailsGrowWhereTheWindowIsTall) {
    for (const auto& [height, side] :
         std::vector<std::pair<int, int>>{{440, 48}, {639, 48}, {720, 56}, {1000, 80}, {2000, 96}})
        EXPECT_EQ(Sidebar::thumbnailSideFor(height), side) << height;

    // The sizes above come from the static function alone. From here the shown window must follow
    // it.
    Editor editor(kThree);
    EditorView& view = editor.showView();
    QWidget& thumbnail = *view.sidebar()->rowOf(0)->thumbnail();
    EXPECT_EQ(thumbnail.size(), QSize(48, 48));  // the ordinary window
    // The layout reacts to the resize through events, so these must be processed before any size
    // is read.
    view.resize(1200, 1100);
    QCoreApplication::processEvents();
    // Takes the sidebar's real height, not the 1100 of the view, so the test does not depend on
    // how the view divides its space.
    const int side = Sidebar::thumbnailSideFor(view.sidebar()->height());
    // Without this check the comparison below would also pass if the thumbnail had stayed at its
    // smallest size.
    EXPECT_GT(side, 48);
    EXPECT_EQ(thumbnail.size(), QSize(side, side));
}

// The percentage can be typed: a double-click on it or Enter on the focused slider opens the
// field; Enter sets the opacity (the slider follows), Escape and values outside 0-100 keep it,
// and neither key reaches the window's Save to Lightroom or Cancel.
TEST(PhotoRow, TypedOpacitySetsTheSliderAndKeepsTheWindowsKeys) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    ASSERT_TRUE(editor.waitUntilLoaded());
    PhotoRow& row = *view.sidebar()->rowOf(1);
    QLineEdit& field = *row.valueEditor();
    EXPECT_TRUE(field.isHidden());

    // The label is found by its text, which at this point is photo 1's default of 80%.
    QWidget* value = nullptr;
    for (QLabel* label : row.findChildren<QLabel*>())
        if (label->text() == "80%") value = label;
    ASSERT_TRUE(value);
    QTest::mouseDClick(value, Qt::LeftButton);
    ASSERT_FALSE(field.isHidden());
    EXPECT_EQ(field.text(), "80");
    // The field opened with 80 in it. Typing gives 35 and not 8035, so opening must also select
    // the old text.
    QTest::keyClicks(&field, "35");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_TRUE(field.isHidden());
    EXPECT_EQ(editor.model->weights()[1], 35);
    EXPECT_EQ(row.slider()->value(), 35);
    EXPECT_EQ(row.valueText(), "35%");
    // A Return that reached the window would start a save, and the model would be busy.
    EXPECT_FALSE(editor.model->busy()) << "Return stayed with the field";

    row.slider()->setFocus();
    QTest::keyClick(row.slider(), Qt::Key_Return);
    ASSERT_FALSE(field.isHidden()) << "Enter on the focused slider opens the field";
    // The 7 is a valid opacity, so only the Escape can be what keeps the 35.
    QTest::keyClicks(&field, "7");
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_TRUE(field.isHidden());
    EXPECT_EQ(editor.model->weights()[1], 35);
    EXPECT_EQ(editor.closeRequests, 0) << "Escape stayed with the field";
    EXPECT_FALSE(editor.model->busy());

    row.editValue();
    field.setText("");
    QTest::keyClicks(&field, "250");
    // A value that is too high is not reported while it is typed; the note waits for Enter.
    EXPECT_TRUE(row.rangeNote()->isHidden());
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_FALSE(field.isHidden()) << "above 100 is not taken";
    EXPECT_FALSE(row.rangeNote()->isHidden()) << "and the field says which values it takes";
    EXPECT_EQ(row.rangeNote()->text(), "Type an opacity from 0 to 100.");
    EXPECT_EQ(editor.model->weights()[1], 35);
    EXPECT_FALSE(editor.model->busy());
    // Turns 250 into 25. The note goes at the edit, without another Enter.
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_TRUE(row.rangeNote()->isHidden()) << "typing again takes the note away";
    field.setText("100");
    // Key_Enter is the key of the number pad, a different code from Key_Return, and has to work
    // too. 100 is the upper limit and is itself accepted.
    QTest::keyClick(&field, Qt::Key_Enter);
    EXPECT_EQ(editor.model->weights()[1], 100);
    EXPECT_EQ(row.slider()->value(), 100);
}

TEST(PhotoRow, ExposuresShowWhileTheModeScalesThemAndTakeTheUsers) {
    Editor editor(kThree);
    EditorView& view = editor.showView();
    Sidebar& sidebar = *view.sidebar();
    ASSERT_TRUE(editor.waitUntilLoaded());
    const auto box = [&](int index) { return sidebar.rowOf(index)->exposure(); };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(box(i)->isHidden()) << "the mean takes them as they are";
    EXPECT_TRUE(editor.model->exposures().empty()) << "nor are they measured for it";
    sidebar.matchExposure()->click();
    EXPECT_TRUE(editor.model->matchExposure());
    // Measuring runs in the background after the click, so the exposures are empty for a while.
    ASSERT_TRUE(waitFor([&] { return !editor.model->exposures().empty(); }));
    const int canvas = editor.model->canvasPhoto();
    // Picks a photo other than the canvas: canvas 2 gives (2 + 1) % 3 = 0. The canvas photo's box
    // is disabled, so it cannot serve for the edits below.
    const int other = (canvas + 1) % 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(box(i)->isHidden()) << i;
        EXPECT_EQ(box(i)->text(), "0.0 EV") << i;  // no capture settings, one brightness
        EXPECT_EQ(box(i)->isEnabled(), i != canvas) << i;
    }
    box(other)->setValue(2);
    EXPECT_DOUBLE_EQ(editor.model->exposures()[std::size_t(other)], 2.0);
    EXPECT_EQ(box(other)->text(), "+2.0 EV");
    // The text has the true minus sign U+2212, not the hyphen of the keyboard.
    box(other)->setValue(-1.5);
    EXPECT_EQ(box(other)->text(), "\u22121.5 EV");
    // Turns matching off again, so the box seen next is shown by the HDR mode alone.
    sidebar.matchExposure()->click();
    editor.model->setStackMode(StackMode::hdr);
    EXPECT_FALSE(box(other)->isHidden());
    // A merge to HDR always matches exposures, the two merges of detail never: the box shows
    // what the mode does, and the user's choice returns with a mode it applies to.
    editor.model->setStackMode(StackMode::median);
    // The user's choice is off at this point. It is switched on in a mode that allows it, so the
    // loop can tell it from what each mode imposes.
    sidebar.matchExposure()->click();
    ASSERT_TRUE(editor.model->matchExposure());
    struct Shown {
        StackMode mode;
        bool checked, enabled;
    };
    // Median comes last on purpose: its checked box proves that the modes before it, two of which
    // show it unchecked, did not overwrite the user's choice.
    for (const Shown shown :
         {Shown{StackMode::hdr, true, false}, Shown{StackMode::focus, false, false},
          Shown{StackMode::fuse, false, false}, Shown{StackMode::median, true, true}}) {
        editor.model->setStackMode(shown.mode);
        SCOPED_TRACE(StackModes::info(shown.mode).label.data());
        EXPECT_EQ(sidebar.matchExposure()->isChecked(), shown.checked);
        EXPECT_EQ(sidebar.matchExposure()->isEnabled(), shown.enabled);
        EXPECT_EQ(box(other)->isHidden(), !shown.checked);
    }
}
