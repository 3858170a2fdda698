// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/zoom_view.h"

#include <QAction>
#include <QGestureEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "app/appearance.h"
#include "editor/editor_model.h"

namespace {

// Shows the composite at the model's zoom inside a scroll area and turns drags, Ctrl+wheel and
// pinches into scrolling or zoom steps. The model owns the zoom: input goes to it through
// ZoomInput or the actions, and sync() then copies zoom and images into the view, lays out the
// scroll bars and asks for a repaint. Painting and point conversion both rest on scale() and
// origin(), so they agree on where a composite pixel lies. An anchor set before a zoom change is
// consumed by the next sync(), which scrolls so that the anchored pixel stays under the pointer.
constexpr int kArrowStep = 48;       // logical pixels per arrow key press
constexpr double kPinchStep = 0.25;  // accumulated pinch that makes one zoom step

QString percentText(double zoom) {
    return QStringLiteral("%1%").arg(qRound(zoom * 100));
}

}  // namespace

ZoomView::ZoomView(EditorModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model) {
    setObjectName(QStringLiteral("zoomView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Composite preview"));
    viewport()->setCursor(Qt::OpenHandCursor);
    // The viewport becomes the parent of this object and so deletes it. The callback converts the
    // point while the old zoom is still laid out.
    new ZoomInput(model, *viewport(),
                  [this](QPointF at) { anchorNextZoom(canvasPointAt(at), at); });
    horizontalScrollBar()->setSingleStep(kArrowStep);
    verticalScrollBar()->setSingleStep(kArrowStep);

    m_note = new QLabel(viewport());
    m_note->setObjectName(QStringLiteral("zoomNote"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setContentsMargins(8, 4, 8, 4);
    m_note->setAutoFillBackground(true);
    QPalette palette = m_note->palette();
    QColor back = palette.color(QPalette::Window);
    back.setAlphaF(0.85f);
    palette.setColor(QPalette::Window, back);
    m_note->setPalette(palette);
    // Lets drags and wheel turns that start over the note reach the viewport beneath it.
    m_note->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Comes last because sync() writes to the note and places it.
    sync();
}

// The zoom counts device pixels, Qt's geometry logical ones: on a display with ratio 2, zoom 1
// gives 0.5 and zoom 2 gives 1.
double ZoomView::scale() const {
    return m_zoom / devicePixelRatioF();
}

// Decided per axis: content 400 wide in a viewport of 1000 starts at 300, while wider content
// scrolled by 150 starts at -150.
QPointF ZoomView::origin() const {
    const QSizeF content = QSizeF(m_canvas) * scale();
    const QSize port = viewport()->size();
    // A composite smaller than the viewport sits in its centre.
    const double x = content.width() < port.width() ? (port.width() - content.width()) / 2
                                                    : -horizontalScrollBar()->value();
    const double y = content.height() < port.height() ? (port.height() - content.height()) / 2
                                                      : -verticalScrollBar()->value();
    return {x, y};
}

// Inverts the mapping used for painting: with origin -150 and scale 0.5, viewport x 50 is
// composite x 400. The result is not clamped, so a point beside the composite gives coordinates
// outside it. Before a zoom is laid out it returns (0, 0) instead of dividing by zero.
QPointF ZoomView::canvasPointAt(QPointF viewportPoint) const {
    if (scale() <= 0) return {};
    return (viewportPoint - origin()) / scale();
}

QPointF ZoomView::centre() const {
    return canvasPointAt(QRectF(viewport()->rect()).center());
}

// The scroll bars clamp the values, so a point near an edge comes as close to the centre as the
// range allows.
void ZoomView::centreOn(QPointF canvasPoint) {
    const QPointF at = canvasPoint * scale() - QRectF(viewport()->rect()).center();
    horizontalScrollBar()->setValue(qRound(at.x()));
    verticalScrollBar()->setValue(qRound(at.y()));
}

void ZoomView::anchorNextZoom(QPointF canvasPoint, QPointF viewportPoint) {
    m_anchor = Anchor{canvasPoint, viewportPoint};
}

// Content 3000 wide in a viewport of 1000 scrolls from 0 to 2000; content that fits gets an empty
// range. Narrowing a range can move the current value.
void ZoomView::layoutScrollBars() {
    const QSize content = (QSizeF(m_canvas) * scale()).toSize();
    const QSize port = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - port.width()));
    verticalScrollBar()->setRange(0, std::max(0, content.height() - port.height()));
    horizontalScrollBar()->setPageStep(port.width());
    verticalScrollBar()->setPageStep(port.height());
}

void ZoomView::placeNote() {
    m_note->adjustSize();
    m_note->move(10, viewport()->height() - m_note->height() - 10);
}

void ZoomView::sync() {
    const Composite::Size size = m_model.size();
    m_canvas = QSize(int(size.width), int(size.height));
    m_full = m_model.fullResolutionImage();
    m_preview = m_model.previewDisplayImage();
    if (m_preview.isNull()) m_preview = m_model.previewImage();

    const double zoom = m_model.zoom();
    if (zoom != m_zoom && zoom > 0) {
        // Keep what the user looked at: the anchored point, else the centre.
        const bool wasZoomed = m_zoom > 0;
        // Must be worked out before m_zoom changes, since centre() reads the old scale and scroll
        // position. With no earlier zoom there is no view to keep, so the composite's middle is
        // taken.
        const QPointF keep = m_anchor    ? m_anchor->canvas
                             : wasZoomed ? centre()
                                         : QPointF(m_canvas.width(), m_canvas.height()) / 2;
        const QPointF at = m_anchor ? m_anchor->viewport : QRectF(viewport()->rect()).center();
        m_zoom = zoom;
        // The new ranges must be in place first, or the values set below would be clamped to the
        // old ones.
        layoutScrollBars();
        // Going from scale 1 to 2 with pixel 1000 held under viewport x 300 gives 2000 - 300 =
        // 1700.
        const QPointF offset = keep * scale() - at;
        horizontalScrollBar()->setValue(qRound(offset.x()));
        verticalScrollBar()->setValue(qRound(offset.y()));
    } else {
        m_zoom = zoom;
        layoutScrollBars();
    }
    // Dropped even when the zoom stayed the same, so that this point cannot steer a later change.
    m_anchor.reset();

    // A zoom below 1 is written as 100%.
    QString text = percentText(std::max(m_zoom, 1.0));
    if (m_full.isNull())
        text += m_model.fullResolutionPending()
                    ? tr(" · Fitted preview while full resolution renders\u2026")
                    : tr(" · Fitted preview");
    m_note->setText(text);
    placeNote();
    viewport()->update();
}

void ZoomView::resizeEvent(QResizeEvent* event) {
    const QPointF keep = centre();
    QAbstractScrollArea::resizeEvent(event);
    layoutScrollBars();
    // Without a positive zoom, centre() has returned (0, 0), which is no position to restore.
    if (m_zoom > 0) centreOn(keep);
    placeNote();
}

// The distances are not needed, because origin() reads the scroll bars at the next paint.
// Repainting also leaves the note in place, where QWidget::scroll() would move it along as a
// child.
void ZoomView::scrollContentsBy(int, int) {
    viewport()->update();
}

void ZoomView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), Appearance::underPageColor(palette()));
    if (m_canvas.isEmpty() || scale() <= 0) return;
    const QPointF topLeft = origin();
    const QRectF content(topLeft, QSizeF(m_canvas) * scale());
    const QRectF target = content.intersected(QRectF(event->rect()));
    if (target.isEmpty()) return;
    // The exposed part in composite pixels: with the left edge at -150 and scale 0.5, viewport x 0
    // to 100 comes from composite x 300 to 500.
    const QRectF source((target.topLeft() - topLeft) / scale(), target.size() / scale());
    if (!m_full.isNull()) {
        // Composite pixels as they are: copied at 100%, repeated at 200%, never smoothed.
        painter.drawImage(target, m_full, source);
        return;
    }
    if (m_preview.isNull()) return;
    // Converts composite pixels to preview pixels: a preview 1500 wide for a composite of 6000
    // gives 0.25, so x 400 is read at 100. The width's ratio serves both axes.
    const double shrink = double(m_preview.width()) / m_canvas.width();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_preview, QRectF(source.topLeft() * shrink, source.size() * shrink));
}

void ZoomView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    m_dragStart = event->position();
    // Moves are measured from this starting state, not from the previous event, so rounding does
    // not add up during a drag.
    m_dragScroll = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    viewport()->setCursor(Qt::ClosedHandCursor);
}

void ZoomView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragStart) return QAbstractScrollArea::mouseMoveEvent(event);
    const QPointF moved = event->position() - *m_dragStart;
    // Subtracted so that the content follows the pointer: dragging 30 to the right from value 200
    // gives 170.
    horizontalScrollBar()->setValue(m_dragScroll.x() - qRound(moved.x()));
    verticalScrollBar()->setValue(m_dragScroll.y() - qRound(moved.y()));
}

void ZoomView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragStart) return QAbstractScrollArea::mouseReleaseEvent(event);
    m_dragStart.reset();
    viewport()->setCursor(Qt::OpenHandCursor);
}

ZoomInput::ZoomInput(EditorModel& model, QWidget& watched, std::function<void(QPointF)> beforeZoom)
    : QObject(&watched), m_model(model), m_watched(watched), m_beforeZoom(std::move(beforeZoom)) {
    watched.grabGesture(Qt::PinchGesture);
    watched.installEventFilter(this);
}

// The callback has to run first, as it reads the composite pixel under the pointer from the
// geometry before the change.
void ZoomInput::step(int direction, QPointF at) {
    if (m_beforeZoom) m_beforeZoom(at);
    m_model.zoomBy(direction);
}

// Returning true keeps an event from the watched widget; false lets it through, so a wheel turn
// without Ctrl still scrolls.
bool ZoomInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &m_watched) return false;
    switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
            const int delta = wheel->angleDelta().y();
            // One event makes one step however large its delta; a purely horizontal turn makes
            // none but is still consumed.
            if (delta != 0) step(delta > 0 ? 1 : -1, wheel->position());
            wheel->accept();
            return true;
        }
        case QEvent::NativeGesture: {
            // Trackpads report a pinch as many small changes of scale.
            auto* gesture = static_cast<QNativeGestureEvent*>(event);
            if (gesture->gestureType() != Qt::ZoomNativeGesture) return false;
            m_pinched += gesture->value();
            // Changes of 0.1, 0.1 and 0.1 reach 0.3 and make one step, after which the count
            // restarts at zero and the excess is dropped. Opposite movements cancel out.
            if (std::abs(m_pinched) >= kPinchStep) {
                step(m_pinched > 0 ? 1 : -1, m_watched.mapFromGlobal(gesture->globalPosition()));
                m_pinched = 0;
            }
            gesture->accept();
            return true;
        }
        case QEvent::Gesture: {
            auto* gestures = static_cast<QGestureEvent*>(event);
            auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture));
            if (!pinch) return false;
            // A pinch acts once, when it ends: a total factor of 1.25 or more steps in, 0.75 or
            // less steps out, and anything between does nothing.
            if (pinch->state() == Qt::GestureFinished) {
                const QPointF at = m_watched.mapFromGlobal(pinch->centerPoint());
                const double factor = pinch->totalScaleFactor();
                if (factor >= 1 + kPinchStep) step(1, at);
                if (factor <= 1 - kPinchStep) step(-1, at);
            }
            gestures->accept(pinch);
            return true;
        }
        default:
            return false;
    }
}

// The actions hold the model by reference, so it must outlive their use. The texts are marked for
// translation in the table and looked up by ZoomView::tr() when the actions are made.
void ZoomView::addZoomActions(EditorModel& model, QWidget& widget) {
    struct Entry {
        const char* name;
        const char* text;
        QList<QKeySequence> keys;
        std::function<void()> run;
    };
    const Entry entries[] = {
        {"zoomFit",
         QT_TRANSLATE_NOOP("ZoomView", "Fit in window"),
         {QKeySequence(Qt::CTRL | Qt::Key_0)},
         [&model] { model.setZoom(Zoom::fit); }},
        {"zoom100",
         QT_TRANSLATE_NOOP("ZoomView", "Actual pixels"),
         {QKeySequence(Qt::CTRL | Qt::Key_1)},
         [&model] { model.setZoom(1); }},
        {"zoom200",
         QT_TRANSLATE_NOOP("ZoomView", "Zoom to 200%"),
         {QKeySequence(Qt::CTRL | Qt::Key_2)},
         [&model] { model.setZoom(2); }},
        {"zoomIn",
         QT_TRANSLATE_NOOP("ZoomView", "Zoom in"),
         {QKeySequence(QKeySequence::ZoomIn), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         [&model] { model.zoomBy(1); }},
        {"zoomOut",
         QT_TRANSLATE_NOOP("ZoomView", "Zoom out"),
         {QKeySequence(QKeySequence::ZoomOut)},
         [&model] { model.zoomBy(-1); }},
    };
    for (const Entry& entry : entries) {
        auto* action = new QAction(ZoomView::tr(entry.text), &widget);
        action->setObjectName(QString::fromLatin1(entry.name));
        action->setShortcuts(entry.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        // The connection keeps its own copy of the function, so it outlasts the local table, and
        // it ends with the widget.
        QObject::connect(action, &QAction::triggered, &widget, entry.run);
        widget.addAction(action);
    }
}
