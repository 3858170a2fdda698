// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PhotoRow: one photo of the layer list. It shows the photo's thumbnail and name, its effective
// opacity as text and as a slider, the note on the photo that sets the canvas size, and the
// buttons that move it one place up or down. A row belongs to one photo index and keeps it
// when the photo moves; sync() gives it its current position.

#include <QWidget>

class EditorModel;
class QAction;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QLayout;
class QSlider;
class QToolButton;

class PhotoRow : public QWidget {
    Q_OBJECT

  public:
    // The thumbnail's side in points: the small one in an ordinary window, up to the large
    // one where the window is tall enough (the sidebar chooses).
    static constexpr int smallThumbnailSide = 48;
    static constexpr int largeThumbnailSide = 96;

    PhotoRow(EditorModel& model, int photoIndex, QWidget* parent = nullptr);

    int photoIndex() const { return m_index; }
    // Reads the row's content from the model for the row at position in the layer order.
    void sync(int position);

    QString valueText() const;
    // The field in which the percentage is typed: shown by a double-click on the percentage or
    // Enter on the focused slider; Enter or leaving it sets the opacity, Escape leaves it as is.
    QLineEdit* valueEditor() const { return m_valueEditor; }
    void editValue();
    // "Type an opacity from 0 to 100.", shown while the field holds a value it does not take.
    QLabel* rangeNote() const { return m_rangeNote; }
    QSlider* slider() const { return m_slider; }
    QLabel* canvasNote() const { return m_canvasNote; }
    QLabel* alignmentNote() const { return m_alignmentNote; }
    // "Remove from job" in the row's context menu; enabled while the model allows it.
    QAction* removeAction() const { return m_remove; }
    // The photo's exposure relative to the canvas photo ("+2.0 EV"), shown while the mode
    // scales exposures; the user may type another.
    QDoubleSpinBox* exposure() const { return m_exposure; }
    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }
    QWidget* nameLabel() const;
    QWidget* thumbnail() const;
    void setThumbnailSide(int side);
    // Whether the row carries the reference photo's marks (a ring and "Reference photo").
    bool marksReference() const;
    QLabel* referenceNote() const { return m_referenceNote; }
    // The name as the row shows it, elided in the middle when it does not fit.
    QString shownName() const;

  signals:
    // The user moved this row; the list scrolls it into view.
    void moved();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class Thumbnail;
    void finishEditing(bool apply);
    class ElidedLabel;
    QLayout* makeDetails(const QString& name);
    QLayout* makeMoveButtons(const QString& name);

    EditorModel& m_model;
    const int m_index;
    int m_position = 0;
    Thumbnail* m_thumbnail = nullptr;
    ElidedLabel* m_name = nullptr;
    QLabel* m_value = nullptr;
    QLineEdit* m_valueEditor = nullptr;
    QLabel* m_rangeNote = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_canvasNote = nullptr;
    QLabel* m_referenceNote = nullptr;
    QLabel* m_alignmentNote = nullptr;  // "Not aligned" for a photo alignment could not place
    QDoubleSpinBox* m_exposure = nullptr;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    QAction* m_remove = nullptr;
};

// Makes assistive technology read an opacity slider's value as "80 percent". Idempotent.
void installOpacitySliderAccessibility();
