// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/editor_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>

#include "app/editor_view.h"
#include "app/preview_pane.h"
#include "app/screen_profile.h"
#include "app/text_format.h"
#include "editor/editor_model.h"

// Builds the menu bar in two stages and keeps its actions in step with the model. The constructor
// must run buildMenu before updateActions, which dereferences the actions made there; both model
// signals then rerun updateActions. The view and the View menu come later, through
// installViewActions, since that menu borrows actions from the view's preview pane. Until then
// view() and viewMenu() return null and Save As does nothing when triggered. Close goes through
// closeEvent, while Quit goes straight to the quit callback.
EditorWindow::EditorWindow(EditorModel& model, Actions actions)
    : m_model(model), m_actions(std::move(actions)) {
    setWindowTitle(QStringLiteral("Tessary"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("org.tessary.Tessary")));
    buildMenu();
    new ScreenProfile(*this, m_model);
    connect(&m_model, &EditorModel::changed, this, &EditorWindow::updateActions);
    connect(&m_model, &EditorModel::historyChanged, this, &EditorWindow::updateActions);
    updateActions();
}

EditorWindow::~EditorWindow() = default;

void EditorWindow::installViewActions(std::function<void()> close, std::function<void()> saveAs) {
    // Copied before the move below gives the callback to the view, so the menu item and the view
    // each hold one.
    m_saveAsAction = saveAs;
    m_view = new EditorView(m_model, std::move(close), std::move(saveAs));
    setCentralWidget(m_view);
    buildViewMenu();
}

void EditorWindow::buildViewMenu() {
    // The preview pane's own zoom actions, so the menu shows their keys and they stay one.
    m_viewMenu = menuBar()->addMenu(tr("&View"));
    // Chosen by object name: renaming one of the pane's actions so that it no longer starts with
    // "zoom" drops it from this menu.
    for (QAction* action : m_view->previewPane()->actions())
        if (action->objectName().startsWith(QLatin1String("zoom"))) m_viewMenu->addAction(action);
}

void EditorWindow::resizeContent(QSize size) {
    // A native menu bar lies outside the window and takes no height from it. Otherwise its height
    // is added: with a 24 pixel bar, 800 by 600 becomes 800 by 624.
    const int menuHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    resize(size.width(), size.height() + menuHeight);
}

void EditorWindow::buildMenu() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    m_saveToLightroom = file->addAction(TextFormat::saveToHost(m_model.manifest()));
    m_saveToLightroom->setShortcut(QKeySequence::Save);
    connect(m_saveToLightroom, &QAction::triggered, this, [this] { m_model.saveToLightroom(); });

    m_saveAs = file->addAction(tr("Save As…"));
    m_saveAs->setShortcut(QKeySequence::SaveAs);
    connect(m_saveAs, &QAction::triggered, this, [this] {
        if (m_saveAsAction) m_saveAsAction();
    });

    file->addSeparator();
    m_close = file->addAction(tr("Close"));
    m_close->setShortcut(QKeySequence::Close);
    // QWidget::close sends a close event, so this item meets the same shouldClose question in
    // closeEvent.
    connect(m_close, &QAction::triggered, this, &QWidget::close);

    m_quit = file->addAction(tr("Quit"));
    m_quit->setShortcut(QKeySequence::Quit);
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, [this] {
        if (m_actions.quit) m_actions.quit();
    });

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    m_undo = edit->addAction(tr("Undo"));
    m_undo->setShortcut(QKeySequence::Undo);
    connect(m_undo, &QAction::triggered, this, [this] { m_model.undo(); });
    m_redo = edit->addAction(tr("Redo"));
    // Ctrl+Shift+Z on every platform, besides the platform's own keys.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    const QKeySequence shiftZ(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    // Prepending makes it the primary shortcut, the one the menu displays. A platform list that
    // already holds it keeps its order.
    if (!redoKeys.contains(shiftZ)) redoKeys.prepend(shiftZ);
    m_redo->setShortcuts(redoKeys);
    connect(m_redo, &QAction::triggered, this, [this] { m_model.redo(); });
}

void EditorWindow::updateActions() {
    const bool canSave = m_model.canSave();
    m_saveToLightroom->setEnabled(canSave);
    m_saveAs->setEnabled(canSave);
    // Both would be refused while a save runs; a menu item that does nothing misleads.
    m_close->setEnabled(!m_model.busy());
    m_quit->setEnabled(!m_model.busy());
    m_undo->setEnabled(m_model.canUndo());
    m_redo->setEnabled(m_model.canRedo());
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    // Without a shouldClose callback the close goes ahead. The early return matters: the base
    // handler accepts the event, which would undo the refusal.
    if (m_actions.shouldClose && !m_actions.shouldClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
