// SPDX-License-Identifier: GPL-3.0-or-later
// The weighted blend of the layers (the mean, a fold of foldLayers) and the default opacity
// stack.
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

#include "engine/bands/merge_bands.h"
#include "engine/blend/blend.h"
#include "engine/image/draw.h"
#include "engine/image/fit_view.h"
#include "engine/image/source.h"
#include "engine/platform/system_memory.h"
#include "job/tessary_error.h"

namespace Composite {

std::vector<double> defaultWeights(int count) {
    std::vector<double> weights;
    for (int k = 0; k < count; ++k)
        weights.push_back(k == 0 ? 100.0 : std::max(90.0 - 10 * k, 5.0));
    return weights;
}

namespace {

// Layers asked for before the one being folded: a photo decoded whole on one core then decodes
// beside the next two.
constexpr std::size_t madeAhead = 2;

bool isCanvasFrame(const Image& image, CanvasPixels canvas) {
    return image.format() == PixelFormat::rgbaFloat && image.space() == linearSRGB() &&
           image.width() == canvas.width && image.height() == canvas.height;
}

}  // namespace

Fold meanFold() {
    Fold fold;
    fold.start = [](float* p, int n) {
        for (int x = 0; x < n; ++x, p += 4) p[0] = p[1] = p[2] = 0, p[3] = 1;
    };
    fold.add = [](float* acc, const float* src, int n, float a, float) {
        for (int x = 0; x < n; ++x, acc += 4, src += 4) {
            const float keep = 1.0f - a * src[3];
            for (int c = 0; c < 4; ++c) acc[c] = a * src[c] + keep * acc[c];
        }
    };
    return fold;
}

Image render(Size size, const std::vector<double>& weights, const LayerSource& imageAt) {
    return render(size, weights, imageAt, {});
}

Image render(Size size, const std::vector<double>& weights, const LayerSource& imageAt,
             const PhotoLayerSource& layerAt) {
    const CanvasPixels canvas = preflight(size, weights);
    // Each layer's frame may reuse the memory of the one before.
    const PixelRecycling recycling;
    const double W = canvas.width, H = canvas.height;
    // Each visible layer's share of the weights so far.
    std::vector<int> visible;
    std::vector<float> shares;
    double sum = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        if (weights[k] == 0) continue;
        visible.push_back(int(k));
        sum += weights[k];
        shares.push_back(float(weights[k] / sum));
    }
    // The photos' layers asked for and not folded yet, in order.
    std::deque<PhotoLayer> made;
    std::size_t next = 0;
    const auto layerOf = [&](int i) {
        for (; next < visible.size() && next <= std::size_t(i) + madeAhead; ++next)
            made.push_back(layerAt ? layerAt(visible[next]) : PhotoLayer());
        FoldLayer layer;
        layer.rows = std::move(made.front().rows);
        layer.anyOrder = made.front().anyOrder;
        layer.draw = std::move(made.front().draw);
        made.pop_front();
        layer.weight = shares[std::size_t(i)];
        if (layer) return layer;
        // The layer lives only until it is folded: it is released before the next request.
        Image image = imageAt(visible[std::size_t(i)]);
        if (!image) throw TessaryError("Cannot finish the composite.");
        if (isCanvasFrame(image, canvas)) {
            layer.frame = std::move(image);
            return layer;
        }
        layer.draw = [image = std::move(image), W, H](Bitmap& accumulator, float alpha) {
            draw(image, accumulator, coverRect(image.width(), image.height(), W, H), alpha);
        };
        return layer;
    };
    Image composite;
    foldLayers(canvas, int(visible.size()), layerOf, meanFold(),
               [&](const Image& band, int) { composite = band; });
    return composite;
}

}  // namespace Composite
