// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/preview_pane.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/appearance.h"
#include "app/spinner.h"
#include "app/translation/translation.h"
#include "app/zoom_view.h"
#include "editor/editor_model.h"

namespace {

// Draws the fitted preview itself and leaves everything else to child widgets stacked over it. The
// constructor builds those children once; after that, sync() pulls the state from the model, picks
// the content, shows or hides each child and requests a repaint. paintEvent() then takes its
// geometry from imageRect() and its pixels from scaledPreview(), which rely on the content and
// image that sync() stored. The same rectangle serves zoom input, so a pointer position maps to
// the image as drawn.
constexpr int kPadding = 20;

// An indeterminate progress indicator with its label underneath.
QWidget* makeProgress(const QString& label, QLabel** labelOut, QWidget* parent,
                      QWidget** spinnerOut = nullptr) {
    // The box belongs to parent, and the spinner and text belong to the box, so the pointers
    // handed out stay valid only as long as the box lives.
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* spinner = new Spinner(box);
    spinner->setAccessibleName(label);
    auto* text = new QLabel(label, box);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    if (labelOut) *labelOut = text;
    if (spinnerOut) *spinnerOut = spinner;
    return box;
}

// The save's progress on a rounded, translucent panel.
class BusyPanel : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.9f);
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.12f);
        QPainterPath shape;
        // A one-pixel pen straddles its path, so the half-pixel inset keeps the whole edge inside
        // the widget and on pixel centres.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(fill);
        painter.drawPath(shape);
    }
};

// Dims the pane (35 % black) and carries the busy panel in its centre.
class BusyOverlay : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The alpha works out as 0.35 * 255 = 89.25, rounded to 89.
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.35 * 255)));
    }
};

}  // namespace

PreviewPane::PreviewPane(EditorModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("previewPane"));
    setMinimumWidth(380);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The message, progress box, zoom view, solo note and overlay all share cell 0,0, so they
    // overlap, and visibility and stacking order decide what is seen.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    Appearance::useSecondaryText(*m_message);
    layout->addWidget(m_message, 0, 0, Qt::AlignCenter);

    m_preparing = makeProgress(tr("Preparing preview…"), nullptr, this);
    layout->addWidget(m_preparing, 0, 0, Qt::AlignCenter);

    m_zoomView = new ZoomView(model, this);
    layout->addWidget(m_zoomView, 0, 0);
    ZoomView::addZoomActions(model, *this);
    new ZoomInput(model, *this, [this](QPointF at) {
        // Converts the pointer from pane to canvas coordinates. With the image drawn 600 wide from
        // x = 20 and a canvas 6000 wide, a pointer at x = 320 gives (320 - 20) * 6000 / 600 =
        // 3000. The width ratio serves both axes because the fit keeps the aspect ratio. An empty
        // rectangle has no such mapping and would divide by zero.
        const QRect fitted = imageRect();
        if (fitted.isEmpty()) return;
        const double canvasWidth = m_model.size().width;
        m_zoomView->anchorNextZoom(QPointF(at - fitted.topLeft()) * canvasWidth / fitted.width(),
                                   at);
    });
    m_soloNote = new QLabel(this);
    m_soloNote->setTextFormat(Qt::PlainText);
    m_soloNote->setContentsMargins(8, 4, 8, 4);
    m_soloNote->setAutoFillBackground(true);
    m_soloNote->hide();
    layout->addWidget(m_soloNote, 0, 0, Qt::AlignTop | Qt::AlignHCenter);

    m_overlay = new BusyOverlay(this);
    auto* overlayLayout = new QVBoxLayout(m_overlay);
    auto* panel = new BusyPanel(m_overlay);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    QWidget* progress = makeProgress(QString(), &m_busyStatus, panel, &m_busySpinner);
    panelLayout->addWidget(progress);
    m_saveProgress = new QProgressBar(panel);
    m_saveProgress->setTextVisible(true);
    m_saveProgress->setMinimumWidth(260);
    m_saveProgress->setAccessibleName(tr("Save progress"));
    panelLayout->addWidget(m_saveProgress);
    m_cancelSave = new QPushButton(tr("Cancel"), panel);
    m_cancelSave->setAccessibleName(tr("Cancel the save"));
    m_cancelSave->setToolTip(tr("Stop saving and go back to the settings (Esc)"));
    m_cancelSave->setAutoDefault(false);
    connect(m_cancelSave, &QPushButton::clicked, this, [this] { m_model.cancelSave(); });
    panelLayout->addWidget(m_cancelSave, 0, Qt::AlignHCenter);
    overlayLayout->addWidget(panel, 0, Qt::AlignCenter);
    layout->addWidget(m_overlay, 0, 0);
    m_overlay->raise();

    // Must come last: sync() dereferences the child widgets created above.
    sync();
}

PreviewPane::Content PreviewPane::contentFor(const EditorModel& model) {
    // A photo held alone counts as something to show even when the blend has no visible photo.
    if (!model.hasVisiblePhoto() && !model.soloPhoto()) return Content::noVisiblePhoto;
    if (model.preview()) return Content::image;
    // Compared with the untranslated status; sync() translates it only for display. Since the
    // preview is tested first, an existing one stays on screen whatever the status says.
    if (model.status() == QStringLiteral("Preview unavailable")) return Content::unavailable;
    return Content::preparing;
}

bool PreviewPane::busyOverlayShown() const {
    // isHidden() reflects the overlay's own flag, so the answer is right even while the window
    // itself is not on screen; isVisible() would then be false.
    return !m_overlay->isHidden();
}

void PreviewPane::sync() {
    m_content = contentFor(m_model);
    QImage image;
    if (m_content == Content::image) {
        image = m_model.previewDisplayImage();
        if (image.isNull()) image = m_model.previewImage();
    }
    // Equal keys mean the same pixel data. For content other than image the local image is null,
    // with key 0, so the previous preview is dropped here.
    if (image.cacheKey() != m_image.cacheKey()) m_image = image;

    switch (m_content) {
        case Content::noVisiblePhoto:
            m_message->setText(tr("Set at least one blend photo above 0%."));
            break;
        case Content::unavailable:
            m_message->setText(Translation::message(m_model.status()));
            break;
        default:
            break;
    }
    m_message->setVisible(m_content == Content::noVisiblePhoto ||
                          m_content == Content::unavailable);
    m_preparing->setVisible(m_content == Content::preparing);
    setAccessibleName(m_content == Content::image ? tr("Composite preview") : QString());

    // A photo held alone is shown by the preview, over the zoomed blend.
    m_zoomView->setVisible(m_content == Content::image && m_model.zoom() != Zoom::fit &&
                           !m_model.soloPhoto());
    m_zoomView->sync();
    if (const std::optional<int> solo = m_model.soloPhoto()) {
        m_soloNote->setText(
            tr("Showing %1 alone")
                .arg(QString::fromStdString(m_model.manifest().inputs.at(size_t(*solo)).name)));
        m_soloNote->show();
    } else {
        m_soloNote->hide();
    }

    m_overlay->setVisible(m_model.busy());
    const QString status = Translation::message(m_model.status());
    m_overlay->setAccessibleName(status);
    m_busyStatus->setText(status);
    const std::optional<SaveSteps>& steps = m_model.saveSteps();
    // Spinner and bar alternate: the spinner runs while there are no steps to count, the bar once
    // there are.
    m_busySpinner->setVisible(!steps);
    m_saveProgress->setVisible(bool(steps));
    if (steps) {
        // A range of 0 to 0 would turn the bar into an indeterminate one, so a total of 0 becomes
        // 1.
        m_saveProgress->setRange(0, std::max(1, steps->total));
        m_saveProgress->setValue(steps->done);
        m_saveProgress->setFormat(Translation::message(QString::fromStdString(steps->text)));
    }
    m_cancelSave->setEnabled(m_model.canCancelSave());
    // The image is painted by the pane, not by a child, so a new one appears only after this
    // repaint request.
    update();
}

QRect PreviewPane::imageRect() const {
    if (m_content != Content::image || m_image.isNull()) return {};
    const QRect bounds = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    if (bounds.isEmpty()) return {};
    // A 640 x 480 pane leaves 600 x 440 inside the padding; a 3000 x 2000 image then fits as 600 x
    // 400 with its top left at (20, 40). Smaller images are enlarged the same way.
    const QSize fitted = m_image.size().scaled(bounds.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(bounds.center());
    return target;
}

const QPixmap& PreviewPane::scaledPreview(const QRect& target) {
    const qreal ratio = devicePixelRatioF();
    // The cache is sized in device pixels: a 600 x 400 target at ratio 2 needs 1200 x 800.
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    if (m_scaledKey != m_image.cacheKey() || m_scaled.size() != pixels) {
        // Area-averaging resampling once per size; painting the cached pixmap is then cheap.
        m_scaled = QPixmap::fromImage(
            m_image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Without the ratio, drawPixmap() would draw the 1200 x 800 pixmap at twice the intended
        // size.
        m_scaled.setDevicePixelRatio(ratio);
        m_scaledKey = m_image.cacheKey();
    }
    return m_scaled;
}

void PreviewPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Appearance::underPageColor(palette()));
    const QRect target = imageRect();
    // The background is already filled, so message and progress contents get it too. While the
    // zoom view is visible it covers the fitted image, and scaling that would be wasted work.
    if (target.isEmpty() || m_zoomView->isVisible()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target.topLeft(), scaledPreview(target));
}
