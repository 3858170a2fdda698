// SPDX-License-Identifier: GPL-3.0-or-later
// EditorModel's save flows: both build a target, then run the one save job on the work queue
// and apply its outcome on the main thread.

#include <QPointer>
#include <utility>

#include "editor/editor_model.h"
#include "job/tessary_error.h"
#include "output/export.h"

namespace {

// Works out the path the save would really use, with the format's extension applied, so that the
// protection and existence checks judge the written name and not the typed one. A protected target
// returns before the lookup, so refusal is filled in and exists is left untouched.
SaveAsTarget resolveSaveAsTarget(const QString& typed, OutputFormat format,
                                 const std::vector<std::string>& protectedPaths) {
    const std::filesystem::path target = saveAsTarget(typed.toStdString(), format);
    SaveAsTarget resolved;
    resolved.path = QString::fromStdString(target.string());
    if (Composite::isProtectedTarget(target, protectedPaths)) {
        resolved.refusal = QStringLiteral("Choose a new filename to protect the selected photos.");
        return resolved;
    }
    std::error_code ignored;  // a name that cannot be looked at is treated as free
    resolved.exists = std::filesystem::exists(target, ignored);
    return resolved;
}

// The type behind an exception_ptr can only be learned by rethrowing and catching it. The pointer
// must not be null, since rethrowing a null one is undefined.
bool isCancellation(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SaveCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string EditorModel::suggestedFilename(OutputFormat format) const {
    return ::suggestedFilename(m_manifest, canvasSizePhoto(), format);
}

void EditorModel::saveToLightroom() {
    if (!canSave()) return;
    const std::filesystem::path folder(m_manifest.directory);
    // The user is not asked for a name here, so the last argument requests a unique one; saveAs
    // passes false because the path was picked in the dialog.
    write(folder / suggestedFilename(m_format), m_format, true);
}

void EditorModel::saveAs() {
    saveAs(m_saveDialog);
}

void EditorModel::saveAs(const SaveDialog& dialog) {
    if (!canSave() || !dialog) return;
    // Copied once so that the suggested name, the filter, the resolver and the final write agree,
    // even if the model's format changes while the dialog is open.
    const OutputFormat format = m_format;
    SaveDialogRequest request;
    request.format = format;
    request.suggestedName = QString::fromStdString(suggestedFilename(format));
    request.nameFilter = QString::fromUtf8(OutputFormats::nameFilter(format).data(),
                                           qsizetype(OutputFormats::nameFilter(format).size()));
    if (const std::optional<int> reference = selectedReference()) {
        const std::filesystem::path original(m_manifest.inputs[*reference].original);
        request.startFolder = QString::fromStdString(original.parent_path().string());
    } else {
        request.startFolder = QString::fromStdString(m_manifest.directory);
    }
    // The resolver holds copies and no pointer to the model, so the dialog may call it at any
    // time, even after the model is gone.
    request.resolve = [format,
                       protectedPaths = protectedPathsOf(m_manifest)](const QString& typed) {
        return resolveSaveAsTarget(typed, format, protectedPaths);
    };
    // The answer may arrive after the model is destroyed; the QPointer is then null and the
    // callback does nothing.
    QPointer<EditorModel> model(this);
    dialog(request, [model, format](std::optional<QString> path) {
        // A second save cannot start while one runs, even if a dialog answers late.
        if (!model || !path || path->isEmpty() || model->m_busy) return;
        // Whatever the dialog did with the name, the file written carries the format's extension.
        model->write(saveAsTarget(std::filesystem::path(path->toStdString()), format), format,
                     false);
    });
}

SaveSnapshot EditorModel::compositeSnapshot() const {
    SaveSnapshot snapshot;
    snapshot.manifest = m_manifest;
    snapshot.plan = compositePlan();
    snapshot.thumbnails = m_thumbnails;
    return snapshot;
}

void EditorModel::write(const std::filesystem::path& url, OutputFormat format,
                        bool chooseUniqueName) {
    // Must come before the job is queued: setSaveSteps() drops progress while the model is not
    // busy, and a late dialog answer is turned away by the same flag.
    setBusy(true);
    // Remembers whether a waiting preview was dropped, so that finishSave() can ask for it again
    // if the editor stays open.
    m_previewDroppedBySave = m_previewWork && m_previewWork->cancel();
    setStatus(QStringLiteral("Rendering full-resolution composite\u2026"));
    SaveSnapshot snapshot = compositeSnapshot();
    snapshot.url = url;
    snapshot.format = format;
    snapshot.chooseUniqueName = chooseUniqueName;
    // The flag is shared by the model and the job. finishSave() lets go of the model's share,
    // while the copy in the control keeps the flag alive for as long as the job can poll it.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_saveCancel = cancel;
    SaveControl control;
    control.cancelled = [cancel] { return cancel->load(); };
    // Progress is reported from the work queue, so it is posted to the main thread before it
    // touches the model.
    control.advanced = [this](const SaveSteps& steps) {
        post([this, steps] { setSaveSteps(steps); });
    };
    m_work.async(
        [this, snapshot = std::move(snapshot), control = std::move(control)] {
            runSaveJob(
                snapshot, m_engine,
                [this](const std::string& status) {
                    post([this, status = QString::fromStdString(status)] { setStatus(status); });
                },
                control);
            // Reached only if runSaveJob() returns normally; a throw skips it and goes to the
            // failure handler below, so one save reports one outcome.
            post([this] { finishSave(SaveOutcome::saved); });
        },
        std::chrono::milliseconds(0),
        [this](std::exception_ptr failure) {
            // The exception is reduced to a flag and a message here, so the posted call carries
            // plain values only.
            const bool cancelled = isCancellation(failure);
            // Whatever ended the job, the window must leave its busy state with the reason.
            post([this, cancelled, message = QString::fromStdString(describe(failure))] {
                finishSave(cancelled ? SaveOutcome::cancelled : SaveOutcome::failed, message);
            });
        });
}

// This only asks the job to stop. The model stays busy until finishSave() runs, and a job that no
// longer checks the flag can still end as saved.
void EditorModel::cancelSave() {
    if (!canCancelSave() || !m_saveCancel) return;
    m_saveCancel->store(true);
    setCancellingSave(true);
}

void EditorModel::setSaveSteps(std::optional<SaveSteps> steps) {
    // Steps posted by a save that has already ended must not reappear.
    if (steps && !m_busy) return;
    if (steps == m_saveSteps) return;
    m_saveSteps = std::move(steps);
    emit saveStepsChanged();
    emit changed();
}

void EditorModel::setCancellingSave(bool cancelling) {
    if (cancelling == m_cancellingSave) return;
    m_cancellingSave = cancelling;
    emit cancellingSaveChanged();
    emit changed();
}

void EditorModel::finishSave(SaveOutcome outcome, const QString& failure) {
    m_saveCancel.reset();
    // Empty steps pass the busy check in setSaveSteps(), so the progress can be cleared at this
    // point. Clearing busy afterwards shuts out steps that are still queued.
    setSaveSteps(std::nullopt);
    setCancellingSave(false);
    setBusy(false);
    setStatus(QString());
    if (outcome == SaveOutcome::saved) {
        if (m_quit) m_quit();
        return;
    }
    // A cancelled save shows no error, because the user asked for it.
    if (outcome == SaveOutcome::failed) setError(failure);
    // The editor stays open: the preview the save kept from running must still show the
    // current settings.
    if (std::exchange(m_previewDroppedBySave, false)) refresh();
}
