// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/alignment_job.h"

const Alignment::Placement* JobAlignment::placementOf(int index) const {
    const auto found = placements.find(index);
    if (found == placements.end() || !found->second) return nullptr;
    return &*found->second;
}

bool JobAlignment::notAligned(int index) const {
    const auto found = placements.find(index);
    return found != placements.end() && !found->second;
}

JobAlignment alignPhotos(const std::vector<Composite::Image>& thumbnails,
                         const std::vector<InputPhoto>& photos, int canvasPhoto,
                         Composite::Size canvas, AlignmentModel model, const EditorEngine& engine,
                         const AlignmentProgress& progress) {
    JobAlignment alignment;
    alignment.canvasPhoto = canvasPhoto;
    alignment.model = model;
    const Composite::Size measuring = Composite::resized(canvas, Alignment::measuringLongEdge);
    const Composite::Image target = engine.fit(thumbnails.at(std::size_t(canvasPhoto)), measuring,
                                               photos.at(std::size_t(canvasPhoto)).name);
    for (std::size_t index = 0; index < photos.size(); ++index) {
        if (int(index) == canvasPhoto) continue;
        if (progress) progress("Aligning " + photos[index].name + "\u2026");
        const Composite::Image frame =
            engine.fit(thumbnails.at(index), measuring, photos[index].name);
        alignment.placements[int(index)] = engine.estimatePlacement(target, frame, model);
    }
    return alignment;
}

int canvasPhotoOf(std::optional<int> reference, const std::vector<int>& blendOrder) {
    if (reference) return *reference;
    return blendOrder.empty() ? 0 : blendOrder.front();
}
