// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The full-resolution save: one function of an immutable snapshot, shared by the editor window
// (through EditorModel) and the command-line tool. It runs on the caller's thread, decodes one
// photo at a time, publishes the composite without replacing what it must not, and writes the
// published path into the job's receipt.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/alignment_job.h"
#include "editor/composite_plan.h"
#include "editor/editor_engine.h"
#include "engine/image/image.h"
#include "job/job.h"
#include "job/stack_mode.h"

struct SaveSnapshot {
    // Out of line: the placements and thumbnails make the members' clean-up large, and it need
    // not be inlined into every caller.
    SaveSnapshot();
    ~SaveSnapshot();
    SaveSnapshot(const SaveSnapshot&);
    SaveSnapshot(SaveSnapshot&&) noexcept;
    SaveSnapshot& operator=(const SaveSnapshot&);
    SaveSnapshot& operator=(SaveSnapshot&&) noexcept;

    std::filesystem::path url;  // the requested target
    OutputFormat format = OutputFormat::tiff;
    bool chooseUniqueName = false;  // true for Save to Lightroom: number the name when taken
    bool mayReplace = true;         // false: never replace a file at the exact target
    Manifest manifest;              // photos, receipt path, directory
    // What the composite is; its placements are used when they fit its canvas photo and
    // model, and the save measures them itself (from thumbnails, as the preview would) only
    // without them. The command line aligns onto its --reference even without reference fill:
    // its plan's canvas photo says so.
    CompositePlan plan;
    bool writeReceipt = true;  // false only for jobs without a manifest (command line)
    std::vector<Composite::Image> thumbnails;  // the preview's, one per photo index, or none
    // Each photo's exposure relative to the canvas photo in EV, by photo index, as the editor
    // shows it; empty: the save measures them (jobExposures) when its mode scales exposures.
    std::vector<double> exposures;
};

// Receives each progress text ("Aligning {name}…", "Blending {name}…", "Saving {file}…") as
// the job reaches it.
using SaveProgress = std::function<void(const std::string& status)>;

// How far a save has come, in steps: the reference photo (when one is in effect), each blended
// photo, and writing the file.
struct SaveSteps {
    int done = 0;      // steps finished
    int total = 0;     // steps of the whole save
    std::string text;  // the step under way: "Blending 3 of 10", "Saving IMG-Tessary-2.tif"
    bool operator==(const SaveSteps&) const = default;
};

// What a caller can watch and steer of a running save; both parts may be empty.
struct SaveControl {
    std::function<void(const SaveSteps&)> advanced;  // at the start of every step
    // Asked before each photo is decoded, before encoding and before publication; true stops
    // the job there with SaveCancelled, with nothing published and no temporary file left.
    std::function<bool()> cancelled;
    // Called once the placements are known, before any photo is blended (with align only).
    std::function<void(const JobAlignment&)> aligned;
};

// The user stopped the save; it is not a failure and carries no message of its own.
class SaveCancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "The save was cancelled."; }
};

// Renders, saves and hands off the snapshot. Returns the published path. Throws TessaryError:
// checkReceipt's refusal, before anything is rendered; the engine's message for decoding,
// filling and blending; "Could not save to {folder}.\n\n…" for the export (a fixed target that
// is the receipt is refused so before rendering); the receipt message when the composite is
// saved but its path was not handed off (the receipt failed, would have replaced the composite
// or a photo, or the composite's folder could not be flushed after publication). Throws
// SaveCancelled when control.cancelled answered true.
std::filesystem::path runSaveJob(const SaveSnapshot& snapshot, const EditorEngine& engine,
                                 const SaveProgress& progress, const SaveControl& control = {});

// Where a stacking mode's bands go in place of the format's encoder layout: the bitmap of the
// canvas's size they are drawn into, and whether it is for the screen, which shows a merge to
// HDR with its highlights rolled off, as the fitted preview does.
struct CompositeTarget {
    std::function<Composite::Bitmap(Composite::Size canvas)> bitmap;
    bool screen = false;
};

// The composite a save of snapshot writes, rendered and not published: the linear float
// composite for the mean; for a stacking mode, target's bitmap (without one, the format's
// encoder layout, Composite::encoderBitmap). The full-resolution view shows exactly this (a
// merge to HDR rolled off for the screen).
// Throws what runSaveJob throws while rendering.
Composite::Image renderSaveComposite(const SaveSnapshot& snapshot, const EditorEngine& engine,
                                     const SaveProgress& progress, const SaveControl& control = {},
                                     const CompositeTarget& target = {});

// Refuses a receipt that would be written over one of the job's photos (its path or its
// original, through the same-file test of the export: symbolic links, hard links, "..") or
// that is a folder. Throws TessaryError; nothing is touched.
void checkReceipt(const Manifest& manifest);

// The files no save may write over: the original of every photo, in manifest order.
std::vector<std::string> protectedPathsOf(const Manifest& manifest);

// The placements a save of snapshot uses: its own when they fit its canvas photo and model,
// else measured from its thumbnails (decoded when it has none). Nothing without align.
std::optional<JobAlignment> saveAlignment(const SaveSnapshot& snapshot, const EditorEngine& engine,
                                          const SaveProgress& progress);

// The exposures of the manifest's photos relative to canvasPhoto in EV, by photo index:
// metered from their files, fitted on their thumbnails (one per photo index, decoded when there
// are none) where that fails or disagrees. The thumbnails are cover-scaled to the canvas photo's
// thumbnail, or with alignment moved by their placements onto canvas reduced to the
// thumbnails' size, so that the fits compare the same scene points.
Composite::Exposure::Relative jobExposures(const Manifest& manifest,
                                           const std::vector<Composite::Image>& thumbnails,
                                           int canvasPhoto, const EditorEngine& engine,
                                           const JobAlignment* alignment = nullptr,
                                           Composite::Size canvas = {});

// stack with the gains of exposures (EV by photo index) at the blend positions of blendOrder,
// and the canvas photo's position as its reference layer.
StackSettings stackWithExposures(StackSettings stack, const std::vector<int>& blendOrder,
                                 const std::vector<double>& exposures, int canvasPhoto);

// The stem of the original of the reference photo (photo 0 without one; its last non-empty
// component), "-Tessary." and the format's extension. A stem too long for the file-name limit of
// the manifest's folder, with room for the number of a taken name, is cut (between characters).
std::string suggestedFilename(const Manifest& manifest, std::optional<int> reference,
                              OutputFormat format);

// The file Save As writes for the name the user chose: that name when its extension is one of
// the format's (any case), otherwise the name with the format's extension appended, so that a
// file's extension always tells what it holds ("test.jpg" as DNG becomes "test.jpg.dng").
std::filesystem::path saveAsTarget(const std::filesystem::path& chosen, OutputFormat format);
