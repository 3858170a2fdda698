// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Gaussian and Laplacian pyramids over regions of an image: the 5-tap binomial filter
// (1 4 6 4 1) / 16, edges repeated. A plane holds a rectangle of one level in that level's own
// coordinates; a region computed from a larger one is exact wherever the filters' reach stays
// inside the larger one or ends at the image's edge, so bands and tiles of an image give the
// pixels of the whole.

#include <vector>

namespace Pyramid {

// A half-open interval of indices along one axis of one level.
struct Span {
    int begin = 0, end = 0;
    int size() const { return end - begin; }
};

// The indices one level finer or coarser needs, clipped to [0, extent).
Span reduceNeeds(Span coarse, int fineExtent);  // of the finer level, for reduce
Span expandNeeds(Span fine, int coarseExtent);  // of the coarser level, for expand
Span hull(Span a, Span b);
int coarser(int extent);  // the extent of the next level: half, rounded up

// A rectangle of one level: channels floats per pixel, rows packed.
struct Plane {
    Span x, y;
    int channels = 1;
    std::vector<float> values;

    Plane() = default;
    Plane(Span x, Span y, int channels);
    float* at(int gx, int gy) {
        return values.data() +
               (std::size_t(gy - y.begin) * std::size_t(x.size()) + std::size_t(gx - x.begin)) *
                   std::size_t(channels);
    }
    const float* at(int gx, int gy) const { return const_cast<Plane&>(*this).at(gx, gy); }
};

// to[i] += weight * from[i] for n floats, four at a time (the filters' rows and columns).
void addScaled(float* to, const float* from, float weight, std::size_t n);

// The next coarser level of fine over into's rectangle (fine must hold what reduceNeeds asks).
void reduce(const Plane& fine, Plane& into);

// The finer level of coarse expanded over into's rectangle, added to into times scale (+1 for
// a collapse, -1 for a Laplacian level).
void expandAdd(const Plane& coarse, Plane& into, float scale);

}  // namespace Pyramid
