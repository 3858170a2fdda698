// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/layer_state.h"

#include <algorithm>
#include <numeric>

#include "engine/blend/blend.h"

// Holds which photos take part in a stack and derives the canvas size, blend order and weights
// from that on each call, so nothing derived can go stale. Photos are known by a fixed index:
// per-photo vectors keep a slot for a removed photo, while layerOrder lists just the ones still in
// the job. A selected reference changes all three results: it sets the canvas, blends first and
// shifts the default weights. The edit methods return or leave plain state, and the next query
// picks it up.
LayerState LayerState::initial(const std::vector<InputPhoto>& photos, Composite::Size initialSize) {
    LayerState state;
    const int count = int(photos.size());
    state.initialSize = initialSize;
    state.stableOrder = stablePhotoOrder(photos);
    state.stackDefaults = Composite::defaultWeights(count);
    state.layerOrder.resize(count);
    std::iota(state.layerOrder.begin(), state.layerOrder.end(), 0);
    return state;
}

// Values absent from the manifest keep the defaults of the base state; an absent align also turns
// alignment off while leaving a usable model in place.
LayerState LayerState::initial(const Manifest& manifest, Composite::Size initialSize) {
    LayerState state = initial(manifest.inputs, initialSize);
    state.stack.mode = manifest.mode.value_or(state.stack.mode);
    state.alignPhotos = manifest.align.has_value();
    state.alignmentModel = manifest.align.value_or(state.alignmentModel);
    return state;
}

namespace {

// Per photo index: whether the photo is in the layer list, for loops over every photo.
std::vector<bool> membership(const std::vector<int>& layerOrder, std::size_t count) {
    std::vector<bool> in(count, false);
    for (int index : layerOrder)
        if (index >= 0 && std::size_t(index) < count) in[std::size_t(index)] = true;
    return in;
}

}  // namespace

bool LayerState::inJob(int index) const {
    return std::find(layerOrder.begin(), layerOrder.end(), index) != layerOrder.end();
}

int LayerState::firstPhoto() const {
    return layerOrder.empty() ? 0 : *std::min_element(layerOrder.begin(), layerOrder.end());
}

// A stored referenceIndex counts only in reference fill mode, so callers go through here rather
// than read the field.
std::optional<int> LayerState::selectedReference() const {
    if (whiteEdgeFill != WhiteEdgeFill::reference) return std::nullopt;
    return referenceIndex;
}

bool LayerState::requiresReference() const {
    return whiteEdgeFill == WhiteEdgeFill::reference && !referenceIndex;
}

// Falls back to initialSize while sourceSizes has no entry for the chosen photo, or when the layer
// list is empty.
Composite::Size LayerState::size() const {
    const std::optional<int> reference = selectedReference();
    if (reference && *reference >= 0 && *reference < int(sourceSizes.size()))
        return sourceSizes[*reference];
    // Photo 0 taken out of the job: the next photo sets the canvas.
    const int first = firstPhoto();
    if (first != 0 && first < int(sourceSizes.size())) return sourceSizes[first];
    return initialSize;
}

// Without a reference the order is ascending by index, whatever the layer list shows. With
// reference 2, stableOrder {1, 0, 2, 3} and photo 0 removed, it is {2, 1, 3}.
std::vector<int> LayerState::blendOrder() const {
    const std::optional<int> reference = selectedReference();
    std::vector<int> order;
    if (!reference) {
        order = layerOrder;
        std::sort(order.begin(), order.end());
        return order;
    }
    order.push_back(*reference);
    const std::vector<bool> in = membership(layerOrder, stableOrder.size());
    for (int index : stableOrder)
        if (index != *reference && in[std::size_t(index)]) order.push_back(index);
    return order;
}

// Indexed by photo, not by blend position. Later steps win: defaults, then overrides, then zero
// for removed photos.
std::vector<double> LayerState::weights() const {
    std::vector<double> result = stackDefaults;
    if (const std::optional<int> reference = selectedReference()) {
        const std::vector<int> order = blendOrder();
        const std::vector<double> defaults = Composite::defaultWeights(int(order.size()));
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k] >= 0 && std::size_t(order[k]) < result.size())
                result[order[k]] = defaults[k];
        if (referenceOnlyForGaps && std::size_t(*reference) < result.size()) result[*reference] = 0;
    }
    for (const auto& [index, value] : opacityOverrides) {
        if (index < 0 || std::size_t(index) >= result.size()) continue;
        // A gap-only reference stays at 0 even if an override exists for it.
        if (!isGapOnlyReference(index)) result[index] = value;
    }
    // Runs last so that a leftover override cannot bring a removed photo back. With layers {0, 2}
    // of three photos, the sizes differ and index 1 becomes 0.
    if (layerOrder.size() != result.size()) {
        const std::vector<bool> in = membership(layerOrder, result.size());
        for (std::size_t index = 0; index < result.size(); ++index)
            if (!in[index]) result[index] = 0;
    }
    return result;
}

bool LayerState::isGapOnlyReference(int index) const {
    const std::optional<int> reference = selectedReference();
    return reference && index == *reference && referenceOnlyForGaps;
}

bool LayerState::hasVisiblePhoto() const {
    const std::vector<double> all = weights();
    return std::any_of(all.begin(), all.end(), [](double weight) { return weight > 0; });
}

// Entry k belongs to entry k of blendOrder().
std::vector<double> LayerState::layerWeights() const {
    const std::vector<double> all = weights();
    std::vector<double> result;
    for (int index : blendOrder()) result.push_back(all[index]);
    return result;
}

// Swaps two layers rather than shifting those between: {0, 1, 2} with position 0 and offset 2
// gives {2, 1, 0}. The sum is widened first so a large offset cannot overflow int.
bool LayerState::moveLayer(int position, int offset) {
    const long long target = (long long)position + offset;
    const long long count = (long long)layerOrder.size();
    if (position < 0 || position >= count || target < 0 || target >= count) return false;
    if (target == position) return false;
    std::swap(layerOrder[position], layerOrder[target]);
    return true;
}

void LayerState::resetOpacity() {
    opacityOverrides.clear();
    // With a reference, weights() works out the defaults itself, so clearing the overrides is
    // enough.
    if (selectedReference()) return;
    const std::vector<double> defaults = Composite::defaultWeights(int(layerOrder.size()));
    for (std::size_t k = 0; k < layerOrder.size(); ++k) stackDefaults[layerOrder[k]] = defaults[k];
}

// Here photos is the whole list including the new ones, while sizes covers the new ones alone.
// Existing weights stay as they are.
void LayerState::addPhotos(const std::vector<InputPhoto>& photos,
                           const std::vector<Composite::Size>& sizes) {
    const std::vector<double> defaults =
        Composite::defaultWeights(int(layerOrder.size() + sizes.size()));
    for (const Composite::Size& size : sizes) {
        // Taken from stackDefaults because removed photos keep their slots: after removing one of
        // four, the next index is 4, not 3.
        const int index = int(stackDefaults.size());
        // Must precede the push to layerOrder, whose size picks the default: two photos added to
        // three layers take defaults[3] and defaults[4].
        stackDefaults.push_back(defaults[layerOrder.size()]);
        layerOrder.push_back(index);
        sourceSizes.push_back(size);
    }
    stableOrder = stablePhotoOrder(photos);
}

// Refuses an unknown index or a removal that would leave fewer than two layers.
bool LayerState::removePhoto(int index) {
    const auto found = std::find(layerOrder.begin(), layerOrder.end(), index);
    if (found == layerOrder.end() || layerOrder.size() <= 2) return false;
    layerOrder.erase(found);
    // In reference fill mode this makes requiresReference() true until another is chosen.
    if (referenceIndex == index) referenceIndex.reset();
    return true;
}
