// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The composite plan: everything the settings of a job decide about its composite, built by one
// function from the layer state. The fitted preview, the full-resolution view and the save (the
// window's and the command line's) all render one plan; they differ only in the canvas's scale,
// where the pixels come from (cached thumbnails or the photos' decoders) and where they go (a
// screen bitmap or an encoder). Nothing else decides a mode, an alignment or a fill.

#include <optional>
#include <vector>

#include "editor/alignment_job.h"
#include "editor/layer_state.h"
#include "engine/image/image.h"
#include "job/job.h"
#include "job/stack_mode.h"

struct CompositePlan {
    std::vector<InputPhoto> photos;    // the job's photos, by photo index
    std::vector<int> blendOrder;       // photo index at each blend position
    std::vector<double> layerWeights;  // weight at each blend position (a gaps-only reference: 0)
    StackSettings stack;               // how the visible layers are combined
    // Align the photos onto canvasPhoto with this model; nothing blends them as they are.
    std::optional<AlignmentModel> align;
    int canvasPhoto = 0;  // the reference in effect, else the first photo in blend order
    // The placements measured so far, when any: a renderer uses them when they are for
    // canvasPhoto and align, and measures its own otherwise.
    std::optional<JobAlignment> alignment;
    WhiteEdgeFill fill = WhiteEdgeFill::off;  // off while a reference is still required
    std::optional<int> reference;             // the reference photo in effect
    Composite::Size canvas;                   // the composite's full-resolution size

    // The measured placements for this plan's canvas photo, model and photos, or none.
    const JobAlignment* placements() const;
    // The plan at a smaller canvas (its long edge at most longEdge, never enlarged).
    CompositePlan scaled(double longEdge) const;

    // Equal plans give equal pixels: the placements are left out, as they follow from the
    // photos, the canvas photo and the model.
    bool operator==(const CompositePlan& other) const;
};

// The plan of layers over the job's photos. shownAlone: a photo held alone, shown at full
// strength with nothing else blended (the preview's before-and-after view).
CompositePlan compositePlan(const LayerState& layers, const std::vector<InputPhoto>& photos,
                            const std::optional<JobAlignment>& alignment,
                            std::optional<int> shownAlone = std::nullopt);
