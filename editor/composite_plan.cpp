// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/composite_plan.h"

#include "engine/image/fit.h"

// Gathers what a render needs from the layer state into one value. compositePlan fills it, scaled
// copies it onto a smaller canvas, and == tells whether two plans ask for the same picture.
// placements hands out the stored measurements only while alignment is on and they match the
// canvas photo and model; its pointer refers into the plan and must not outlive it.
const JobAlignment* CompositePlan::placements() const {
    if (!align || !alignment || alignment->canvasPhoto != canvasPhoto || alignment->model != *align)
        return nullptr;
    return &*alignment;
}

CompositePlan CompositePlan::scaled(double longEdge) const {
    CompositePlan plan = *this;
    plan.canvas = Composite::resized(canvas, longEdge);
    return plan;
}

bool CompositePlan::operator==(const CompositePlan& other) const {
    return photos == other.photos && blendOrder == other.blendOrder &&
           layerWeights == other.layerWeights && stack == other.stack && align == other.align &&
           canvasPhoto == other.canvasPhoto && fill == other.fill && reference == other.reference &&
           canvas == other.canvas;
}

CompositePlan compositePlan(const LayerState& layers, const std::vector<InputPhoto>& photos,
                            const std::optional<JobAlignment>& alignment,
                            std::optional<int> shownAlone) {
    CompositePlan plan;
    plan.photos = photos;
    plan.blendOrder = layers.blendOrder();
    plan.layerWeights = layers.layerWeights();
    // Both lists are indexed by blend position: with blend order 2, 0, 1 and photo 0 shown alone,
    // the weights become 0, 100, 0.
    if (shownAlone)
        for (std::size_t k = 0; k < plan.blendOrder.size(); ++k)
            plan.layerWeights[k] = plan.blendOrder[k] == *shownAlone ? 100 : 0;
    plan.stack = layers.stack;
    if (layers.alignPhotos) plan.align = layers.alignmentModel;
    plan.reference = layers.selectedReference();
    // Reads plan.reference and plan.blendOrder, so both must be set first.
    plan.canvasPhoto = canvasPhotoOf(plan.reference, plan.blendOrder);
    plan.alignment = alignment;
    plan.fill = layers.requiresReference() ? WhiteEdgeFill::off : layers.whiteEdgeFill;
    plan.canvas = layers.size();
    return plan;
}
