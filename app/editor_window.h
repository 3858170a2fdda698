// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// EditorWindow: the program's one top-level window. It hosts the EditorView, carries the main
// menu (the save actions, Close and Quit; Undo and Redo; the zoom steps) and lets its delegate
// refuse a close request.

#include <QMainWindow>
#include <functional>

class EditorModel;
class EditorView;
class QAction;
class QMenu;

class EditorWindow : public QMainWindow {
    Q_OBJECT

  public:
    struct Actions {
        std::function<bool()> shouldClose;  // asked before every close; false keeps it open
        std::function<void()> quit;         // the application's refusable quit request
    };

    EditorWindow(EditorModel& model, Actions actions);
    ~EditorWindow() override;

    // Creates the view with its Cancel and Save As actions and makes it the window's content.
    void installViewActions(std::function<void()> close, std::function<void()> saveAs);
    // Sizes the window so that the view (below the menu bar) gets exactly size.
    void resizeContent(QSize size);

    EditorView* view() const { return m_view; }
    QAction* saveToLightroomAction() const { return m_saveToLightroom; }
    QAction* saveAsAction() const { return m_saveAs; }
    QAction* closeAction() const { return m_close; }
    QAction* quitAction() const { return m_quit; }
    QAction* undoAction() const { return m_undo; }
    QAction* redoAction() const { return m_redo; }
    // Fit in window, Actual pixels, Zoom to 200%, Zoom in, Zoom out; made with the view.
    QMenu* viewMenu() const { return m_viewMenu; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildMenu();
    void buildViewMenu();
    void updateActions();

    EditorModel& m_model;
    Actions m_actions;
    EditorView* m_view = nullptr;  // owned by the window as its central widget
    std::function<void()> m_saveAsAction;
    QAction* m_saveToLightroom = nullptr;
    QAction* m_saveAs = nullptr;
    QAction* m_close = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_undo = nullptr;
    QAction* m_redo = nullptr;
    QMenu* m_viewMenu = nullptr;
};
