// SPDX-License-Identifier: GPL-3.0-or-later
// The focus stack's weights: the local energy of the luminance's Laplacian, smoothed, and the
// whole share to the layer where it is highest.
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/merge_weights.h"

namespace Composite::MergeWeights {

namespace {

// The energy is smoothed by a Gaussian of this many pixels: enough that noise and the
// zero-crossings of the Laplacian at an edge do not make neighbours pick different layers,
// little enough that a sharp edge's energy does not reach far across a depth step (where it
// would pick the layer in which the other side is blurred: a halo).
constexpr float smoothing = 1.5f;
constexpr int smoothingRadius = 4;

std::array<float, 2 * smoothingRadius + 1> gaussian() {
    std::array<float, 2 * smoothingRadius + 1> taps{};
    float sum = 0;
    for (int i = -smoothingRadius; i <= smoothingRadius; ++i)
        sum += taps[std::size_t(i + smoothingRadius)] =
            std::exp(-float(i * i) / (2 * smoothing * smoothing));
    for (float& t : taps) t /= sum;
    return taps;
}

}  // namespace

void luminanceLaplacian(const Pyramid::Plane& layer, Pyramid::Plane& out) {
    const int w = layer.x.size(), h = layer.y.size();
    std::vector<float> y(std::size_t(w) * std::size_t(h));
    for (std::size_t i = 0; i < y.size(); ++i) {
        const float* p = layer.values.data() + 4 * i;
        y[i] = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    }
    const auto at = [&](int x, int yy) {
        return y[std::size_t(std::clamp(yy, 0, h - 1)) * std::size_t(w) +
                 std::size_t(std::clamp(x, 0, w - 1))];
    };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            out.values[std::size_t(j) * std::size_t(w) + std::size_t(i)] =
                at(i - 1, j) + at(i + 1, j) + at(i, j - 1) + at(i, j + 1) - 4 * at(i, j);
}

int focusReach() {
    return 1 + smoothingRadius;
}

void focusMeasure(const Pyramid::Plane& layer, Pyramid::Plane& weight) {
    const int w = layer.x.size(), h = layer.y.size();
    luminanceLaplacian(layer, weight);
    for (float& v : weight.values) v *= v;
    const auto taps = gaussian();
    std::vector<float> rows(weight.values.size());
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            float sum = 0;
            for (int k = -smoothingRadius; k <= smoothingRadius; ++k)
                sum += taps[std::size_t(k + smoothingRadius)] *
                       weight.values[std::size_t(std::clamp(j + k, 0, h - 1)) * std::size_t(w) +
                                     std::size_t(i)];
            rows[std::size_t(j) * std::size_t(w) + std::size_t(i)] = sum;
        }
    for (int j = 0; j < h; ++j) {
        const float* r = rows.data() + std::size_t(j) * std::size_t(w);
        for (int i = 0; i < w; ++i) {
            float sum = 0;
            for (int k = -smoothingRadius; k <= smoothingRadius; ++k)
                sum += taps[std::size_t(k + smoothingRadius)] *
                       r[std::size_t(std::clamp(i + k, 0, w - 1))];
            const std::size_t p = std::size_t(j) * std::size_t(w) + std::size_t(i);
            // A covered pixel of a flat layer still counts, above one that is not covered.
            weight.values[p] = layer.values[4 * p + 3] > 0 ? sum + 1e-12f : 0.0f;
        }
    }
}

void focusShares(std::vector<Pyramid::Plane>& weights) {
    if (weights.empty()) return;
    const std::size_t count = weights.front().values.size();
    for (std::size_t p = 0; p < count; ++p) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < weights.size(); ++k)
            if (weights[k].values[p] > weights[best].values[p]) best = k;
        const bool any = weights[best].values[p] > 0;
        for (std::size_t k = 0; k < weights.size(); ++k)
            weights[k].values[p] = any && k == best ? 1.0f : 0.0f;
    }
}

}  // namespace Composite::MergeWeights
