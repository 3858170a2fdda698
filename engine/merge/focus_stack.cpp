// SPDX-License-Identifier: GPL-3.0-or-later
// The focus stack's weights: the local energy of the luminance's Laplacian, smoothed, and
// shares in proportion to its cube. The cube gives nearly everything to the sharpest layer
// where one is clearly sharper (a blur of one pixel divides the energy of fine detail many
// times), yet averages layers that are equally sharp, and so their noise; on generated
// stacks it came closer to the truth than giving everything to the sharpest (bench/merges).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/merge/merge_weights.h"

namespace Composite::MergeWeights {

namespace {

// The energy is smoothed by a Gaussian of this many pixels: enough that noise and the
// zero-crossings of the Laplacian at an edge do not make neighbours pick different layers,
// little enough that a sharp edge's energy does not reach far across a depth step (where it
// would pick the layer in which the other side is blurred: a halo). Wider smoothing gained
// nothing elsewhere and lost at the steps.
constexpr float smoothing = 1.0f;
constexpr int smoothingRadius = 3;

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
    // The luminance with one repeated pixel around it: the loop below needs no clamping.
    const std::size_t stride = std::size_t(w) + 2;
    std::vector<float> y(stride * (std::size_t(h) + 2));
    for (int j = -1; j <= h; ++j) {
        const float* p =
            layer.values.data() + 4 * std::size_t(std::clamp(j, 0, h - 1)) * std::size_t(w);
        float* row = y.data() + std::size_t(j + 1) * stride + 1;
        for (int i = 0; i < w; ++i, p += 4)
            row[i] = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        row[-1] = row[0];
        row[w] = row[w - 1];
    }
    for (int j = 0; j < h; ++j) {
        const float* above = y.data() + std::size_t(j) * stride + 1;
        const float* here = above + stride;
        const float* below = here + stride;
        float* to = out.values.data() + std::size_t(j) * std::size_t(w);
        for (int i = 0; i < w; ++i)
            to[i] = here[i - 1] + here[i + 1] + above[i] + below[i] - 4 * here[i];
    }
}

int focusReach() {
    return 1 + smoothingRadius;
}

void focusMeasure(const Pyramid::Plane& layer, Pyramid::Plane& weight) {
    const int w = layer.x.size(), h = layer.y.size();
    luminanceLaplacian(layer, weight);
    for (float& v : weight.values) v *= v;
    const auto taps = gaussian();
    std::vector<float> column(weight.values.size());
    for (int j = 0; j < h; ++j) {
        float* to = column.data() + std::size_t(j) * std::size_t(w);
        for (int k = -smoothingRadius; k <= smoothingRadius; ++k) {
            const float t = taps[std::size_t(k + smoothingRadius)];
            const float* from =
                weight.values.data() + std::size_t(std::clamp(j + k, 0, h - 1)) * std::size_t(w);
            Pyramid::addScaled(to, from, t, std::size_t(w));
        }
    }
    std::vector<float> padded(std::size_t(w) + 2 * smoothingRadius);
    for (int j = 0; j < h; ++j) {
        const float* r = column.data() + std::size_t(j) * std::size_t(w);
        for (int i = -smoothingRadius; i < w + smoothingRadius; ++i)
            padded[std::size_t(i + smoothingRadius)] = r[std::clamp(i, 0, w - 1)];
        float* to = weight.values.data() + std::size_t(j) * std::size_t(w);
        std::fill(to, to + w, 0.0f);
        for (int k = 0; k <= 2 * smoothingRadius; ++k) {
            const float t = taps[std::size_t(k)];
            Pyramid::addScaled(to, padded.data() + k, t, std::size_t(w));
        }
        // A covered pixel of a flat layer still counts, above one that is not covered.
        const float* p = layer.values.data() + 4 * std::size_t(j) * std::size_t(w);
        for (int i = 0; i < w; ++i) to[i] = p[4 * i + 3] > 0 ? to[i] + 1e-12f : 0.0f;
    }
}

void focusShares(std::vector<Pyramid::Plane>& weights) {
    if (weights.empty()) return;
    const std::size_t count = weights.front().values.size();
    // Four pixels at a time, each the same operations as one alone.
    using Float4 = float __attribute__((vector_size(16)));
    const auto load = [](const float* p) {
        Float4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    std::size_t p = 0;
    for (; p + 4 <= count; p += 4) {
        Float4 top{};
        for (const Pyramid::Plane& w : weights) {
            const Float4 v = load(w.values.data() + p);
            top = v > top ? v : top;
        }
        // Where no layer has weight, the weights stay as they are.
        const auto any = top > 0;
        Float4 sum{};
        for (Pyramid::Plane& w : weights) {
            const Float4 old = load(w.values.data() + p);
            const Float4 r = old / top;
            const Float4 cube = any ? r * r * r : old;
            std::memcpy(w.values.data() + p, &cube, sizeof cube);
            sum += cube;
        }
        for (Pyramid::Plane& w : weights) {
            const Float4 cube = load(w.values.data() + p);
            const Float4 share = any ? cube / sum : cube;
            std::memcpy(w.values.data() + p, &share, sizeof share);
        }
    }
    for (; p < count; ++p) {
        float top = 0;
        for (const Pyramid::Plane& w : weights) top = std::max(top, w.values[p]);
        if (!(top > 0)) continue;
        float sum = 0;
        for (Pyramid::Plane& w : weights) {
            const float r = w.values[p] / top;
            w.values[p] = r * r * r;
            sum += w.values[p];
        }
        for (Pyramid::Plane& w : weights) w.values[p] /= sum;
    }
}

}  // namespace Composite::MergeWeights
