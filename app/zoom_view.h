// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ZoomView: the preview pane's content at 100% and 200%. It shows the model's full-resolution
// composite pixel for pixel (one composite pixel on one or two device pixels), or, while no
// render answers the current settings, the fitted preview enlarged to the same geometry with a
// note saying so. It pans by dragging, by its scroll bars and by the arrow keys; the zoom
// itself lives in the model, which the shortcuts, Ctrl+wheel and pinching change.

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointF>
#include <functional>
#include <optional>

class EditorModel;
class QAction;
class QLabel;

// Ctrl+wheel and pinch gestures on the widget it filters step the model's zoom; beforeZoom
// receives the gesture's point in that widget first, so the view can keep it in place.
class ZoomInput : public QObject {
  public:
    ZoomInput(EditorModel& model, QWidget& watched, std::function<void(QPointF)> beforeZoom);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void step(int direction, QPointF at);

    EditorModel& m_model;
    QWidget& m_watched;
    std::function<void(QPointF)> m_beforeZoom;
    double m_pinched = 0;  // trackpad pinch not yet turned into a step
};

class ZoomView : public QAbstractScrollArea {
    Q_OBJECT

  public:
    explicit ZoomView(EditorModel& model, QWidget* parent = nullptr);

    // Reads the zoom and the images from the model again.
    void sync();

    bool showsFullResolution() const { return !m_full.isNull(); }
    QLabel* note() const { return m_note; }
    // The composite pixel at the centre of what is shown; centreOn scrolls it there.
    QPointF centre() const;
    void centreOn(QPointF canvasPoint);
    // The next zoom change keeps canvasPoint under viewportPoint (a point of the viewport).
    void anchorNextZoom(QPointF canvasPoint, QPointF viewportPoint);
    // The composite pixel shown at a point of the viewport.
    QPointF canvasPointAt(QPointF viewportPoint) const;

    // Fit (Ctrl+0), 100% (Ctrl+1), 200% (Ctrl+2), zoom in (Ctrl++) and out (Ctrl+−) as actions
    // of widget, active in its whole window.
    static void addZoomActions(EditorModel& model, QWidget& widget);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // Logical pixels per composite pixel.
    double scale() const;
    // Where the composite's top-left corner lies in the viewport.
    QPointF origin() const;
    void layoutScrollBars();
    void placeNote();

    EditorModel& m_model;
    double m_zoom = 0;  // the zoom laid out
    QSize m_canvas;     // composite pixels
    QImage m_full;      // the full-resolution composite, or null
    QImage m_preview;   // the fitted preview, shown while m_full is null
    QLabel* m_note = nullptr;
    std::optional<QPointF> m_dragStart;  // viewport point where a drag began
    QPoint m_dragScroll;                 // scroll bar values then
    struct Anchor {
        QPointF canvas;
        QPointF viewport;
    };
    std::optional<Anchor> m_anchor;  // for the next zoom change
};
