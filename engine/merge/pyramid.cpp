// SPDX-License-Identifier: GPL-3.0-or-later
// The pyramid's two filters, each a separable pass of five taps per axis over a plane.
#include "engine/merge/pyramid.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// The row with its edge samples repeated so that source indices [first, last] can be read:
// sample g of the source span is at padded index g - first.
void padRow(const float* row, Span source, int first, int last, int channels,
            std::vector<float>& padded) {
    padded.resize(std::size_t(last - first + 1) * std::size_t(channels));
    for (int g = first; g <= last; ++g)
        std::copy_n(row + std::size_t(clampInto(g, source)) * std::size_t(channels), channels,
                    padded.data() + std::size_t(g - first) * std::size_t(channels));
}

// The filtered samples of the target rectangle, rows first (by the tables), then columns
// (straight from a padded row), each added to into times scale, or stored when reducing. The
// channel count is fixed per instance so that its loops unroll.
template <int channels, bool reducing>
void separable(const Plane& source, Plane& into, const AxisTaps& ay, float scale) {
    const std::size_t sw = std::size_t(source.x.size()) * channels;
    const std::size_t tw = std::size_t(into.x.size()) * channels;
    const int first = reducing ? 2 * into.x.begin - 2 : (into.x.begin >> 1) - 1;
    const int last = reducing ? 2 * (into.x.end - 1) + 2 : ((into.x.end - 1) >> 1) + 1;
    std::vector<float> row(sw), padded;
    for (int j = 0; j < into.y.size(); ++j) {
        const auto& iy = ay.index[std::size_t(j)];
        const auto& wy = ay.weight[std::size_t(j)];
        std::fill(row.begin(), row.end(), 0.0f);
        for (int k = 0; k < taps; ++k) {
            const float w = wy[std::size_t(k)];
            if (w == 0) continue;
            const float* s = source.values.data() + std::size_t(iy[std::size_t(k)]) * sw;
            addScaled(row.data(), s, w, sw);
        }
        padRow(row.data(), source.x, first, last, channels, padded);
        float* to = into.values.data() + std::size_t(j) * tw;
        for (int i = into.x.begin; i < into.x.end; ++i, to += channels) {
            float sum[channels];
            if (reducing) {
                const float* p = padded.data() + std::size_t(2 * i - 2 - first) * channels;
                for (int c = 0; c < channels; ++c)
                    sum[c] = (p[c] + p[4 * channels + c]) * (1 / 16.f) +
                             (p[channels + c] + p[3 * channels + c]) * (4 / 16.f) +
                             p[2 * channels + c] * (6 / 16.f);
            } else {
                const float* p = padded.data() + std::size_t((i >> 1) - 1 - first) * channels;
                for (int c = 0; c < channels; ++c)
                    sum[c] = i % 2 == 0 ? (p[c] + p[2 * channels + c]) * (1 / 8.f) +
                                              p[channels + c] * (6 / 8.f)
                                        : (p[channels + c] + p[2 * channels + c]) * 0.5f;
            }
            for (int c = 0; c < channels; ++c) to[c] = reducing ? sum[c] : to[c] + scale * sum[c];
        }
    }
}

template <bool reducing>
void filter(const Plane& source, Plane& into, const AxisTaps& ay, float scale) {
    switch (into.channels) {
        case 1:
            return separable<1, reducing>(source, into, ay, scale);
        case 3:
            return separable<3, reducing>(source, into, ay, scale);
        default:
            return separable<4, reducing>(source, into, ay, scale);
    }
}

}  // namespace

void addScaled(float* to, const float* from, float weight, std::size_t n) {
    // The compiler leaves loops of unknown length scalar: four lanes by hand, the same sums.
    using Float4 = float __attribute__((vector_size(16)));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 a, b;
        std::memcpy(&a, to + i, sizeof a);
        std::memcpy(&b, from + i, sizeof b);
        a += weight * b;
        std::memcpy(to + i, &a, sizeof a);
    }
    for (; i < n; ++i) to[i] += weight * from[i];
}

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
    filter<true>(fine, into, reduceTaps(into.y, fine.y), 1);
}

void expandAdd(const Plane& coarse, Plane& into, float scale) {
    filter<false>(coarse, into, expandTaps(into.y, coarse.y), scale);
}

}  // namespace Pyramid
