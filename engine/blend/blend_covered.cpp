// SPDX-License-Identifier: GPL-3.0-or-later
// Composite::renderCovered: the weighted mean of aligned layers, each pixel over the layers
// that cover it, a fold of foldLayers. The accumulator sums weight times premultiplied colour
// and weight times coverage; the finish divides, so the order of the layers does not matter.

#include <algorithm>
#include <cmath>

#include "engine/bands/merge_bands.h"
#include "engine/blend/blend.h"
#include "engine/image/fit.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

// Sums of weight times premultiplied colour and weight times coverage; the finished pixel is
// colour = sum of weighted colour / sum of weighted coverage, opaque black where nothing covers
// it.
Fold coveredMean() {
    Fold fold;
    fold.add = [](float* sums, const float* layer, int n, float weight, float) {
        for (int i = 0; i < 4 * n; ++i) sums[i] += weight * layer[i];
    };
    fold.finish = [](float* p, int n) {
        for (int x = 0; x < n; ++x, p += 4) {
            const float covered = p[3];
            if (covered > 1e-6f) {
                for (int c = 0; c < 3; ++c) p[c] /= covered;
            } else {
                p[0] = p[1] = p[2] = 0;
            }
            p[3] = 1;
        }
    };
    return fold;
}

}  // namespace

Image renderCovered(Size size, const std::vector<double>& weights, const LayerSource& imageAt) {
    return renderCovered(size, weights, imageAt, {});
}

Image renderCovered(Size size, const std::vector<double>& weights, const LayerSource& imageAt,
                    const CoveredDrawerSource& drawerAt) {
    const CanvasPixels canvas = preflight(size, weights);
    const PixelRecycling recycling;
    std::vector<int> visible;
    for (std::size_t k = 0; k < weights.size(); ++k)
        if (weights[k] != 0) visible.push_back(int(k));
    const auto layerAt = [&](int i) {
        const int k = visible[std::size_t(i)];
        FoldLayer layer;
        // Relative weights: scaling them all by one factor changes nothing once finished.
        layer.weight = float(weights[std::size_t(k)] / 100.0);
        if ((layer.draw = drawerAt ? drawerAt(k) : CoveredDrawer())) return layer;
        layer.frame = imageAt(k);
        if (!layer.frame) throw TessaryError("Cannot finish the composite.");
        const Image& frame = layer.frame;
        if (frame.format() != PixelFormat::rgbaFloat || frame.space() != linearSRGB() ||
            frame.width() != canvas.width || frame.height() != canvas.height)
            // Says "Cannot render the composite."
            layer.frame =
                fit(frame, {double(canvas.width), double(canvas.height)}, "the composite");
        return layer;
    };
    Image composite;
    foldLayers(canvas, int(visible.size()), layerAt, coveredMean(),
               [&](const Image& band, int) { composite = band; });
    return composite;
}

}  // namespace Composite
