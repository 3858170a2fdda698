// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The placements of one job: measured once on the photos' thumbnails, fitted to the measuring
// canvas, for every photo but the canvas photo. The preview and the full-resolution save both
// read them (the save scales them to its canvas), so they are measured again only when the
// canvas photo or the model changes, never for opacities, order or fill modes.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "editor/editor_engine.h"
#include "engine/align/alignment.h"
#include "job/job.h"

// The placements of one job refined on full-resolution pixels: the first save (or
// full-resolution view) that decodes a photo refines its placement, and every later one reuses
// it. Shared by all copies of a JobAlignment; safe from any thread.
class RefinedPlacements {
  public:
    // The placement kept for the photo at index on this canvas, if any.
    std::optional<Alignment::Placement> find(int index, Composite::Size canvas) const;
    void keep(int index, const Alignment::Placement& placement);

  private:
    mutable std::mutex m_mutex;
    std::map<int, Alignment::Placement> m_placements;
};

struct JobAlignment {
    int canvasPhoto = 0;  // the photo the others are aligned onto
    AlignmentModel model = AlignmentModel::similarity;
    // Photo index to its placement; nothing for a photo that could not be aligned. The canvas
    // photo has no entry.
    std::map<int, std::optional<Alignment::Placement>> placements;
    // False when the canvas photo has too little detail for any photo to be aligned onto it.
    bool canvasHasDetail = true;
    // The photos that could not be aligned because they have too little detail themselves (a
    // blank or evenly lit frame); the others that failed match the canvas photo too little.
    std::set<int> withoutDetail;
    // The placements refined at full resolution so far (one store for every copy).
    std::shared_ptr<RefinedPlacements> refined = std::make_shared<RefinedPlacements>();

    // The placement of a photo that is aligned (not the canvas photo, not a failed one).
    const Alignment::Placement* placementOf(int index) const;
    // A photo that was measured and could not be aligned.
    bool notAligned(int index) const;
    // Every photo of a job of photoCount photos was measured (none was added since).
    bool covers(std::size_t photoCount) const { return placements.size() + 1 == photoCount; }
    bool operator==(const JobAlignment&) const = default;
};

// The long edge of the thumbnails measured when no editor supplies its own: the editor's, so
// that the command line measures exactly what the window would.
inline constexpr int alignmentThumbnailLongEdge = 1200;

// Receives "Aligning {name}…" before each photo is measured.
using AlignmentProgress = std::function<void(const std::string& status)>;

// The thumbnail of the photo at index, asked for once per photo from the measuring threads,
// several at once, the canvas photo's first.
using ThumbnailSource = std::function<Composite::Image(int index)>;

// Measures every photo of the job except canvasPhoto against it, several at a time: the canvas
// photo's frame is prepared once, and each other photo is measured as soon as its thumbnail and
// that frame are there, while later thumbnails are still being made (progress is called from
// those threads, one call at a time, in photo order, each before its photo is measured). canvas
// is the composite's size (the measuring canvas is that size reduced to
// Alignment::measuringLongEdge). Throws what thumbnailOf throws and the engine's failures of
// fitting a thumbnail.
JobAlignment alignPhotos(const ThumbnailSource& thumbnailOf, const std::vector<InputPhoto>& photos,
                         int canvasPhoto, Composite::Size canvas, AlignmentModel model,
                         const EditorEngine& engine, const AlignmentProgress& progress);
// As above, with the thumbnails at hand: one image per photo index.
JobAlignment alignPhotos(const std::vector<Composite::Image>& thumbnails,
                         const std::vector<InputPhoto>& photos, int canvasPhoto,
                         Composite::Size canvas, AlignmentModel model, const EditorEngine& engine,
                         const AlignmentProgress& progress);

// The placements one save draws its photos with, at its canvas: a photo's placement is refined
// against the canvas photo's full-resolution pixels when the save has decoded the photo (the
// save decodes every photo anyway, so refining costs a few patches), and kept in the job's
// refined placements for later saves. A placement that cannot be refined is used as measured.
class SavePlacements {
  public:
    // decodeCanvasFrame decodes the canvas photo fitted to canvas; it is called only when a
    // photo needs refining and the save has not handed that frame over itself.
    SavePlacements(const JobAlignment& alignment, Composite::Size canvas,
                   const EditorEngine& engine, std::function<Composite::Image()> decodeCanvasFrame);
    int canvasPhoto() const { return m_alignment.canvasPhoto; }
    // The photo at index has a placement (it is neither the canvas photo nor a failed one).
    bool aligned(int index) const { return m_alignment.placementOf(index) != nullptr; }
    // The canvas photo's frame at the canvas, as the save decoded it anyway.
    void canvasFrameDecoded(const Composite::Image& frame);
    // The placement of an aligned photo, decoded is its pixels (any size, cover-scaled onto the
    // canvas as fitAligned takes them). Throws what decoding the canvas photo throws.
    Alignment::Placement placementFor(int index, const Composite::Image& decoded);
    // The same, the photo's pixels decoded only when its placement is still to be refined
    // (after the canvas photo's patches are taken, so that the two frames are not held at once).
    Alignment::Placement placementFor(int index, const std::function<Composite::Image()>& decode);

  private:
    const JobAlignment& m_alignment;
    Composite::Size m_canvas;
    const EditorEngine& m_engine;
    std::function<Composite::Image()> m_decodeCanvasFrame;
    std::optional<Alignment::ReferencePatches> m_patches;
};

// The photo that the others are aligned onto: the reference photo in effect, else the first
// photo in blend order.
int canvasPhotoOf(std::optional<int> reference, const std::vector<int>& blendOrder);
