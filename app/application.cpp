// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QTimer>
#include <memory>

#include "app/editor_delegate.h"
#include "app/tessary_editor.h"
#include "app/translation/translation.h"
#include "editor/editor_model.h"

int startApplication(const Manifest& manifest, int, char** argv) {
    // The model is made first: a job it refuses ends the start-up on standard error before
    // anything graphical exists, even where no display could be opened.
    auto model = std::make_unique<EditorModel>(manifest);

    // Qt reads options such as -style or -platform from its arguments; the manifest path is
    // not one of them, so only the program's own name is passed on.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Tessary"));
    QApplication::setOrganizationDomain(QStringLiteral("tessary.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessary.Tessary"));
    Translation::installForUser(application);
    QApplication::setQuitOnLastWindowClosed(
        EditorDelegate::applicationShouldTerminateAfterLastWindowClosed());

    EditorDelegate delegate(std::move(model));
    // The window is built once the event loop runs, as a launched application does.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
