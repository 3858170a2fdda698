// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// EditorModel: the one observable state object of an editing job.
//
// Published fields are read through const accessors and written only on the main thread; each
// change emits the field's own signal and then changed(). Setting a field to the value it holds
// emits nothing. Derived values are computed on every read. Background work (loading, preview
// renders, the full-resolution save) runs on the model's serial queue `work` from immutable
// snapshots, and every outcome is posted back to the main thread through the event loop.
// The window supplies the save dialog and the quit action, so this library needs no widgets.

#include <QColorSpace>
#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "editor/composite_plan.h"
#include "editor/edit_history.h"
#include "editor/editor_engine.h"
#include "editor/full_resolution.h"
#include "editor/layer_state.h"
#include "editor/save_job.h"
#include "editor/serial_queue.h"
#include "engine/image/image.h"
#include "job/job.h"

struct PreviewCache;
struct PreviewRequest;

// What the file for a name typed into the Save As dialog would be.
struct SaveAsTarget {
    QString path;  // the file really written: the name with the format's extension
    std::optional<QString> refusal;  // set when the dialog must not accept it (a job photo)
    bool exists = false;             // a file is there: replacing it needs the user's agreement
};

// What the Save As dialog is asked for.
struct SaveDialogRequest {
    QString suggestedName;  // e.g. "IMG_0042-Tessary.tif"
    QString startFolder;    // the reference photo's folder, else the manifest's directory
    OutputFormat format;    // the one format the dialog offers
    QString nameFilter;     // OutputFormats::nameFilter(format)
    // The file a typed name stands for; the dialog refuses or asks about that file, not the
    // name as typed.
    std::function<SaveAsTarget(const QString& typed)> resolve;
};
// Shows a save dialog (refusing job photos and confirming replacement of request.resolve's file
// itself) and later calls done on the main thread with the chosen path, or with nothing when
// the user cancelled. May return before done runs.
using SaveDialog =
    std::function<void(const SaveDialogRequest&, std::function<void(std::optional<QString>)> done)>;

class EditorModel : public QObject {
    Q_OBJECT

  public:
    // The queue label; the worker thread carries its first 15 characters.
    static constexpr const char* workLabel = "org.tessary.Tessary.render";
    static constexpr int thumbnailLongEdge = alignmentThumbnailLongEdge;
    static constexpr double previewLongEdge = 1100;
    // What the preview holds for its photos (each one's thumbnail and its canvas frame: at half
    // precision, or in float with its coverage when aligned) stays within this many bytes: a
    // job of many photos gets 16-bit thumbnails, then a smaller preview canvas and smaller
    // thumbnails, never fewer photos.
    static constexpr double previewMemoryBudget = 1024.0 * 1024 * 1024;
    static constexpr double smallestPreviewLongEdge = 256;
    struct PreviewSizes {
        double canvasLongEdge = previewLongEdge;  // of the preview canvas
        int thumbnailLongEdge = EditorModel::thumbnailLongEdge;
        // The thumbnails are kept as 16-bit linear Rec. 2020 (8 bytes a pixel) in place of
        // float: half the bytes, steps far finer than the 8-bit preview's.
        bool compactThumbnails = false;
        bool operator==(const PreviewSizes&) const = default;
    };
    // The sizes for photoCount photos on a canvas of the canvas photo's size: previewLongEdge
    // and float thumbnails of thumbnailLongEdge while they fit previewMemoryBudget (and an
    // eighth of the machine's memory); beyond it compact thumbnails, and both long edges
    // lowered in proportion as far as they must be, to no less than smallestPreviewLongEdge.
    // Aligned, the thumbnails stay as they are (they are loaded once) and the canvas takes
    // what remains for its larger frames.
    static PreviewSizes previewSizesFor(int photoCount, Composite::Size canvasPhoto,
                                        bool aligned = false);
    PreviewSizes previewSizes() const;  // for this job and its Align photos
    static constexpr int renderDelayMilliseconds = 45;
    // A pending preview renders at the latest this long after the first change it supersedes,
    // so that a continuous drag still shows previews while it goes on.
    static constexpr int renderDelayLimitMilliseconds = 60;
    // A change this close to that limit renders at once (one display frame).
    static constexpr int renderFrameMilliseconds = 16;
    // While the changes keep coming, a render starts at the latest this long after the one
    // before it, which the limit started, so that a drag shows 25 to 40 previews a second
    // where they render in time.
    static constexpr int renderIntervalMilliseconds = 40;
    // Long edge of the small sRGB thumbnails made for the photo rows (48 points at 2x).
    static constexpr int rowThumbnailLongEdge = 96;

    // Throws TessaryError "Tessary needs at least two photos." or the error of measuring
    // photo 0.
    explicit EditorModel(Manifest manifest, EditorEngine engine = EditorEngine::standard(),
                         QObject* parent = nullptr);
    ~EditorModel() override;

    // --- Fixed, but for added photos --------------------------------------------------------
    // The job; photos added to it are appended (photosChanged), and none is ever removed.
    const Manifest& manifest() const { return m_manifest; }
    Composite::Size initialSize() const { return m_layers.initialSize; }
    // Made again when photos are added.
    const std::vector<int>& stableOrder() const { return m_layers.stableOrder; }
    SerialQueue& work() { return m_work; }

    // --- Published -----------------------------------------------------------------------------
    const std::vector<double>& stackDefaults() const { return m_layers.stackDefaults; }
    const std::map<int, double>& opacityOverrides() const { return m_layers.opacityOverrides; }
    const std::vector<int>& layerOrder() const { return m_layers.layerOrder; }

    WhiteEdgeFill whiteEdgeFill() const { return m_layers.whiteEdgeFill; }
    void setWhiteEdgeFill(WhiteEdgeFill fill);
    std::optional<int> referenceIndex() const { return m_layers.referenceIndex; }
    void setReferenceIndex(std::optional<int> index);  // an invalid index is ignored
    bool referenceOnlyForGaps() const { return m_layers.referenceOnlyForGaps; }
    void setReferenceOnlyForGaps(bool on);
    OutputFormat format() const { return m_format; }
    void setFormat(OutputFormat format);
    const StackSettings& stack() const { return m_layers.stack; }
    void setStackMode(StackMode mode);
    void setKappa(double kappa);  // limited to [minimumKappa, maximumKappa]; NaN is ignored
    // Each photo scaled to the canvas photo's exposure before any mode combines it.
    bool matchExposure() const { return m_layers.stack.matchExposure; }
    void setMatchExposure(bool on);
    // Each photo's exposure relative to the canvas photo in EV, by photo index: the user's
    // where he set one, else measured (metadata, or the pixels) once loading is done; empty
    // before that.
    std::vector<double> exposures() const;
    bool exposureOverridden(int index) const;
    // Sets photo index's exposure to ev relative to the canvas photo; ignored before the
    // exposures are measured, for an invalid index, the canvas photo and values not finite.
    void setExposure(int index, double ev);
    // The stack as renders and saves take it: with the gains of exposures() where the mode
    // scales exposures.
    StackSettings stackInEffect() const;
    // Line the photos up with the canvas photo before blending (similarity placements).
    bool alignPhotos() const { return m_layers.alignPhotos; }
    void setAlignPhotos(bool on);
    // The placements the latest preview used, once measured; kept while alignment is off.
    const std::optional<JobAlignment>& alignment() const { return m_alignment; }

    // One per photo index once loading succeeded, else empty: the engine's thumbnails
    // (linear sRGB, float) and small sRGB images for the photo rows.
    const std::vector<Composite::Image>& thumbnails() const { return m_thumbnails; }
    QImage thumbnailImage(int index) const;  // null until loaded or for an invalid index
    // The photo row's small sRGB image made from a thumbnail.
    static QImage rowImage(const Composite::Image& thumbnail);
    const std::vector<Composite::Size>& sourceSizes() const { return m_layers.sourceSizes; }

    // The latest preview: 8-bit Display P3 (null Image when there is none).
    const Composite::Image& preview() const { return m_preview; }
    // The preview as a QImage tagged with QColorSpace::DisplayP3 (shares the pixels).
    QImage previewImage() const;
    // The preview in the screen's space (made on the worker with the preview).
    QImage previewDisplayImage() const { return m_previewDisplay; }
    // The colour space of the screen the window is on, which the preview and the
    // full-resolution view are shown in: sRGB unless the window sets another.
    const Composite::ColorSpaceRef& displaySpace() const { return m_displaySpace; }
    // nullptr stands for sRGB. The shown preview is converted at once, the full-resolution
    // view rendered again. Main thread only.
    void setDisplaySpace(Composite::ColorSpaceRef space);

    // The photo shown alone in the preview at full strength while the user holds it (before and
    // after); no setting changes and no full-resolution render is made. Main thread only.
    std::optional<int> soloPhoto() const { return m_soloPhoto; }
    void setSoloPhoto(std::optional<int> index);  // an invalid index is ignored

    bool busy() const { return m_busy; }
    // While a save runs: how far it has come (none before its first step and when idle).
    const std::optional<SaveSteps>& saveSteps() const { return m_saveSteps; }
    // True from cancelSave() until the stopped save has ended.
    bool cancellingSave() const { return m_cancellingSave; }
    const QString& status() const { return m_status; }
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> message);  // the window clears it with std::nullopt

    // --- Derived -------------------------------------------------------------------------------
    Composite::Size size() const { return m_layers.size(); }
    std::vector<double> weights() const { return m_layers.weights(); }
    bool isGapOnlyReference(int index) const { return m_layers.isGapOnlyReference(index); }
    bool hasVisiblePhoto() const { return m_layers.hasVisiblePhoto(); }
    bool canSave() const;
    std::optional<int> selectedReference() const { return m_layers.selectedReference(); }
    bool requiresReference() const { return m_layers.requiresReference(); }
    std::vector<int> blendOrder() const { return m_layers.blendOrder(); }
    // The photo the others are aligned onto: the reference in effect, else the first in blend
    // order.
    int canvasPhoto() const;
    // The photo whose size the canvas takes: the reference in effect, else the job's first photo.
    int canvasSizePhoto() const { return selectedReference().value_or(m_layers.firstPhoto()); }
    // The photo is in the job (in the layer list), not taken out of it.
    bool inJob(int index) const { return m_layers.inJob(index); }
    // What the settings decide about the composite, with the placements measured so far; the
    // preview, the full-resolution view and the save all render it. shownAlone: the photo
    // held alone, which only the preview shows.
    CompositePlan compositePlan(std::optional<int> shownAlone = std::nullopt) const;
    // Alignment is on and the photo was measured against the current canvas photo in vain.
    bool isNotAligned(int index) const;

    // --- Operations ----------------------------------------------------------------------------
    void moveLayer(int position, int offset);
    void resetOpacity();
    void setOpacity(double value, int index);  // an invalid index is ignored

    // --- Photos in and out ---------------------------------------------------------------------
    // Photos can be added once the job's photos are loaded, while no save runs.
    bool canAddPhotos() const;
    // Reads the files (size and thumbnail) in the background, then adds those it could read,
    // each its own original, at the bottom of the layer list as one undoable step; each file
    // that cannot be read is named in error. Files already in the job are skipped.
    void addPhotos(const std::vector<std::filesystem::path>& files);
    // True while added photos are being read.
    bool addingPhotos() const { return m_photosBeingAdded > 0; }
    // A photo in the job can be taken out while at least two others stay and no save runs.
    bool canRemovePhoto(int index) const;
    void removePhoto(int index);  // one undoable step; nothing unless canRemovePhoto

    // --- Undo ----------------------------------------------------------------------------------
    // Every change of the settings is one step, found by comparing settings() after each change
    // of the model; a group (a slider drag) makes its changes one step. Disabled while busy.
    EditorSettings settings() const;
    bool canUndo() const { return !m_busy && m_editGroupDepth == 0 && m_history.canUndo(); }
    bool canRedo() const { return !m_busy && m_editGroupDepth == 0 && m_history.canRedo(); }
    void undo();
    void redo();
    // Calls nest; the outermost end records the group's changes as one step.
    void beginEditGroup();
    void endEditGroup();

    // Loads sizes and thumbnails once, then requests the first preview.
    void start();
    // Supersedes every earlier preview request and renders a new one 45 ms from now, or sooner
    // when a pending render it supersedes has waited for renderDelayLimitMilliseconds by then,
    // or when the render before it started less than renderIntervalMilliseconds ago; such a
    // render is shown even when newer requests came while it ran.
    void refresh();

    // --- Zoom ----------------------------------------------------------------------------------
    // Zoom::fit, or screen pixels per composite pixel (1 or 2). Zooming in asks for a
    // full-resolution render when the one shown does not answer the current settings.
    double zoom() const { return m_full.zoom; }
    void setZoom(double zoom);  // a value that is not one of Zoom::steps is ignored
    void zoomBy(int direction) { setZoom(Zoom::stepped(zoom(), direction)); }
    // The composite at full resolution (8-bit, the screen's space) for the current settings, or
    // null while none answers them; the view shows the fitted preview meanwhile.
    QImage fullResolutionImage() const;
    // True while a full-resolution render for the current settings is queued or running.
    bool fullResolutionPending() const { return m_full.pendingKey.has_value(); }

    std::string suggestedFilename(OutputFormat format) const;
    void saveToLightroom();
    // Stops the running save at its next step: nothing is published and no receipt written;
    // the editor then stays open with its settings, without an error. Nothing when idle.
    void cancelSave();
    bool canCancelSave() const { return m_busy && !m_cancellingSave; }
    void saveAs();                          // through the installed dialog
    void saveAs(const SaveDialog& dialog);  // through this dialog
    void setSaveDialog(SaveDialog dialog) { m_saveDialog = std::move(dialog); }
    // Runs after a successful save with its receipt; by default QCoreApplication::quit().
    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }

  signals:
    void stackDefaultsChanged();
    void opacityOverridesChanged();
    void layerOrderChanged();
    void whiteEdgeFillChanged();
    void referenceIndexChanged();
    void referenceOnlyForGapsChanged();
    void formatChanged();
    void stackChanged();
    void exposuresChanged();  // measured, or one set by the user
    void alignPhotosChanged();
    void alignmentChanged();
    void thumbnailsChanged();
    void sourceSizesChanged();
    void previewChanged();
    void displaySpaceChanged();
    void photosChanged();  // photos were appended to the manifest
    void soloPhotoChanged();
    void busyChanged();
    void saveStepsChanged();
    void cancellingSaveChanged();
    void statusChanged();
    void errorChanged();
    void zoomChanged();
    void fullResolutionChanged();  // the image, or whether one is pending
    // canUndo() or canRedo() may differ; not followed by changed(), as no published field did.
    void historyChanged();
    // After every change of any published field.
    void changed();

  private:
    // Writes every setting of settings, each change signalled as its own setter would.
    void restore(const EditorSettings& settings);
    // After each change of the model: a changed setting becomes an undo step.
    void noteSettings();
    void setStatus(const QString& text);
    struct AddedPhotos;
    void applyAddedPhotos(AddedPhotos added);
    void setBusy(bool busy);
    void setPreview(Composite::Image preview, QImage display);
    // refresh(), at once when atOnce: the first preview has no edits to wait for.
    void schedulePreview(bool atOnce);
    void write(const std::filesystem::path& url, OutputFormat format, bool chooseUniqueName);
    // The current settings as a save takes them; the caller adds the target.
    SaveSnapshot compositeSnapshot() const;
    // The plan the full-resolution view renders and the screen it is shown on.
    FullResolutionKey fullResolutionKey() const;
    // What a preview render of the current settings takes, but for the request token.
    PreviewRequest previewSnapshot() const;
    // Asks for a render of the current settings unless the image or a pending render answers
    // them; called on zooming in and after every preview request while zoomed in.
    void requestFullResolution();
    enum class SaveOutcome { saved, failed, cancelled };
    void finishSave(SaveOutcome outcome, const QString& failure = {});
    void setSaveSteps(std::optional<SaveSteps> steps);
    void setCancellingSave(bool cancelling);
    // Runs on the main thread, through the event loop, as long as the model exists.
    void post(std::function<void()> onMain);

    // Measures the photos' exposures from their files and thumbnails on the work queue, once
    // for the photos loaded (m_exposuresMeasured), when the stack scales exposures.
    void measureExposures();

    Manifest m_manifest;
    EditorEngine m_engine;
    LayerState m_layers;
    std::vector<double> m_measuredExposures;  // by photo index, relative to photo 0
    bool m_exposuresMeasured = false;         // measured or being measured for these photos
    OutputFormat m_format = OutputFormat::tiff;
    std::vector<Composite::Image> m_thumbnails;
    std::vector<QImage> m_thumbnailImages;
    Composite::Image m_preview;
    QImage m_previewDisplay;
    Composite::ColorSpaceRef m_displaySpace = Composite::sRGB();
    std::optional<int> m_soloPhoto;
    bool m_busy = false;
    std::optional<SaveSteps> m_saveSteps;
    bool m_cancellingSave = false;
    // The running save's stop switch, shared with its job on the work queue.
    std::shared_ptr<std::atomic<bool>> m_saveCancel;
    QString m_status;
    std::optional<QString> m_error;
    std::optional<JobAlignment> m_alignment;

    EditHistory m_history;
    EditorSettings m_lastSettings;  // the settings as they were after the last change
    EditorSettings m_groupStart;    // the settings when the open group began
    int m_editGroupDepth = 0;       // open groups
    bool m_restoring = false;       // undo or redo is writing the settings

    bool m_started = false;
    int m_photosBeingAdded = 0;  // add requests not yet applied
    SerialQueue::ItemRef m_previewWork;
    SerialQueue::Clock::time_point m_previewPendingSince;  // the oldest change not yet rendering
    // When the last render submitted starts if changes were superseding it (the epoch if not).
    SerialQueue::Clock::time_point m_previewLimitedStart;
    bool m_previewDroppedBySave = false;    // a save kept the pending preview from running
    std::uint64_t m_previewRequest = 0;     // never reused; a render publishes only when it matches
    std::uint64_t m_previewShown = 0;       // the request the published preview answers
    std::unique_ptr<PreviewCache> m_cache;  // touched only by jobs on work
    FullResolutionState m_full;
    SaveDialog m_saveDialog;
    std::function<void()> m_quit;

    SerialQueue m_work;  // last: joined first, before any field its jobs use goes away
};
