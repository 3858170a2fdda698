// SPDX-License-Identifier: GPL-3.0-or-later
// Exposure fusion's weights: how well exposed, how contrasted and how saturated each layer is
// at a pixel, shared in proportion.
#include <algorithm>
#include <cmath>
#include <cstring>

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
    // Four pixels at a time, their channels side by side, each the same operations as one
    // pixel alone (the exponential and the root lane by lane).
    using Float4 = float __attribute__((vector_size(16)));
    using Int4 = int __attribute__((vector_size(16)));
    const auto load = [](const float* p) {
        Float4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const auto clamped = [](Float4 v) {
        const Float4 zero{}, one{1, 1, 1, 1};
        return v < zero ? zero : (one < v ? one : v);
    };
    const std::size_t count = weight.values.size();
    std::size_t p = 0;
    for (; p + 4 <= count; p += 4) {
        const float* v = layer.values.data() + 4 * p;
        const Float4 a0 = load(v), a1 = load(v + 4), a2 = load(v + 8), a3 = load(v + 12);
        const Float4 t0 = __builtin_shuffle(a0, a1, Int4{0, 4, 1, 5});
        const Float4 t1 = __builtin_shuffle(a2, a3, Int4{0, 4, 1, 5});
        const Float4 t2 = __builtin_shuffle(a0, a1, Int4{2, 6, 3, 7});
        const Float4 t3 = __builtin_shuffle(a2, a3, Int4{2, 6, 3, 7});
        const Float4 r = __builtin_shuffle(t0, t1, Int4{0, 1, 4, 5});
        const Float4 g = __builtin_shuffle(t0, t1, Int4{2, 3, 6, 7});
        const Float4 b = __builtin_shuffle(t2, t3, Int4{0, 1, 4, 5});
        const Float4 covered = __builtin_shuffle(t2, t3, Int4{2, 3, 6, 7});
        const Float4 mean = (r + g + b) / 3;
        const Float4 dr = clamped(r) - 0.5f, dg = clamped(g) - 0.5f, db = clamped(b) - 0.5f;
        const Float4 exposure = dr * dr + dg * dg + db * db;
        const Float4 spread =
            (r - mean) * (r - mean) + (g - mean) * (g - mean) + (b - mean) * (b - mean);
        Float4 contrast = load(weight.values.data() + p);
        Int4 bits;
        std::memcpy(&bits, &contrast, sizeof bits);
        bits &= 0x7fffffff;
        std::memcpy(&contrast, &bits, sizeof bits);
        const Float4 variance = spread / 3;
        Float4 exposed, saturation;
        for (int i = 0; i < 4; ++i) {
            exposed[i] = std::exp(scale * exposure[i]);
            saturation[i] = std::sqrt(variance[i]);
        }
        const Float4 w =
            exposed * (contrastFloor + contrast) * (saturationFloor + saturation) + 1e-12f;
        const Float4 out = covered > 0 ? w : Float4{};
        std::memcpy(weight.values.data() + p, &out, sizeof out);
    }
    for (; p < count; ++p) {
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
