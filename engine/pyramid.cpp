// SPDX-License-Identifier: GPL-3.0-or-later
// The pyramid's two filters, each a separable pass of five taps per axis over a plane.
#include "engine/pyramid.h"

#include <algorithm>
#include <array>

namespace Pyramid {

namespace {

constexpr int taps = 5;

// For each index of a target span, the five source indices (relative to the source span,
// clamped into it) and their weights.
struct AxisTaps {
    std::vector<std::array<int, taps>> index;
    std::vector<std::array<float, taps>> weight;
};

int clampInto(int i, Span span) {
    return std::clamp(i, span.begin, span.end - 1) - span.begin;
}

AxisTaps reduceTaps(Span target, Span source) {
    static constexpr std::array<float, taps> binomial{1 / 16.f, 4 / 16.f, 6 / 16.f, 4 / 16.f,
                                                      1 / 16.f};
    AxisTaps t;
    for (int i = target.begin; i < target.end; ++i) {
        std::array<int, taps> index{};
        for (int k = 0; k < taps; ++k) index[std::size_t(k)] = clampInto(2 * i + k - 2, source);
        t.index.push_back(index);
        t.weight.push_back(binomial);
    }
    return t;
}

// The binomial filter applied to the coarse level with zeros between its samples, times 2:
// even targets take (1 6 1) / 8 of three samples, odd ones the mean of two.
AxisTaps expandTaps(Span target, Span source) {
    AxisTaps t;
    for (int i = target.begin; i < target.end; ++i) {
        const int m = i >> 1;
        if (i % 2 == 0) {
            t.index.push_back(
                {clampInto(m - 1, source), clampInto(m, source), clampInto(m + 1, source), 0, 0});
            t.weight.push_back({1 / 8.f, 6 / 8.f, 1 / 8.f, 0, 0});
        } else {
            t.index.push_back({clampInto(m, source), clampInto(m + 1, source), 0, 0, 0});
            t.weight.push_back({0.5f, 0.5f, 0, 0, 0});
        }
    }
    return t;
}

// Calls store(x, y, value) with the filtered value of every sample of the target rectangle:
// rows first, then columns.
template <typename Store>
void separable(const Plane& source, Span tx, Span ty, const AxisTaps& ax, const AxisTaps& ay,
               Store store) {
    const int ch = source.channels;
    const std::size_t sw = std::size_t(source.x.size()) * std::size_t(ch);
    std::vector<float> row(sw);
    for (int j = 0; j < ty.size(); ++j) {
        const auto& iy = ay.index[std::size_t(j)];
        const auto& wy = ay.weight[std::size_t(j)];
        std::fill(row.begin(), row.end(), 0.0f);
        for (int k = 0; k < taps; ++k) {
            const float w = wy[std::size_t(k)];
            if (w == 0) continue;
            const float* s = source.values.data() + std::size_t(iy[std::size_t(k)]) * sw;
            for (std::size_t v = 0; v < sw; ++v) row[v] += w * s[v];
        }
        for (int i = 0; i < tx.size(); ++i) {
            const auto& ix = ax.index[std::size_t(i)];
            const auto& wx = ax.weight[std::size_t(i)];
            for (int c = 0; c < ch; ++c) {
                float sum = 0;
                for (int k = 0; k < taps; ++k)
                    sum += wx[std::size_t(k)] *
                           row[std::size_t(ix[std::size_t(k)]) * std::size_t(ch) + std::size_t(c)];
                store(i, j, c, sum);
            }
        }
    }
}

}  // namespace

Span reduceNeeds(Span coarse, int fineExtent) {
    return {std::max(0, 2 * coarse.begin - 2), std::min(fineExtent, 2 * coarse.end + 1)};
}

Span expandNeeds(Span fine, int coarseExtent) {
    return {std::max(0, (fine.begin >> 1) - 1), std::min(coarseExtent, ((fine.end - 1) >> 1) + 2)};
}

Span hull(Span a, Span b) {
    if (a.size() <= 0) return b;
    if (b.size() <= 0) return a;
    return {std::min(a.begin, b.begin), std::max(a.end, b.end)};
}

int coarser(int extent) {
    return (extent + 1) / 2;
}

Plane::Plane(Span x_, Span y_, int channels_)
    : x(x_),
      y(y_),
      channels(channels_),
      values(std::size_t(std::max(0, x_.size())) * std::size_t(std::max(0, y_.size())) *
             std::size_t(channels_)) {}

void reduce(const Plane& fine, Plane& into) {
    const std::size_t w = std::size_t(into.x.size()) * std::size_t(into.channels);
    separable(fine, into.x, into.y, reduceTaps(into.x, fine.x), reduceTaps(into.y, fine.y),
              [&](int i, int j, int c, float v) {
                  into.values[std::size_t(j) * w + std::size_t(i * into.channels + c)] = v;
              });
}

void expandAdd(const Plane& coarse, Plane& into, float scale) {
    const std::size_t w = std::size_t(into.x.size()) * std::size_t(into.channels);
    separable(coarse, into.x, into.y, expandTaps(into.x, coarse.x), expandTaps(into.y, coarse.y),
              [&](int i, int j, int c, float v) {
                  into.values[std::size_t(j) * w + std::size_t(i * into.channels + c)] += scale * v;
              });
}

}  // namespace Pyramid
