// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/editor_model.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "editor/preview_render.h"
#include "editor/qt_image.h"
#include "job/tessary_error.h"

// Holds the job's editable state and announces its changes. A setter drops a value equal to the
// current one, otherwise stores it, emits its own signal and then changed. That last signal runs
// noteSettings, which compares a fresh snapshot with the previous one and records an undo step if
// they differ. undo and redo write a snapshot back through restore, with recording held off
// meanwhile. Work done in the background returns its results through post, so the fields are
// written from this object's thread.
EditorModel::EditorModel(Manifest manifest, EditorEngine engine, QObject* parent)
    : QObject(parent),
      m_manifest(std::move(manifest)),
      m_engine(std::move(engine)),
      m_cache(std::make_unique<PreviewCache>()),
      m_quit([] { QCoreApplication::quit(); }),
      // Work items carry their own failure handlers; anything else is still shown.
      m_work(workLabel, [this](std::exception_ptr failure) {
          // The exception is turned into text before the hand-off, so the queued closure carries
          // only a string.
          post([this, message = QString::fromStdString(describe(failure))] { setError(message); });
      }) {
    // Checked first because the canvas size below is read from inputs[0], which an empty job would
    // not have.
    if (m_manifest.inputs.size() < 2) throw TessaryError("Tessary needs at least two photos.");
    checkReceipt(m_manifest);
    m_layers = LayerState::initial(m_manifest, m_engine.sourceSize(m_manifest.inputs[0]));
    // Taken once the layers are in place and before changed is connected: the first edit records
    // this snapshot as its undo step, so it must be the job's true starting state.
    m_lastSettings = settings();
    connect(this, &EditorModel::changed, this, &EditorModel::noteSettings);
    // Any stack change may be the first to need exposures. measureExposures returns at once when
    // they were already requested or the stack does not scale them, so calling it each time costs
    // little.
    connect(this, &EditorModel::stackChanged, this, [this] { measureExposures(); });
}

EditorModel::~EditorModel() = default;

// ThreadSanitizer cannot see Qt's own locking (the library is not instrumented), so the hand-off
// of a closure to the main thread is declared to it. Other builds compile none of this.
#if defined(__SANITIZE_THREAD__)
#define TESSARY_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSARY_THREAD_SANITIZER 1
#endif
#endif
#ifdef TESSARY_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
namespace {
// What the hand-off is declared on; reading it needs no captured value.
void* handOff() {
    // Only the address matters: being static, it is the same for the release and the acquire,
    // which is how the sanitizer pairs them.
    static char mark;
    return &mark;
}
}  // namespace
#endif

void EditorModel::post(std::function<void()> onMain) {
#ifdef TESSARY_THREAD_SANITIZER
    onMain = [inner = std::move(onMain)] {
        __tsan_acquire(handOff());
        inner();
    };
    // Must precede the queuing below, since the receiving thread may run the closure as soon as it
    // is queued.
    __tsan_release(handOff());
#endif
    // Queued even when called from the receiving thread, so onMain does not run inside the caller.
    // Qt discards the call if this object is destroyed before delivery.
    QMetaObject::invokeMethod(this, std::move(onMain), Qt::QueuedConnection);
}

// --- Published fields ----------------------------------------------------------------------

void EditorModel::setWhiteEdgeFill(WhiteEdgeFill fill) {
    if (fill == m_layers.whiteEdgeFill) return;
    m_layers.whiteEdgeFill = fill;
    emit whiteEdgeFillChanged();
    emit changed();
}

void EditorModel::setStackMode(StackMode mode) {
    if (mode == m_layers.stack.mode) return;
    m_layers.stack.mode = mode;
    emit stackChanged();
    emit changed();
}

void EditorModel::setKappa(double kappa) {
    // NaN passes through std::clamp unchanged and equals nothing, so without this line it would be
    // stored and the equality check below could not filter it.
    if (std::isnan(kappa)) return;
    kappa = std::clamp(kappa, minimumKappa, maximumKappa);
    // Compared after clamping, so pushing further past a limit already reached counts as no
    // change.
    if (kappa == m_layers.stack.kappa) return;
    m_layers.stack.kappa = kappa;
    emit stackChanged();
    emit changed();
}

void EditorModel::setReferenceIndex(std::optional<int> index) {
    // An empty index passes this check and clears the reference.
    if (index && !inJob(*index)) return;
    if (index == m_layers.referenceIndex) return;
    m_layers.referenceIndex = index;
    emit referenceIndexChanged();
    emit changed();
}

void EditorModel::setReferenceOnlyForGaps(bool on) {
    if (on == m_layers.referenceOnlyForGaps) return;
    m_layers.referenceOnlyForGaps = on;
    emit referenceOnlyForGapsChanged();
    emit changed();
}

void EditorModel::setAlignPhotos(bool on) {
    if (on == m_layers.alignPhotos) return;
    m_layers.alignPhotos = on;
    emit alignPhotosChanged();
    emit changed();
}

int EditorModel::canvasPhoto() const {
    return canvasPhotoOf(selectedReference(), blendOrder());
}

CompositePlan EditorModel::compositePlan(std::optional<int> shownAlone) const {
    // The leading :: reaches the free function, which the member of the same name hides here.
    CompositePlan plan = ::compositePlan(m_layers, m_manifest.inputs, m_alignment, shownAlone);
    plan.stack = stackInEffect();  // with the gains that bring each layer to the canvas photo
    return plan;
}

bool EditorModel::isNotAligned(int index) const {
    // Measurements for another canvas photo or model say nothing about the current plan, so the
    // answer is false until matching ones arrive, not a guess that alignment failed.
    return alignPhotos() && m_alignment && m_alignment->canvasPhoto == canvasPhoto() &&
           m_alignment->model == m_layers.alignmentModel && m_alignment->notAligned(index);
}

void EditorModel::setFormat(OutputFormat format) {
    if (format == m_format) return;
    m_format = format;
    emit formatChanged();
    emit changed();
}

void EditorModel::setSoloPhoto(std::optional<int> index) {
    if (index && !inJob(*index)) return;
    if (index == m_soloPhoto) return;
    // Not part of settings(), so the changed below finds equal snapshots and adds no undo step.
    // The same holds for the error, status, busy flag and preview.
    m_soloPhoto = index;
    emit soloPhotoChanged();
    emit changed();
}

void EditorModel::setError(std::optional<QString> message) {
    if (message == m_error) return;
    m_error = std::move(message);
    emit errorChanged();
    emit changed();
}

void EditorModel::setStatus(const QString& status) {
    if (status == m_status) return;
    m_status = status;
    emit statusChanged();
    emit changed();
}

void EditorModel::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    emit busyChanged();
    emit changed();
}

void EditorModel::setPreview(Composite::Image preview, QImage display) {
    if (preview == m_preview) return;
    m_preview = std::move(preview);
    // Both members are replaced before any signal, so a listener does not see the new preview with
    // the old display image.
    m_previewDisplay = std::move(display);
    emit previewChanged();
    emit changed();
}

void EditorModel::setDisplaySpace(Composite::ColorSpaceRef space) {
    if (!space) space = Composite::sRGB();
    if (space == m_displaySpace) return;
    m_displaySpace = std::move(space);
    emit displaySpaceChanged();
    if (m_preview) {
        // Converted again from the kept preview, so a new display space needs no new blend.
        m_previewDisplay = screenImageOf(m_preview, m_displaySpace);
        emit previewChanged();
    }
    emit changed();
    requestFullResolution();
}

QImage EditorModel::thumbnailImage(int index) const {
    if (index < 0 || index >= int(m_thumbnailImages.size())) return {};
    return m_thumbnailImages[index];
}

QImage EditorModel::previewImage() const {
    return qImageOf(m_preview);
}

bool EditorModel::canSave() const {
    // The thumbnail count differs from the photo count until the loaded set covers the job, and
    // saving stays off for that time.
    return !m_busy && !requiresReference() && hasVisiblePhoto() &&
           m_thumbnails.size() == m_manifest.inputs.size();
}

// --- Layer operations ----------------------------------------------------------------------

void EditorModel::moveLayer(int position, int offset) {
    if (!m_layers.moveLayer(position, offset)) return;
    emit layerOrderChanged();
    emit changed();
}

void EditorModel::resetOpacity() {
    // resetOpacity does not report what it altered, so a copy is compared afterwards to pick the
    // signals. One changed covers both fields, which makes the reset a single undo step.
    const LayerState before = m_layers;
    m_layers.resetOpacity();
    const bool overrides = before.opacityOverrides != m_layers.opacityOverrides;
    const bool defaults = before.stackDefaults != m_layers.stackDefaults;
    if (overrides) emit opacityOverridesChanged();
    if (defaults) emit stackDefaultsChanged();
    if (overrides || defaults) emit changed();
}

void EditorModel::setOpacity(double value, int index) {
    if (index < 0 || index >= int(m_manifest.inputs.size())) return;
    auto found = m_layers.opacityOverrides.find(index);
    // Only an existing override is compared. Setting 50 on a photo whose default is already 50
    // still stores an override, and so counts as an edit.
    if (found != m_layers.opacityOverrides.end() && found->second == value) return;
    m_layers.opacityOverrides[index] = value;
    emit opacityOverridesChanged();
    emit changed();
}

// --- Undo ------------------------------------------------------------------------------------

EditorSettings EditorModel::settings() const {
    // A field missed here would look unchanged in each snapshot, so editing it would record no
    // undo step.
    EditorSettings settings;
    settings.stackDefaults = m_layers.stackDefaults;
    settings.opacityOverrides = m_layers.opacityOverrides;
    settings.layerOrder = m_layers.layerOrder;
    settings.whiteEdgeFill = m_layers.whiteEdgeFill;
    settings.referenceIndex = m_layers.referenceIndex;
    settings.referenceOnlyForGaps = m_layers.referenceOnlyForGaps;
    settings.format = m_format;
    settings.stack = m_layers.stack;
    settings.alignPhotos = m_layers.alignPhotos;
    settings.exposureOverrides = m_layers.exposureOverrides;
    return settings;
}

void EditorModel::restore(const EditorSettings& settings) {
    // While this is set, noteSettings ignores the changed signals sent below; otherwise
    // half-restored states would be recorded as edits and clear redo. The former value is kept and
    // put back at the end.
    const bool restoring = std::exchange(m_restoring, true);
    bool anyChange = false;
    // Photos added since keep their defaults; taken out of the layer list, they weigh nothing.
    std::vector<double> defaults = settings.stackDefaults;
    // With 3 defaults in the snapshot and 5 photos now, indices 3 and 4 are copied from the
    // current layers.
    for (std::size_t index = defaults.size(); index < m_layers.stackDefaults.size(); ++index)
        defaults.push_back(m_layers.stackDefaults[index]);
    if (defaults != m_layers.stackDefaults) {
        m_layers.stackDefaults = std::move(defaults);
        emit stackDefaultsChanged();
        anyChange = true;
    }
    if (settings.opacityOverrides != m_layers.opacityOverrides) {
        m_layers.opacityOverrides = settings.opacityOverrides;
        emit opacityOverridesChanged();
        anyChange = true;
    }
    if (settings.layerOrder != m_layers.layerOrder) {
        m_layers.layerOrder = settings.layerOrder;
        emit layerOrderChanged();
        anyChange = true;
    }
    if (settings.stack != m_layers.stack) {
        m_layers.stack = settings.stack;
        emit stackChanged();
        anyChange = true;
    }
    if (settings.exposureOverrides != m_layers.exposureOverrides) {
        m_layers.exposureOverrides = settings.exposureOverrides;
        emit exposuresChanged();
        anyChange = true;
    }
    // The fields written directly above share this one signal. The setters below compare for
    // themselves and emit only for what differs.
    if (anyChange) emit changed();
    setWhiteEdgeFill(settings.whiteEdgeFill);
    setReferenceIndex(settings.referenceIndex);
    setReferenceOnlyForGaps(settings.referenceOnlyForGaps);
    setFormat(settings.format);
    setAlignPhotos(settings.alignPhotos);
    m_restoring = restoring;
}

void EditorModel::noteSettings() {
    if (m_restoring) return;
    EditorSettings now = settings();
    if (now == m_lastSettings) return;
    // Read before record, which adds an undo step and clears redo; historyChanged is sent only if
    // either answer flips.
    const bool could[] = {canUndo(), canRedo()};
    // Inside a group nothing is recorded, yet the snapshot below still advances, so endEditGroup
    // can compare the group's start with its latest state.
    if (m_editGroupDepth == 0) m_history.record(std::move(m_lastSettings));
    m_lastSettings = std::move(now);
    if (could[0] != canUndo() || could[1] != canRedo()) {
        emit historyChanged();
    }
}

void EditorModel::beginEditGroup() {
    // Only the outermost begin takes the starting snapshot, so nested groups merge into one step.
    if (m_editGroupDepth++ == 0) m_groupStart = m_lastSettings;
}

void EditorModel::endEditGroup() {
    // An end without a begin is ignored before the counter can drop below zero. After two begins,
    // the first end leaves depth 1 and returns; the second reaches 0 and records.
    if (m_editGroupDepth == 0 || --m_editGroupDepth > 0) return;
    // A drag from 40 to 70 and back to 40 leaves no step and keeps redo.
    if (m_groupStart == m_lastSettings) return;
    const bool could[] = {canUndo(), canRedo()};
    m_history.record(std::move(m_groupStart));
    if (could[0] != canUndo() || could[1] != canRedo()) {
        emit historyChanged();
    }
}

void EditorModel::undo() {
    if (!canUndo()) return;
    if (std::optional<EditorSettings> restored = m_history.undo(settings())) restore(*restored);
    // Read back from the model instead of copied from the snapshot, as restore may have added
    // defaults for newer photos. A stale value here would make the next changed record the undo
    // itself as an edit.
    m_lastSettings = settings();
    emit historyChanged();
}

void EditorModel::redo() {
    if (!canRedo()) return;
    // The current settings go back to the undo side. Since restore bypasses record, the redo steps
    // that remain are not cleared.
    if (std::optional<EditorSettings> restored = m_history.redo(settings())) restore(*restored);
    m_lastSettings = settings();
    emit historyChanged();
}
