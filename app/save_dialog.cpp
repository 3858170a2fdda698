// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/save_dialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "app/text_format.h"
#include "app/translation/translation.h"

namespace {

// The file dialog in save mode, judging the file the save will really write: the typed name with
// the format's extension. A job photo is refused before anything is asked; an existing file is
// replaced only after the user agreed, by its real name.
class SaveFileDialog : public QFileDialog {
  public:
    SaveFileDialog(QWidget* parent, std::function<SaveAsTarget(const QString&)> resolve)
        : QFileDialog(parent), m_resolve(std::move(resolve)) {
        // The dialog's own question would name the typed file, which may not be the one saved.
        setOption(QFileDialog::DontConfirmOverwrite, true);
        // A platform dialog would accept without asking us.
        setOption(QFileDialog::DontUseNativeDialog, true);
    }

    // The file to write once the dialog was accepted.
    const QString& chosen() const { return m_chosen; }

    void accept() override {
        const QStringList files = selectedFiles();
        // A folder typed into the name field is opened, as the dialog always does.
        if (files.isEmpty() || !m_resolve || QFileInfo(files.first()).isDir())
            return QFileDialog::accept();
        const SaveAsTarget target = m_resolve(files.first());
        if (target.refusal)
            return tell(QMessageBox::Warning, Translation::message(*target.refusal), {});
        if (!target.exists) return finish(target.path);
        const QString name = QFileInfo(target.path).fileName();
        tell(QMessageBox::Question,
             QCoreApplication::translate("SaveDialog",
                                         "“%1” already exists. Do you want to replace it?")
                 .arg(name),
             target.path);
    }

  private:
    void finish(const QString& path) {
        m_chosen = path;
        QDialog::accept();
    }

    // A message over the dialog; with a path to replace, a question whose "Replace" saves there.
    void tell(QMessageBox::Icon icon, const QString& text, const QString& replacing) {
        auto* box = new QMessageBox(icon, QCoreApplication::translate("SaveDialog", "Tessary"),
                                    text, QMessageBox::NoButton, this);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        if (replacing.isEmpty()) {
            box->addButton(QMessageBox::Ok);
        } else {
            QPushButton* replace = box->addButton(
                QCoreApplication::translate("SaveDialog", "Replace"), QMessageBox::AcceptRole);
            box->setDefaultButton(box->addButton(QMessageBox::Cancel));
            connect(replace, &QPushButton::clicked, this, [this, replacing] { finish(replacing); });
        }
        box->open();
    }

    std::function<SaveAsTarget(const QString&)> m_resolve;
    QString m_chosen;
};

}  // namespace

SaveDialog makeSaveDialog(QPointer<QWidget> parent) {
    return [parent](const SaveDialogRequest& request,
                    std::function<void(std::optional<QString>)> done) {
        if (!parent) {
            done(std::nullopt);
            return;
        }
        // Owned by the window and deleted when it closes; the window outlives the model's use.
        auto* dialog = new SaveFileDialog(parent, request.resolve);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(request.nameFilter);
        dialog->setDefaultSuffix(
            TextFormat::fromUtf8(OutputFormats::fileExtension(request.format)));
        dialog->setDirectory(request.startFolder);
        dialog->selectFile(request.suggestedName);
        dialog->setLabelText(QFileDialog::Accept, QFileDialog::tr("Save"));
        QObject::connect(dialog, &QFileDialog::finished, dialog,
                         [dialog, done = std::move(done)](int result) {
                             const QStringList files = dialog->selectedFiles();
                             if (result != QDialog::Accepted)
                                 done(std::nullopt);
                             else if (!dialog->chosen().isEmpty())
                                 done(dialog->chosen());
                             else if (!files.isEmpty())
                                 done(files.first());
                             else
                                 done(std::nullopt);
                         });
        dialog->open();
    };
}
