// SPDX-License-Identifier: GPL-3.0-or-later
// The weighted blend of the layers and the default opacity stack.
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

#include "engine/bands/merge_bands.h"
#include "engine/blend/blend.h"
#include "engine/image/draw.h"
#include "engine/image/draw_view.h"
#include "engine/image/fit_view.h"
#include "engine/image/source.h"
#include "engine/platform/parallel.h"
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

void fillRows(Bitmap& accumulator, int begin, int end) {
    const int w = accumulator.width();
    for (int y = begin; y < end; ++y) {
        float* p = reinterpret_cast<float*>(accumulator.row(y));
        for (int x = 0; x < w; ++x, p += 4) p[0] = p[1] = p[2] = 0, p[3] = 1;
    }
}

void fillOpaqueBlack(Bitmap& accumulator) {
    parallelFor(accumulator.height(), std::max(1, 65536 / accumulator.width()),
                [&](int begin, int end) { fillRows(accumulator, begin, end); });
}

// A layer drawn a band at a time, at its opacity in the blend.
struct BandLayer {
    std::function<void(Bitmap& accumulator, double alpha, int y0, int y1)> drawRows;
    double alpha;
};

// Rows of the accumulator that every layer of a run is drawn into before the next band: small
// enough to stay in a core's cache.
constexpr int bandRows = 32;
// Layers drawn together band by band, at most: bounds the files open at once and the time
// between two requests for a layer (where a stop is noticed).
constexpr std::size_t runLimit = 8;
// Layers whose drawers are asked for (and decodings started) before the one being drawn: a
// photo that decodes on one core then decodes beside the next two.
constexpr std::size_t decodedAhead = 2;

// Draws the layers, in their order, band by band on all cores; fill: each band is made opaque
// black first. Every pixel sees the same operations in the same order as when the layers are
// drawn one after the other.
void drawBands(Bitmap& accumulator, const std::vector<BandLayer>& layers, bool fill) {
    const int height = accumulator.height();
    parallelFor((height + bandRows - 1) / bandRows, 1, [&](int begin, int end) {
        const ScopedWorkerLimit oneThread(1);  // the bands are the parallel work
        for (int band = begin; band < end; ++band) {
            const int y0 = band * bandRows, y1 = std::min(height, y0 + bandRows);
            if (fill) fillRows(accumulator, y0, y1);
            for (const BandLayer& layer : layers) layer.drawRows(accumulator, layer.alpha, y0, y1);
        }
    });
}

// acc = a * layer + (1 - a * layer alpha) * acc, for a layer that already is a canvas-sized
// frame in the working space: no conversion, no resampling. overBlack: acc is taken to hold
// opaque black without being read (the first layer, which the fill would only precede).
template <bool overBlack>
void accumulateRows(Bitmap& accumulator, const Image& layer, float a) {
    constexpr float black[4] = {0, 0, 0, 1};
    const int w = accumulator.width();
    parallelFor(accumulator.height(), std::max(1, 32768 / w), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* acc = reinterpret_cast<float*>(accumulator.row(y));
            const float* src = reinterpret_cast<const float*>(layer.row(y));
            for (int x = 0; x < w; ++x, acc += 4, src += 4) {
                const float keep = 1.0f - a * src[3];
                for (int c = 0; c < 4; ++c)
                    acc[c] = a * src[c] + keep * (overBlack ? black[c] : acc[c]);
            }
        }
    });
}

void accumulate(Bitmap& accumulator, const Image& layer, float a, bool overBlack) {
    if (overBlack)
        accumulateRows<true>(accumulator, layer, a);
    else
        accumulateRows<false>(accumulator, layer, a);
}

bool isCanvasFrame(const Image& image, const Bitmap& accumulator) {
    return image.format() == PixelFormat::rgbaFloat && image.space() == linearSRGB() &&
           image.width() == accumulator.width() && image.height() == accumulator.height();
}

}  // namespace

Image render(Size size, const std::vector<double>& weights, const LayerSource& imageAt) {
    return renderWithDrawers(size, weights, imageAt, {});
}

Image renderWithDrawers(Size size, const std::vector<double>& weights, const LayerSource& imageAt,
                        const LayerDrawerSource& drawerAt) {
    const CanvasPixels canvas = preflight(size, weights);
    // Each layer's frame may reuse the memory of the one before.
    const PixelRecycling recycling;
    const double W = canvas.width, H = canvas.height;
    std::optional<Bitmap> accumulator = compositeBitmap(canvas.width, canvas.height);

    // The canvas starts opaque black; a first layer that is a canvas frame is blended over
    // black without the black being written first (one pass over the accumulator fewer).
    bool filled = false;
    double sum = 0;  // S: the weights drawn so far
    // Consecutive layers that can be drawn a band at a time, not drawn yet.
    std::vector<BandLayer> run;
    const auto drawRun = [&] {
        if (run.empty()) return;
        drawBands(*accumulator, run, !filled);
        filled = true;
        run.clear();
    };
    // The drawers asked for and not drawn yet, in order, and the next layer to ask for.
    std::deque<std::pair<std::size_t, LayerDrawer>> asked;
    std::size_t next = 0;
    const auto askAhead = [&] {
        for (; next < weights.size() && asked.size() <= decodedAhead; ++next) {
            if (weights[next] == 0) continue;
            LayerDrawer drawer = drawerAt ? drawerAt(int(next)) : LayerDrawer{};
            if (drawer.decodeAhead) drawer.decodeAhead();
            asked.emplace_back(next, std::move(drawer));
        }
    };
    for (askAhead(); !asked.empty(); askAhead()) {
        const std::size_t k = asked.front().first;
        const LayerDrawer drawer = std::move(asked.front().second);
        asked.pop_front();
        if (drawer) {
            sum += weights[k];
            const double alpha = weights[k] / sum;
            if (drawer.drawRows) {
                run.push_back({drawer.drawRows, alpha});
                if (run.size() == runLimit) drawRun();
                continue;
            }
            drawRun();
            if (!filled) fillOpaqueBlack(*accumulator);
            drawer.draw(*accumulator, alpha);
            filled = true;
            continue;
        }
        drawRun();
        // The layer lives only in this iteration: it is released before the next request.
        const Image layer = imageAt(int(k));
        if (!layer) throw TessaryError("Cannot finish the composite.");
        sum += weights[k];
        const double alpha = weights[k] / sum;
        if (isCanvasFrame(layer, *accumulator)) {
            accumulate(*accumulator, layer, float(alpha), !filled);
        } else {
            if (!filled) fillOpaqueBlack(*accumulator);
            draw(layer, *accumulator, coverRect(layer.width(), layer.height(), W, H), alpha);
        }
        filled = true;
    }
    drawRun();
    return Image(std::move(*accumulator));
}

}  // namespace Composite
