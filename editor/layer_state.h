// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The layer arithmetic of one job as a plain value: the user's choices in, blend weights, blend
// order and canvas size out, every derived value computed on each call. EditorModel holds one
// and publishes its fields; the command-line tool fills one from its options, so both compute
// the same composite.

#include <map>
#include <optional>
#include <vector>

#include "engine/align/alignment.h"
#include "engine/image/image.h"
#include "job/job.h"
#include "job/stack_mode.h"

struct LayerState {
    Composite::Size initialSize;             // canvas without a reference: photo 0's size
    std::vector<int> stableOrder;            // non-reference blend order with a reference
    std::vector<double> stackDefaults;       // default opacity of each photo index
    std::map<int, double> opacityOverrides;  // the user's opacities, ahead of every default
    // The layer list, position 0 at the top: the photos in the job. A photo taken out of the
    // job keeps its index (and its thumbnail), so undo can bring it back.
    std::vector<int> layerOrder;
    WhiteEdgeFill whiteEdgeFill = WhiteEdgeFill::off;
    std::optional<int> referenceIndex;         // only in effect in mode reference
    bool referenceOnlyForGaps = true;          // the reference fills gaps but is not blended
    StackSettings stack;                       // how the visible layers are combined
    std::vector<Composite::Size> sourceSizes;  // empty until loaded
    bool alignPhotos = false;                  // line the photos up with the canvas photo
    AlignmentModel alignmentModel = AlignmentModel::similarity;
    // The user's exposures by photo index, in EV on the scale of the measured ones.
    std::map<int, double> exposureOverrides;

    // The initial state of a job of photos (at least one) whose photo 0 measures initialSize.
    static LayerState initial(const std::vector<InputPhoto>& photos, Composite::Size initialSize);
    // The same, starting with the mode and alignment the manifest asks for.
    static LayerState initial(const Manifest& manifest, Composite::Size initialSize);

    // The photo is in the layer list.
    bool inJob(int index) const;
    // The first photo of the job in manifest order: photo 0 unless it was taken out.
    int firstPhoto() const;

    std::optional<int> selectedReference() const;
    bool requiresReference() const;
    Composite::Size size() const;
    std::vector<int> blendOrder() const;
    std::vector<double> weights() const;
    bool isGapOnlyReference(int index) const;
    bool hasVisiblePhoto() const;
    // weights()[blendOrder()[k]] for each position k.
    std::vector<double> layerWeights() const;

    // True when the layer moved.
    bool moveLayer(int position, int offset);
    void resetOpacity();
    // Photos appended to the manifest (now photos), of these sizes, join the bottom of the
    // layer list with the default opacities of their places.
    void addPhotos(const std::vector<InputPhoto>& photos,
                   const std::vector<Composite::Size>& sizes);
    // Takes the photo out of the layer list, and out of the reference choice; false (nothing
    // changed) unless it is in the job and at least two others stay.
    bool removePhoto(int index);
};

// Photo indices 0..n-1 sorted by name (numeric runs by value, case-sensitive), then name,
// original and catalog ID in composed plain-text order; equal photos keep their order.
std::vector<int> stablePhotoOrder(const std::vector<InputPhoto>& photos);
