// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// EditorView: the whole content of the editor window. The preview pane and the sidebar side by
// side in a split view, the action bar below them, and the error alert. It holds no state of
// its own beyond what it last showed: every control reads the model and writes through it, and
// the content is read again on every change the model announces.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "job/job.h"
#include "job/stack_mode.h"

class EditorModel;
class PreviewPane;
class Sidebar;
class QAction;
class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;
class QSplitter;

class EditorView : public QWidget {
    Q_OBJECT

  public:
    // close runs for "Cancel", saveAs for "Save As…".
    EditorView(EditorModel& model, std::function<void()> close, std::function<void()> saveAs,
               QWidget* parent = nullptr);
    ~EditorView() override;

    PreviewPane* previewPane() const { return m_preview; }
    Sidebar* sidebar() const { return m_sidebar; }
    QSplitter* splitter() const { return m_splitter; }
    QWidget* actionBar() const { return m_actionBar; }
    QLabel* canvasSizeLabel() const { return m_canvasSize; }
    QComboBox* formatPicker() const { return m_format; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveAsButton() const { return m_saveAs; }
    QPushButton* saveToLightroomButton() const { return m_saveToLightroom; }
    // The keyboard routes to "Save to Lightroom" (Return, unless a text field of the view has
    // the focus: Return then commits that field alone) and "Cancel" (Escape).
    QAction* defaultAction() const { return m_defaultAction; }
    QAction* cancelAction() const { return m_cancelAction; }
    // Escape while a save runs: stops the save.
    QAction* cancelSaveAction() const { return m_cancelSaveAction; }
    // The alert on screen, if any.
    QMessageBox* alert() const { return m_alert; }

  protected:
    void showEvent(QShowEvent* event) override;
    // Holding the backslash key shows one photo alone: the row with the focus or under the
    // pointer, else the top layer.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // Local files dragged from a file manager are added to the job.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Return in a text field of the view stays with the field (commits it) instead of saving.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The values whose change by value requests a new preview.
    struct PreviewInputs {
        std::vector<double> weights;
        WhiteEdgeFill whiteEdgeFill = WhiteEdgeFill::off;
        std::optional<int> referenceIndex;
        bool referenceOnlyForGaps = true;
        StackSettings stack;
        bool alignPhotos = false;
        int canvasPhoto = 0;
        std::optional<int> soloPhoto;  // before and after: one photo held alone
        std::vector<int> blendOrder;   // photos added or taken out
        bool operator==(const PreviewInputs&) const = default;
    };
    PreviewInputs previewInputs() const;
    // The local files among the dropped URLs.
    static std::vector<std::filesystem::path> droppedFiles(const QMimeData& data);

    QWidget* makeActionBar();
    void sync();
    void observePreviewInputs();
    void syncAlert();

    EditorModel& m_model;
    std::function<void()> m_close;
    std::function<void()> m_saveAsAction;
    std::optional<PreviewInputs> m_lastInputs;  // empty until the view is first shown

    QSplitter* m_splitter = nullptr;
    PreviewPane* m_preview = nullptr;
    Sidebar* m_sidebar = nullptr;
    QWidget* m_actionBar = nullptr;
    QLabel* m_canvasSize = nullptr;
    QComboBox* m_format = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_saveAs = nullptr;
    QPushButton* m_saveToLightroom = nullptr;
    QAction* m_defaultAction = nullptr;
    QAction* m_cancelAction = nullptr;
    QAction* m_cancelSaveAction = nullptr;
    QPointer<QMessageBox> m_alert;
};
