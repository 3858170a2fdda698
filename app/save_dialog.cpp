// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/save_dialog.h"

#include <QFileDialog>

#include "app/text_format.h"

SaveDialog makeSaveDialog(QPointer<QWidget> parent) {
    return [parent](const SaveDialogRequest& request,
                    std::function<void(std::optional<QString>)> done) {
        if (!parent) {
            done(std::nullopt);
            return;
        }
        // Owned by the window and deleted when it closes; the window outlives the model's use.
        auto* dialog = new QFileDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
        dialog->setNameFilter(request.nameFilter);
        dialog->setDefaultSuffix(
            TextFormat::fromUtf8(OutputFormats::fileExtension(request.format)));
        dialog->setDirectory(request.startFolder);
        dialog->selectFile(request.suggestedName);
        dialog->setLabelText(QFileDialog::Accept, QFileDialog::tr("Save"));
        QObject::connect(dialog, &QFileDialog::finished, dialog,
                         [dialog, done = std::move(done)](int result) {
                             const QStringList files = dialog->selectedFiles();
                             if (result == QDialog::Accepted && !files.isEmpty())
                                 done(files.first());
                             else
                                 done(std::nullopt);
                         });
        dialog->open();
    };
}
