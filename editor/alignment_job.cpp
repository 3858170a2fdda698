// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/alignment_job.h"
#include "engine/image/fit.h"

#include <future>
#include <stdexcept>

#include "engine/platform/parallel.h"

// Null covers two cases: an index with no entry and an entry left empty by a failed measurement;
// notAligned tells them apart. The pointer leads into the placements map, so it lasts only as long
// as that entry is neither replaced nor erased.
const Alignment::Placement* JobAlignment::placementOf(int index) const {
    const auto found = placements.find(index);
    if (found == placements.end() || !found->second) return nullptr;
    return &*found->second;
}

bool JobAlignment::notAligned(int index) const {
    const auto found = placements.find(index);
    return found != placements.end() && !found->second;
}

// Position k in order, measured and withoutDetail stands for the same photo. The loop's threads
// write only their own positions, and the map and set, which could not take concurrent inserts,
// are filled after the loop. A canvasPhoto outside photos throws std::out_of_range.
JobAlignment alignPhotos(const ThumbnailSource& thumbnailOf, const std::vector<InputPhoto>& photos,
                         int canvasPhoto, Composite::Size canvas, AlignmentModel model,
                         const EditorEngine& engine, const AlignmentProgress& progress) {
    JobAlignment alignment;
    alignment.canvasPhoto = canvasPhoto;
    alignment.model = model;
    const Composite::Size measuring = Composite::resized(canvas, Alignment::measuringLongEdge);
    const std::string& canvasName = photos.at(std::size_t(canvasPhoto)).name;
    // Every measurement waits for the canvas photo's frame: its thumbnail comes first, alone,
    // on all cores, and the others decode while its frame is prepared.
    const Composite::Image canvasThumbnail = thumbnailOf(canvasPhoto);
    // The canvas photo goes to position 0 and the rest keep their order: canvas photo 2 of four
    // gives 2, 0, 1, 3. A chunk runs upwards, so the one holding position 0 fulfils the promise
    // before it waits on it.
    std::vector<int> order{canvasPhoto};
    for (int index = 0; index < int(photos.size()); ++index)
        if (index != canvasPhoto) order.push_back(index);
    std::promise<Alignment::CanvasReference> promised;
    bool canvasHasDetail = true;
    // Shared because several threads call get, which a plain future allows only once; they all
    // read the one stored reference.
    const std::shared_future<Alignment::CanvasReference> reference = promised.get_future().share();
    std::vector<std::optional<Alignment::Placement>> measured(order.size());
    // Not std::vector<bool>, whose neighbouring elements can share a byte, so that writes from
    // different threads would race.
    std::vector<char> withoutDetail(order.size(), 0);
    // The statuses come in photo order, each no later than its photo's measuring starts.
    std::mutex reporting;
    std::size_t reported = 1;
    // The photos are measured side by side: each measurement runs mostly on one core.
    Composite::parallelFor(int(order.size()), 1, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            if (k == 0) {
                try {
                    Alignment::CanvasReference prepared =
                        engine.canvasReference(engine.fit(canvasThumbnail, measuring, canvasName));
                    // Must come before the move on the next line, which gives prepared away.
                    canvasHasDetail = Alignment::hasDetail(prepared);
                    promised.set_value(std::move(prepared));
                } catch (...) {
                    // The photos waiting for it fail with it.
                    promised.set_exception(std::current_exception());
                    throw;
                }
                continue;
            }
            const int index = order[std::size_t(k)];
            const std::string& name = photos[std::size_t(index)].name;
            // Done before waiting on the reference, so that decoding and fitting overlap with the
            // canvas photo's preparation.
            const Composite::Image frame = engine.fit(thumbnailOf(index), measuring, name);
            const Alignment::CanvasReference& target = reference.get();
            if (progress) {
                const std::lock_guard lock(reporting);
                // Catches up on photos not yet announced: if position 3 arrives first, it reports
                // 1, 2 and 3, and positions 1 and 2 then find reported at 4 and stay silent.
                for (; reported <= std::size_t(k); ++reported)
                    progress("Aligning " + photos[std::size_t(order[reported])].name + "\u2026");
            }
            measured[std::size_t(k)] = engine.estimatePlacement(target, frame, model);
            // Why it failed, for whoever reports it: its own lack of detail, or no match.
            if (!measured[std::size_t(k)] && Alignment::hasDetail(target))
                withoutDetail[std::size_t(k)] =
                    !Alignment::hasDetail(Alignment::canvasReference(frame));
        }
    });
    // Failed photos get an empty entry too, since covers counts one entry for each photo but the
    // canvas photo.
    for (std::size_t k = 1; k < order.size(); ++k) {
        alignment.placements[order[k]] = measured[k];
        // Stays empty when the canvas photo itself lacks detail; canvasHasDetail then carries the
        // reason.
        if (withoutDetail[k]) alignment.withoutDetail.insert(order[k]);
    }
    alignment.canvasHasDetail = canvasHasDetail;
    return alignment;
}

JobAlignment alignPhotos(const std::vector<Composite::Image>& thumbnails,
                         const std::vector<InputPhoto>& photos, int canvasPhoto,
                         Composite::Size canvas, AlignmentModel model, const EditorEngine& engine,
                         const AlignmentProgress& progress) {
    const ThumbnailSource thumbnailOf = [&](int index) {
        return thumbnails.at(std::size_t(index));
    };
    return alignPhotos(thumbnailOf, photos, canvasPhoto, canvas, model, engine, progress);
}

// Returns a copy, so nothing refers into the map once the lock is released. A placement kept for
// another canvas size counts as absent.
std::optional<Alignment::Placement> RefinedPlacements::find(int index,
                                                            Composite::Size canvas) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_placements.find(index);
    if (found == m_placements.end() || !(found->second.canvas == canvas)) return std::nullopt;
    return found->second;
}

// One placement is held per photo, so keeping one for a new canvas size drops the one for the
// previous size.
void RefinedPlacements::keep(int index, const Alignment::Placement& placement) {
    const std::lock_guard lock(m_mutex);
    m_placements[index] = placement;
}

// The alignment and the engine are held by reference and must outlive this object.
SavePlacements::SavePlacements(const JobAlignment& alignment, Composite::Size canvas,
                               const EditorEngine& engine,
                               std::function<Composite::Image()> decodeCanvasFrame)
    : m_alignment(alignment),
      m_canvas(canvas),
      m_engine(engine),
      m_decodeCanvasFrame(std::move(decodeCanvasFrame)) {}

void SavePlacements::canvasFrameDecoded(const Composite::Image& frame) {
    if (m_patches || !m_engine.refinePlacement || !m_engine.referencePatches) return;
    // Only when some photo still needs refining: a later save finds them all kept.
    for (const auto& [index, placement] : m_alignment.placements)
        if (placement && !m_alignment.refined->find(index, m_canvas)) {
            // One set of patches serves every photo, so the first that needs refining settles it.
            m_patches = m_engine.referencePatches(frame);
            return;
        }
}

Alignment::Placement SavePlacements::placementFor(int index, const Composite::Image& decoded) {
    return placementFor(index, [&decoded] { return decoded; });
}

Alignment::Placement SavePlacements::placementFor(int index,
                                                  const std::function<Composite::Image()>& decode) {
    const Alignment::Placement* measured = m_alignment.placementOf(index);
    if (!measured) throw std::logic_error("SavePlacements: photo without a placement");
    if (auto kept = m_alignment.refined->find(index, m_canvas)) return *kept;
    // Both the starting point for refining and the result if refining fails or the engine does not
    // offer it.
    Alignment::Placement placement = measured->scaledTo(m_canvas);
    if (m_engine.refinePlacement && m_engine.referencePatches) {
        // The canvas photo's patches first: its frame is released before the photo decodes.
        if (!m_patches) m_patches = m_engine.referencePatches(m_decodeCanvasFrame());
        if (auto refined =
                m_engine.refinePlacement(*m_patches, decode(), placement, m_alignment.model))
            placement = *refined;
    }
    // An unrefined placement is kept as well, so later saves on this canvas do not try that photo
    // again.
    m_alignment.refined->keep(index, placement);
    return placement;
}

int canvasPhotoOf(std::optional<int> reference, const std::vector<int>& blendOrder) {
    if (reference) return *reference;
    return blendOrder.empty() ? 0 : blendOrder.front();
}
