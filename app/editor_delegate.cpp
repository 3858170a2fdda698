// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/editor_delegate.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "app/editor_window.h"
#include "app/save_dialog.h"
#include "editor/editor_model.h"

EditorDelegate::EditorDelegate(std::unique_ptr<EditorModel> model) : m_model(std::move(model)) {
    // The model asks for termination after a successful save; that request takes the same
    // refusable path as Quit.
    m_model->setQuitAction([this] { requestQuit(); });
}

EditorDelegate::~EditorDelegate() = default;

void EditorDelegate::applicationDidFinishLaunching() {
    EditorWindow::Actions actions;
    actions.shouldClose = [this] { return windowShouldClose(); };
    actions.quit = [this] { requestQuit(); };
    m_window = std::make_unique<EditorWindow>(*m_model, std::move(actions));
    QPointer<EditorWindow> window = m_window.get();
    // Both actions hold the window weakly: run after it is gone, they do nothing.
    m_window->installViewActions(
        [window] {
            if (window) window->close();
        },
        [this, window] {
            if (window) m_model->saveAs(makeSaveDialog(QPointer<QWidget>(window.data())));
        });

    m_window->resizeContent(QSize(940, 580));
    if (QScreen* screen = m_window->screen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool EditorDelegate::windowShouldClose() const {
    return !m_model->busy();
}

bool EditorDelegate::applicationShouldTerminate() const {
    return !m_model->busy();
}

void EditorDelegate::requestQuit() {
    if (!applicationShouldTerminate()) return;
    // Closes the window first (asking closeEvent), then leaves the event loop.
    QCoreApplication::quit();
}
