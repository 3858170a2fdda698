// SPDX-License-Identifier: GPL-3.0-or-later
// Exposure fusion's weights: how well exposed, how contrasted and how saturated each layer is
// at a pixel, shared in proportion.
#include <algorithm>
#include <cmath>

#include "engine/merge/merge_weights.h"

namespace Composite::MergeWeights {

namespace {

// Well-exposedness: a Gaussian around mid-grey of the encoded values, per channel.
constexpr float exposureSpread = 0.2f;
// Contrast and saturation multiply the weight from these floors, so that flat or grey areas
// are still shared by their exposure alone instead of by chance.
constexpr float contrastFloor = 0.02f;
constexpr float saturationFloor = 0.05f;

}  // namespace

int fusionReach() {
    return 1;
}

void fusionMeasure(const Pyramid::Plane& layer, Pyramid::Plane& weight) {
    luminanceLaplacian(layer, weight);
    constexpr float scale = -1.0f / (2 * exposureSpread * exposureSpread);
    for (std::size_t p = 0; p < weight.values.size(); ++p) {
        const float* v = layer.values.data() + 4 * p;
        if (!(v[3] > 0)) {
            weight.values[p] = 0;
            continue;
        }
        float exposure = 0, mean = (v[0] + v[1] + v[2]) / 3, spread = 0;
        for (int c = 0; c < 3; ++c) {
            const float d = std::clamp(v[c], 0.0f, 1.0f) - 0.5f;
            exposure += d * d;
            spread += (v[c] - mean) * (v[c] - mean);
        }
        const float contrast = std::fabs(weight.values[p]);
        const float saturation = std::sqrt(spread / 3);
        weight.values[p] = std::exp(scale * exposure) * (contrastFloor + contrast) *
                               (saturationFloor + saturation) +
                           1e-12f;
    }
}

void fusionShares(std::vector<Pyramid::Plane>& weights) {
    if (weights.empty()) return;
    const std::size_t count = weights.front().values.size();
    for (std::size_t p = 0; p < count; ++p) {
        float sum = 0;
        for (const Pyramid::Plane& w : weights) sum += w.values[p];
        if (!(sum > 0)) continue;
        for (Pyramid::Plane& w : weights) w.values[p] /= sum;
    }
}

}  // namespace Composite::MergeWeights
