// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/open/dialog/failure_dialog.h"

#include "app/translation/translation.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <cerrno>
#include <cstdlib>

namespace {

bool hasValue(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as missing.
    return value && *value;
}

}  // namespace

namespace FailureDialog {

bool wanted() {
    return !::isatty(STDERR_FILENO) && (hasValue("DISPLAY") || hasValue("WAYLAND_DISPLAY"));
}

void show(const std::string& message) {
    const pid_t child = ::fork();
    // Without a child there is no dialog, and the caller simply carries on.
    if (child < 0) return;
    if (child == 0) {
        // QApplication keeps referring to argc and argv, so both must outlive it.
        int argc = 1;
        char name[] = "tessary-open";
        char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        QApplication::setApplicationDisplayName(QStringLiteral("Tessary"));
        Translation::installForUser(application);
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Tessary"),
                          Translation::message(QString::fromStdString(message)), QMessageBox::Ok);
        // Blocks until the alert is closed. The child then leaves through _exit, which skips the
        // exit handlers and stdio buffers it inherited from the launcher.
        alert.exec();
        ::_exit(0);
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; status is not looked at.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace FailureDialog
