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

using Float4 = float __attribute__((vector_size(16)));

Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Float4 v) {
    std::memcpy(p, &v, sizeof v);
}

// The row with its edge samples repeated so that source indices [first, last] can be read:
// sample g of the source span is at padded index g - first.
template <int channels>
void padRow(const float* row, Span source, int first, int last, std::vector<float>& padded) {
    padded.resize(std::size_t(last - first + 1) * channels);
    const auto sample = [&](int g) { return row + std::size_t(clampInto(g, source)) * channels; };
    float* to = padded.data();
    int g = first;
    for (; g <= last && g < source.begin; ++g, to += channels)
        std::memcpy(to, sample(g), 4 * channels);
    const int inside = std::max(0, std::min(last + 1, source.end) - g);
    std::memcpy(to, sample(g), 4 * std::size_t(inside) * channels);
    to += std::size_t(inside) * channels;
    for (g += inside; g <= last; ++g, to += channels) std::memcpy(to, sample(g), 4 * channels);
}

// One target row from a padded row: the horizontal taps, each added to to times scale, or
// stored when reducing. Four channels take one vector a pixel; a single channel (the weights,
// only ever reduced) four pixels a vector, its taps gathered from the even and odd samples.
// Every sample is the same sums in the same order as the scalar form.
template <int channels, bool reducing>
void horizontal(const float* padded, int first, Span target, float* to, float scale) {
    constexpr float a = 1 / 16.f, b = 4 / 16.f, c = 6 / 16.f;
    int i = target.begin;
    if constexpr (channels == 4) {
        for (; i < target.end; ++i, to += 4) {
            if (reducing) {
                const float* p = padded + std::size_t(2 * i - 2 - first) * 4;
                store4(to, (load4(p) + load4(p + 16)) * a + (load4(p + 4) + load4(p + 12)) * b +
                               load4(p + 8) * c);
            } else {
                const float* p = padded + std::size_t((i >> 1) - 1 - first) * 4;
                const Float4 sum =
                    i % 2 == 0 ? (load4(p) + load4(p + 8)) * (1 / 8.f) + load4(p + 4) * (6 / 8.f)
                               : (load4(p + 4) + load4(p + 8)) * 0.5f;
                store4(to, load4(to) + scale * sum);
            }
        }
        return;
    }
    if constexpr (channels == 1 && reducing) {
        using Index4 = int __attribute__((vector_size(16)));
        const Index4 even{0, 2, 4, 6}, odd{1, 3, 5, 7};
        for (; i + 4 <= target.end; i += 4, to += 4) {
            const float* p = padded + (2 * i - 2 - first);
            const Float4 l0 = load4(p), l2 = load4(p + 2), l4 = load4(p + 4), l6 = load4(p + 6);
            const Float4 t0 = __builtin_shuffle(l0, l4, even), t1 = __builtin_shuffle(l0, l4, odd);
            const Float4 t2 = __builtin_shuffle(l2, l6, even), t3 = __builtin_shuffle(l2, l6, odd);
            const Float4 t4 = __builtin_shuffle(l4, load4(p + 8), even);
            store4(to, (t0 + t4) * a + (t1 + t3) * b + t2 * c);
        }
    }
    for (; i < target.end; ++i, to += channels) {
        float sum[channels];
        if (reducing) {
            const float* p = padded + std::size_t(2 * i - 2 - first) * channels;
            for (int k = 0; k < channels; ++k)
                sum[k] = (p[k] + p[4 * channels + k]) * a +
                         (p[channels + k] + p[3 * channels + k]) * b + p[2 * channels + k] * c;
        } else {
            const float* p = padded + std::size_t((i >> 1) - 1 - first) * channels;
            for (int k = 0; k < channels; ++k)
                sum[k] = i % 2 == 0 ? (p[k] + p[2 * channels + k]) * (1 / 8.f) +
                                          p[channels + k] * (6 / 8.f)
                                    : (p[channels + k] + p[2 * channels + k]) * 0.5f;
        }
        for (int k = 0; k < channels; ++k) to[k] = reducing ? sum[k] : to[k] + scale * sum[k];
    }
}

// The filtered samples of the target rectangle, rows first (by the tables), then columns
// (straight from a padded row). The channel count is fixed per instance so that its loops
// unroll.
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
        padRow<channels>(row.data(), source.x, first, last, padded);
        padded.resize(padded.size() + 4);  // the vector loads past the last sample read
        horizontal<channels, reducing>(padded.data(), first, into.x,
                                       into.values.data() + std::size_t(j) * tw, scale);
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
