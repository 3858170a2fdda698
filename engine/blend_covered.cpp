// SPDX-License-Identifier: GPL-3.0-or-later
// Composite::renderCovered: the weighted mean of aligned layers, each pixel over the layers
// that cover it. The accumulator sums weight times premultiplied colour and weight times
// coverage; one last pass divides, so the order of the layers does not matter.

#include <algorithm>
#include <cmath>

#include "engine/alignment.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

void addLayer(Bitmap& sums, const Image& layer, float weight) {
    const int w = sums.width();
    parallelFor(sums.height(), std::max(1, 32768 / w), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* acc = reinterpret_cast<float*>(sums.row(y));
            const float* src = reinterpret_cast<const float*>(layer.row(y));
            for (int i = 0; i < 4 * w; ++i) acc[i] += weight * src[i];
        }
    });
}

// Colour = sum of weighted colour / sum of weighted coverage; opaque black where nothing
// covers the pixel.
void normalise(Bitmap& sums) {
    const int w = sums.width();
    parallelFor(sums.height(), std::max(1, 32768 / w), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* p = reinterpret_cast<float*>(sums.row(y));
            for (int x = 0; x < w; ++x, p += 4) {
                const float covered = p[3];
                if (covered > 1e-6f) {
                    for (int c = 0; c < 3; ++c) p[c] /= covered;
                } else {
                    p[0] = p[1] = p[2] = 0;
                }
                p[3] = 1;
            }
        }
    });
}

}  // namespace

Image renderCovered(Size size, const std::vector<double>& weights, const LayerSource& imageAt) {
    return renderCovered(size, weights, imageAt, {});
}

Image renderCovered(Size size, const std::vector<double>& weights, const LayerSource& imageAt,
                    const CoveredDrawerSource& drawerAt) {
    const CanvasPixels canvas = preflight(size, weights);
    const PixelRecycling recycling;
    const double W = canvas.width, H = canvas.height;
    std::optional<Bitmap> sums = compositeBitmap(canvas.width, canvas.height);
    for (std::size_t k = 0; k < weights.size(); ++k) {
        if (weights[k] == 0) continue;
        // Relative weights: scaling them all by one factor changes nothing after normalise.
        if (const CoveredDrawer drawer = drawerAt ? drawerAt(int(k)) : CoveredDrawer()) {
            drawer(*sums, float(weights[k] / 100.0));
            continue;
        }
        Image layer = imageAt(int(k));
        if (!layer) throw TessaryError("Cannot finish the composite.");
        if (layer.format() != PixelFormat::rgbaFloat || layer.space() != linearSRGB() ||
            layer.width() != int(W) || layer.height() != int(H))
            layer = fit(layer, {W, H}, "the composite");  // says "Cannot render the composite."
        addLayer(*sums, layer, float(weights[k] / 100.0));
    }
    normalise(*sums);
    return Image(std::move(*sums));
}

}  // namespace Composite
