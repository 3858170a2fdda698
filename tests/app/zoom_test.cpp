// SPDX-License-Identifier: GPL-3.0-or-later
// Zoom: the steps and their shortcuts, the full-resolution render behind 100% and 200% (asked
// for, superseded, the fitted preview marked meanwhile, its pixels the saved composite's), and
// panning by keys, dragging and scroll bars.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "app/editor_view.h"
#include "app/preview_pane.h"
#include "app/zoom_view.h"
#include "editor/editor_model.h"
#include "engine/blend/blend.h"
#include "engine/image/draw.h"
#include "window_fixture.h"

using namespace WindowTest;

namespace {

// Larger than the preview canvas, so that 100% shows more than the fitted preview has.
const std::vector<PhotoSpec> kLarge{
    {.name = "first.png", .blue = 40, .width = 1600, .height = 1000, .gradient = true},
    {.name = "second.png",
     .blue = 200,
     .whiteMargin = 30,
     .width = 1600,
     .height = 1000,
     .gradient = true},
};

// A model over the probed engine that also counts full-resolution blends and keeps the
// composite each save is given.
struct ZoomEditor {
    ZoomEditor() : job(kLarge) {
        EditorEngine engine = probedEngine(probe);
        engine.render = [this, render = engine.render](auto&&... arguments) {
            ++fullRenders;
            return render(arguments...);
        };
        engine.save = [this, save = engine.save](const Composite::Image& composite,
                                                 auto&&... rest) {
            saved = composite;
            return save(composite, rest...);
        };
        model = std::make_unique<EditorModel>(job.manifest, engine);
        model->setQuitAction([] {});
        view = std::make_unique<EditorView>(
            *model, [] {}, [] {});
        view->resize(940, 580);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        EXPECT_TRUE(waitFor([this] { return bool(model->preview()); }));
    }
    ~ZoomEditor() {
        probe->release(true);
        model->work().waitUntilIdle();
    }
    ZoomView& zoomView() const { return *view->previewPane()->zoomView(); }
    QAction* action(const char* name) const {
        return view->previewPane()->findChild<QAction*>(QString::fromLatin1(name));
    }

    Job job;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    std::atomic<int> fullRenders{0};
    Composite::Image saved;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<EditorView> view;
};

// The largest difference of a channel between the shown image and the saved composite
// converted to the screen's sRGB, over a grid of pixels.
int worstDifference(const QImage& shown, const Composite::Image& saved) {
    const Composite::Image expected =
        Composite::converted(saved, Composite::PixelFormat::rgbx8, Composite::sRGB());
    int worst = 0;
    for (int y = 0; y < shown.height(); y += 7)
        for (int x = 0; x < shown.width(); x += 5) {
            const QRgb pixel = shown.pixel(x, y);
            const std::uint8_t* want = expected.row(y) + 4 * x;
            worst = std::max({worst, std::abs(qRed(pixel) - want[0]),
                              std::abs(qGreen(pixel) - want[1]), std::abs(qBlue(pixel) - want[2])});
        }
    return worst;
}

}  // namespace

TEST(Zoom, StepsThroughFitHundredAndTwoHundredByShortcutsAndWheel) {
    ZoomEditor editor;
    EditorModel& model = *editor.model;
    struct Case {
        const char* action;
        QKeySequence key;
        double from, to;
    };
    for (const Case& step : {
             Case{"zoom100", QKeySequence("Ctrl+1"), 0, 1},
             Case{"zoomIn", QKeySequence("Ctrl++"), 1, 2},
             Case{"zoomIn", QKeySequence("Ctrl++"), 2, 2},
             Case{"zoomOut", QKeySequence("Ctrl+-"), 2, 1},
             Case{"zoomOut", QKeySequence("Ctrl+-"), 1, 0},
             Case{"zoomOut", QKeySequence("Ctrl+-"), 0, 0},
             Case{"zoom200", QKeySequence("Ctrl+2"), 0, 2},
             Case{"zoomFit", QKeySequence("Ctrl+0"), 2, 0},
         }) {
        ASSERT_EQ(model.zoom(), step.from) << step.action;
        QAction* action = editor.action(step.action);
        ASSERT_TRUE(action) << step.action;
        EXPECT_TRUE(action->shortcuts().contains(step.key)) << step.action;
        action->trigger();
        EXPECT_EQ(model.zoom(), step.to) << step.action;
        EXPECT_EQ(editor.zoomView().isVisible(), step.to > 0) << step.action;
    }
    model.setZoom(1.5);  // not a step
    EXPECT_EQ(model.zoom(), 0);

    // Ctrl+wheel zooms, a plain wheel does not.
    PreviewPane& pane = *editor.view->previewPane();
    const QPointF centre = QRectF(pane.rect()).center();
    auto wheel = [&](QWidget& target, int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(centre, pane.mapToGlobal(centre), {}, QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&target, &event);
    };
    wheel(pane, 120, Qt::NoModifier);
    EXPECT_EQ(model.zoom(), 0);
    wheel(pane, 120, Qt::ControlModifier);
    EXPECT_EQ(model.zoom(), 1);
    wheel(*editor.zoomView().viewport(), 120, Qt::ControlModifier);
    EXPECT_EQ(model.zoom(), 2);
    wheel(*editor.zoomView().viewport(), -120, Qt::ControlModifier);
    EXPECT_EQ(model.zoom(), 1);
}

TEST(Zoom, HundredPercentShowsTheSavedCompositeAfterTheMarkedFittedPreview) {
    ZoomEditor editor;
    EditorModel& model = *editor.model;
    ZoomView& view = editor.zoomView();
    // The render waits at its first decode: meanwhile the fitted preview shows, marked.
    editor.probe->hold();
    model.setZoom(1);
    EXPECT_TRUE(model.fullResolutionPending());
    EXPECT_TRUE(model.fullResolutionImage().isNull());
    ASSERT_TRUE(waitFor([&] { return editor.probe->saveWaiting.load(); }));
    EXPECT_FALSE(view.showsFullResolution());
    EXPECT_EQ(view.note()->text(), "100% · Fitted preview while full resolution renders…");

    editor.probe->release(false);
    ASSERT_TRUE(waitFor([&] { return !model.fullResolutionImage().isNull(); }));
    EXPECT_FALSE(model.fullResolutionPending());
    EXPECT_TRUE(view.showsFullResolution());
    EXPECT_EQ(view.note()->text(), "100%");
    const QImage full = model.fullResolutionImage();
    ASSERT_EQ(full.size(), QSize(1600, 1000));

    // The save renders the same composite: converted to the screen's sRGB it is this image.
    model.saveAs([&](const SaveDialogRequest&, std::function<void(std::optional<QString>)> done) {
        done(QString::fromStdString(editor.job.path("check.tif").string()));
    });
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }, 60000));
    ASSERT_TRUE(editor.saved);
    EXPECT_LE(worstDifference(full, editor.saved), 1);

    // On screen, one composite pixel is one pixel of the viewport.
    view.centreOn(QPointF(400, 300));
    const QImage painted = view.viewport()->grab().toImage();
    ASSERT_EQ(painted.devicePixelRatio(), 1);
    for (const QPoint at : {QPoint(20, 30), QPoint(200, 150), QPoint(300, 40)}) {
        const QPointF canvas = view.canvasPointAt(at);
        const QRgb want = full.pixel(int(canvas.x()), int(canvas.y()));
        EXPECT_EQ(painted.pixel(at) & 0xffffff, want & 0xffffff) << at.x() << "," << at.y();
    }
}

// The view renders through the save's own composite: a stacking mode or alignment changes
// what 100% shows exactly as it changes the saved file.
TEST(Zoom, HundredPercentFollowsTheStackingModeAndAlignment) {
    ZoomEditor editor;
    EditorModel& model = *editor.model;
    model.setZoom(1);
    ASSERT_TRUE(waitFor([&] { return !model.fullResolutionImage().isNull(); }));
    const QImage mean = model.fullResolutionImage();
    struct Case {
        const char* name;
        StackMode mode;
        bool align;
    };
    for (const Case& setting :
         {Case{"lighten", StackMode::lighten, false}, Case{"darken", StackMode::darken, false},
          Case{"aligned mean", StackMode::mean, true}, Case{"focus", StackMode::focus, false},
          Case{"fuse", StackMode::fuse, false}, Case{"hdr", StackMode::hdr, false}}) {
        SCOPED_TRACE(setting.name);
        model.setStackMode(setting.mode);
        model.setAlignPhotos(setting.align);
        model.refresh();
        // The image for the earlier settings is never shown for these.
        EXPECT_TRUE(model.fullResolutionImage().isNull());
        ASSERT_TRUE(waitFor([&] { return !model.fullResolutionImage().isNull(); }, 60000));
        const QImage full = model.fullResolutionImage();
        if (setting.mode != StackMode::mean) {
            EXPECT_NE(full, mean);
        }
        editor.saved = {};
        model.saveAs(
            [&](const SaveDialogRequest&, std::function<void(std::optional<QString>)> done) {
                done(QString::fromStdString(
                    editor.job.path(std::string(setting.name) + ".tif").string()));
            });
        ASSERT_TRUE(waitFor([&] { return !model.busy(); }, 60000));
        ASSERT_TRUE(editor.saved);
        EXPECT_LE(worstDifference(full, editor.saved), 1);
        model.setStackMode(StackMode::mean);
        model.setAlignPhotos(false);
    }
}

TEST(Zoom, EditsWhileZoomedInSupersedeTheFullResolutionRender) {
    ZoomEditor editor;
    EditorModel& model = *editor.model;
    model.setZoom(1);
    ASSERT_TRUE(waitFor([&] { return !model.fullResolutionImage().isNull(); }));
    ASSERT_EQ(editor.fullRenders, 1);

    // An edit drops the stale image at once and marks the fitted preview; a burst of edits
    // renders once, for the last of them.
    editor.probe->hold();
    for (int value : {60, 50, 40}) {
        model.setOpacity(value, 0);
        model.refresh();
        EXPECT_TRUE(model.fullResolutionImage().isNull());
        EXPECT_TRUE(model.fullResolutionPending());
    }
    ASSERT_TRUE(waitFor([&] { return editor.probe->saveWaiting.load(); }));
    // A newer edit while that render runs: its result is dropped.
    model.setOpacity(30, 0);
    model.refresh();
    editor.probe->release(false);
    ASSERT_TRUE(waitFor([&] { return !model.fullResolutionImage().isNull(); }));
    EXPECT_EQ(editor.fullRenders, 3);
    EXPECT_EQ(editor.zoomView().note()->text(), "100%");

    // Back at the value that image shows, nothing renders again; zooming out and in neither.
    model.setZoom(Zoom::fit);
    model.setZoom(2);
    EXPECT_FALSE(model.fullResolutionPending());
    EXPECT_EQ(editor.zoomView().note()->text(), "200%");
    model.work().waitUntilIdle();
    EXPECT_EQ(editor.fullRenders, 3);
}

TEST(Zoom, PansByArrowKeysDraggingAndScrollBars) {
    ZoomEditor editor;
    EditorModel& model = *editor.model;
    model.setZoom(2);
    ZoomView& view = editor.zoomView();
    QScrollBar& across = *view.horizontalScrollBar();
    QScrollBar& down = *view.verticalScrollBar();
    ASSERT_GT(across.maximum(), 0);
    ASSERT_GT(down.maximum(), 0);
    // Zooming in keeps the composite's centre in the middle.
    EXPECT_NEAR(view.centre().x(), 800, 2);
    EXPECT_NEAR(view.centre().y(), 500, 2);

    view.setFocus();
    const QPointF start = view.centre();
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_GT(view.centre().x(), start.x());
    EXPECT_GT(view.centre().y(), start.y());

    // Dragging moves the picture with the pointer: the point under it stays under it.
    QWidget& port = *view.viewport();
    const QPoint from(200, 200), to(120, 150);
    const QPointF grabbed = view.canvasPointAt(from);
    QTest::mousePress(&port, Qt::LeftButton, {}, from);
    QTest::mouseMove(&port, to);
    QTest::mouseRelease(&port, Qt::LeftButton, {}, to);
    EXPECT_NEAR(view.canvasPointAt(to).x(), grabbed.x(), 1);
    EXPECT_NEAR(view.canvasPointAt(to).y(), grabbed.y(), 1);

    across.setValue(across.maximum());
    down.setValue(0);
    EXPECT_NEAR(view.canvasPointAt(QPointF(port.width(), 0)).x(), 1600, 1);
    EXPECT_NEAR(view.canvasPointAt(QPointF(0, 0)).y(), 0, 1);
}
