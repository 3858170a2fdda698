// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The placements of one job: measured once on the photos' thumbnails, fitted to the measuring
// canvas, for every photo but the canvas photo. The preview and the full-resolution save both
// read them (the save scales them to its canvas), so they are measured again only when the
// canvas photo or the model changes, never for opacities, order or fill modes.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor_engine.h"
#include "engine/alignment.h"
#include "job/job.h"

struct JobAlignment {
    int canvasPhoto = 0;  // the photo the others are aligned onto
    AlignmentModel model = AlignmentModel::similarity;
    // Photo index to its placement; nothing for a photo that could not be aligned. The canvas
    // photo has no entry.
    std::map<int, std::optional<Alignment::Placement>> placements;

    // The placement of a photo that is aligned (not the canvas photo, not a failed one).
    const Alignment::Placement* placementOf(int index) const;
    // A photo that was measured and could not be aligned.
    bool notAligned(int index) const;
    bool operator==(const JobAlignment&) const = default;
};

// The long edge of the thumbnails measured when no editor supplies its own: the editor's, so
// that the command line measures exactly what the window would.
inline constexpr int alignmentThumbnailLongEdge = 1200;

// Receives "Aligning {name}…" before each photo is measured.
using AlignmentProgress = std::function<void(const std::string& status)>;

// Measures every photo of the job except canvasPhoto against it. thumbnails holds one image
// per photo index; canvas is the composite's size (the measuring canvas is that size reduced
// to Alignment::measuringLongEdge). Throws the engine's failures of fitting a thumbnail.
JobAlignment alignPhotos(const std::vector<Composite::Image>& thumbnails,
                         const std::vector<InputPhoto>& photos, int canvasPhoto,
                         Composite::Size canvas, AlignmentModel model, const EditorEngine& engine,
                         const AlignmentProgress& progress);

// The photo that the others are aligned onto: the reference photo in effect, else the first
// photo in blend order.
int canvasPhotoOf(std::optional<int> reference, const std::vector<int>& blendOrder);
