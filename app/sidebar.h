// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sidebar: the right side of the editor window. The opacity header with "Reset opacity", the
// hint, the blend mode with its hint (and the outlier threshold for the mean without
// outliers), the white-edge options (the reference picker and the gaps-only switch only in
// reference mode) and the scrolling list of photo rows in layer order.

#include <QStringList>
#include <QWidget>
#include <map>
#include <vector>

class EditorModel;
class PhotoRow;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class Sidebar : public QWidget {
    Q_OBJECT

  public:
    explicit Sidebar(EditorModel& model, QWidget* parent = nullptr);

    // Reads everything shown from the model again.
    void sync();
    // The rows' thumbnail side for the sidebar's height: the small side up to an ordinary
    // window's height, growing in steps of 8 points with the room beyond it.
    static int thumbnailSideFor(int height);

    QPushButton* resetButton() const { return m_reset; }
    QComboBox* blendMode() const { return m_blend; }
    QDoubleSpinBox* kappa() const { return m_kappa; }
    QLabel* blendHint() const { return m_blendHint; }
    QComboBox* whiteEdges() const { return m_whiteEdges; }
    QComboBox* referencePicker() const { return m_reference; }
    QCheckBox* gapsOnly() const { return m_gapsOnly; }
    QCheckBox* alignPhotos() const { return m_align; }
    QCheckBox* matchExposure() const { return m_matchExposure; }
    QScrollArea* photoList() const { return m_list; }
    // The row of photo index, wherever it stands (hidden while the photo is out of the job).
    PhotoRow* rowOf(int photoIndex) const;
    // The rows from the top of the list down.
    std::vector<PhotoRow*> rowsInOrder() const;
    // The photo a key held for before and after means: the row holding the focus, else the one
    // under the pointer, else the top layer.
    int heldPhoto() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* makeHeader();
    QWidget* makeOptions();
    void makeBlendOptions(QWidget* options, QGridLayout* grid);
    void makePhotoList();
    PhotoRow* addRow(int photoIndex);
    void syncReferenceEntries();
    void syncRows();

    EditorModel& m_model;
    QPushButton* m_reset = nullptr;
    QComboBox* m_blend = nullptr;
    QLabel* m_kappaLabel = nullptr;
    QDoubleSpinBox* m_kappa = nullptr;
    QLabel* m_blendHint = nullptr;
    QComboBox* m_whiteEdges = nullptr;
    QLabel* m_referenceLabel = nullptr;
    QComboBox* m_reference = nullptr;
    QCheckBox* m_gapsOnly = nullptr;
    QCheckBox* m_align = nullptr;
    QCheckBox* m_matchExposure = nullptr;
    QScrollArea* m_list = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    std::map<int, PhotoRow*> m_rows;  // by photo index; owned by the list
    std::vector<int> m_shownOrder;    // photo indices in the order the layout holds them
    QStringList m_referenceEntries;   // the texts the reference picker holds
};
