// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PreviewPane: the left side of the editor window. It shows exactly one of four contents (the
// first that applies: no visible photo, the preview image, "Preview unavailable", the progress
// indicator) and, while a save runs, a dimming layer with the save's progress above it.

#include <QImage>
#include <QPixmap>
#include <QWidget>

class EditorModel;
class QLabel;
class ZoomView;
class QProgressBar;
class QPushButton;

class PreviewPane : public QWidget {
    Q_OBJECT

  public:
    enum class Content { noVisiblePhoto, image, unavailable, preparing };

    explicit PreviewPane(EditorModel& model, QWidget* parent = nullptr);

    // Reads everything shown from the model again.
    void sync();

    Content content() const { return m_content; }
    bool busyOverlayShown() const;
    // The save's determinate progress and its stop button, on the busy overlay.
    QProgressBar* saveProgress() const { return m_saveProgress; }
    // Names the photo shown alone while one is held; hidden otherwise.
    QLabel* soloNote() const { return m_soloNote; }
    QPushButton* cancelSaveButton() const { return m_cancelSave; }
    // Where the preview image is drawn (empty unless content() is image).
    QRect imageRect() const;

    // The composite at 100% and 200%, shown instead of the fitted image while zoomed in.
    ZoomView* zoomView() const { return m_zoomView; }

    static Content contentFor(const EditorModel& model);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const QPixmap& scaledPreview(const QRect& target);

    EditorModel& m_model;
    Content m_content = Content::preparing;
    QImage m_image;          // the preview as shown, sRGB
    QPixmap m_scaled;        // m_image resampled for the current target size
    qint64 m_scaledKey = 0;  // cacheKey of the image m_scaled was made from
    QLabel* m_message = nullptr;
    QWidget* m_preparing = nullptr;
    QWidget* m_overlay = nullptr;
    QLabel* m_busyStatus = nullptr;
    ZoomView* m_zoomView = nullptr;
    QLabel* m_soloNote = nullptr;      // which photo is shown alone
    QWidget* m_busySpinner = nullptr;  // until the save reports its first step
    QProgressBar* m_saveProgress = nullptr;
    QPushButton* m_cancelSave = nullptr;
};
