// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/image/draw_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/image/lanczos.h"
#include "engine/platform/parallel.h"

namespace Composite {

namespace {

// The filter taps of one axis: destination pixels [first, first + size) of a rectangle at
// origin with extent length, sampling a source of n pixels. Taps outside the source are folded
// onto its edge pixels, and every pixel's weights sum to 1.
struct AxisTaps {
    int first = 0;
    int size = 0;
    int width = 0;  // taps per destination pixel (padded with zero weights)
    std::vector<int> start;
    std::vector<float> weights;
    int sourceBegin = 0, sourceEnd = 0;  // union of the taps

    AxisTaps(int n, double origin, double length, int d0, int d1) : first(d0), size(d1 - d0) {
        const double scale = n / length;  // source pixels per destination pixel
        const double support = 3.0 * std::max(1.0, scale);
        const double filterScale = std::max(1.0, scale);
        width = std::min(int(std::ceil(2 * support)) + 2, n);
        start.resize(std::size_t(size));
        weights.assign(std::size_t(size) * std::size_t(width), 0.0f);
        std::vector<double> w(static_cast<std::size_t>(width));
        sourceBegin = n;
        for (int d = 0; d < size; ++d) {
            const double u = (d0 + d + 0.5 - origin) * scale;
            int lo = int(std::floor(u - support));
            int hi = int(std::ceil(u + support));
            const int s = std::clamp(lo, 0, n - width);
            std::fill(w.begin(), w.end(), 0.0);
            double sum = 0;
            for (int k = lo; k <= hi; ++k) {
                const double weight = lanczos3((k + 0.5 - u) / filterScale);
                if (weight == 0) continue;
                const int index = std::clamp(std::clamp(k, 0, n - 1) - s, 0, width - 1);
                w[std::size_t(index)] += weight;
                sum += weight;
            }
            start[std::size_t(d)] = s;
            for (int t = 0; t < width; ++t)
                weights[std::size_t(d) * std::size_t(width) + std::size_t(t)] =
                    float(sum != 0 ? w[std::size_t(t)] / sum : 0);
            sourceBegin = std::min(sourceBegin, s);
            sourceEnd = std::max(sourceEnd, s + width);
        }
    }
    const float* weightsOf(int d) const { return weights.data() + std::size_t(d) * width; }
};

// Destination pixels whose centres lie in [origin, origin + length), within [0, limit).
std::pair<int, int> coveredRange(double origin, double length, int limit) {
    const double lo = std::ceil(origin - 0.5), hi = std::ceil(origin + length - 0.5);
    return {int(std::clamp(lo, 0.0, double(limit))), int(std::clamp(hi, 0.0, double(limit)))};
}

// Where the rows of a drawing go: a destination of width x height pixels in space.
struct Target {
    int width;
    int height;
    const ColorSpace& space;
    const RowSink& sink;
    const RowStore* store = nullptr;  // behind sink, when it is a RowStore's
};

void drawUnscaled(const PixelView& view, const Target& into, const Rect& rect) {
    const double ox = std::floor(rect.x + 0.5), oy = std::floor(rect.y + 0.5);
    const int x0 = int(std::clamp(ox, 0.0, double(into.width)));
    const int x1 = int(std::clamp(ox + view.width, 0.0, double(into.width)));
    const int y0 = int(std::clamp(oy, 0.0, double(into.height)));
    const int y1 = int(std::clamp(oy + view.height, 0.0, double(into.height)));
    if (x0 >= x1 || y0 >= y1) return;
    const int n = x1 - x0;
    const RowLoader loader(view, into.space);
    // Opaque pixels that the store would keep as they are are loaded in place.
    const bool inPlace = into.store && loader.loadsOpaque() && into.store->opaqueTarget(y0, x0);
    parallelFor(y1 - y0, std::max(1, 8192 / n), [&](int begin, int end) {
        std::vector<float> buffer(inPlace ? 0 : 4 * std::size_t(n));
        for (int j = begin; j < end; ++j) {
            const int y = y0 + j;
            if (inPlace) {
                loader.load(y - int(oy), x0 - int(ox), x1 - int(ox),
                            into.store->opaqueTarget(y, x0));
                continue;
            }
            loader.load(y - int(oy), x0 - int(ox), x1 - int(ox), buffer.data());
            into.sink(y, x0, n, buffer.data());
        }
    });
}

// Four floats in one register where the processor has them (a compiler vector: SSE, NEON).
using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// out[i] = the sum over k of weights[k] * rows[k][i], added in the order of k from 0, for
// i < n (a multiple of 4): four columns of floats at a time, their sums kept in registers.
void filterColumns(const std::vector<const float*>& rows, const std::vector<float>& weights,
                   std::size_t n, float* out) {
    const std::size_t taps = rows.size();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Float4 a = {0, 0, 0, 0}, b = a, c = a, d = a;
        for (std::size_t k = 0; k < taps; ++k) {
            const float* p = rows[k] + i;
            const float w = weights[k];
            a += w * load4(p);
            b += w * load4(p + 4);
            c += w * load4(p + 8);
            d += w * load4(p + 12);
        }
        std::memcpy(out + i, &a, sizeof a);
        std::memcpy(out + i + 4, &b, sizeof b);
        std::memcpy(out + i + 8, &c, sizeof c);
        std::memcpy(out + i + 12, &d, sizeof d);
    }
    for (; i < n; i += 4) {
        Float4 a = {0, 0, 0, 0};
        for (std::size_t k = 0; k < taps; ++k) a += weights[k] * load4(rows[k] + i);
        std::memcpy(out + i, &a, sizeof a);
    }
}

// One source row (pixels from tx.sourceBegin, 4 floats each) filtered into tx.size pixels:
// each pixel the sum over its taps in order. Four pixels are summed side by side, so that
// their additions overlap rather than wait for one another.
void filterRow(const AxisTaps& tx, const float* source, float* out) {
    const auto tapsOf = [&](int d) {
        return source + 4 * std::size_t(tx.start[std::size_t(d)] - tx.sourceBegin);
    };
    int d = 0;
    for (; d + 4 <= tx.size; d += 4) {
        const float *w0 = tx.weightsOf(d), *w1 = tx.weightsOf(d + 1);
        const float *w2 = tx.weightsOf(d + 2), *w3 = tx.weightsOf(d + 3);
        const float *p0 = tapsOf(d), *p1 = tapsOf(d + 1), *p2 = tapsOf(d + 2), *p3 = tapsOf(d + 3);
        Float4 a = {0, 0, 0, 0}, b = a, c = a, e = a;
        for (int t = 0; t < tx.width; ++t) {
            a += w0[t] * load4(p0 + 4 * t);
            b += w1[t] * load4(p1 + 4 * t);
            c += w2[t] * load4(p2 + 4 * t);
            e += w3[t] * load4(p3 + 4 * t);
        }
        std::memcpy(out + 4 * d, &a, sizeof a);
        std::memcpy(out + 4 * d + 4, &b, sizeof b);
        std::memcpy(out + 4 * d + 8, &c, sizeof c);
        std::memcpy(out + 4 * d + 12, &e, sizeof e);
    }
    for (; d < tx.size; ++d) {
        const float* w = tx.weightsOf(d);
        const float* p = tapsOf(d);
        Float4 a = {0, 0, 0, 0};
        for (int t = 0; t < tx.width; ++t) a += w[t] * load4(p + 4 * t);
        std::memcpy(out + 4 * d, &a, sizeof a);
    }
}

// Calls each(sy, loader, y) for every source row sy in [sy0, sy1), in order: loader loads
// source row sy as its row y.
using EachRow = std::function<void(int sy, const RowLoader& loader, int y)>;
using SourceRows = std::function<void(int sy0, int sy1, const EachRow& each)>;

// Resamples rows of the band [j0, j1) of destination rows: each needed source row is loaded
// and filtered horizontally once per band, then the band's rows are filtered vertically.
void resampleBand(const SourceRows& sourceRows, const RowSink& store, const AxisTaps& tx,
                  const AxisTaps& ty, int j0, int j1) {
    int sy0 = ty.start[std::size_t(j0)], sy1 = 0;
    for (int j = j0; j < j1; ++j) sy1 = std::max(sy1, ty.start[std::size_t(j)] + ty.width);
    const int cols = tx.size;
    const std::size_t rowFloats = 4 * std::size_t(cols);
    // Every float of these is written before it is read: they are not cleared.
    const auto source =
        std::make_unique_for_overwrite<float[]>(4 * std::size_t(tx.sourceEnd - tx.sourceBegin));
    const auto filtered =
        std::make_unique_for_overwrite<float[]>(rowFloats * std::size_t(sy1 - sy0));
    bool opaque = true;
    sourceRows(sy0, sy1, [&](int sy, const RowLoader& loader, int y) {
        loader.load(y, tx.sourceBegin, tx.sourceEnd, source.get());
        filterRow(tx, source.get(), filtered.get() + rowFloats * std::size_t(sy - sy0));
        opaque = loader.opaque();
    });
    const auto row = std::make_unique_for_overwrite<float[]>(rowFloats);
    std::vector<const float*> rows;
    std::vector<float> weights;
    for (int j = j0; j < j1; ++j) {
        const float* w = ty.weightsOf(j);
        const int s = ty.start[std::size_t(j)];
        rows.clear();
        weights.clear();
        for (int t = 0; t < ty.width; ++t) {
            if (w[t] == 0) continue;
            rows.push_back(filtered.get() + rowFloats * std::size_t(s + t - sy0));
            weights.push_back(w[t]);
        }
        filterColumns(rows, weights, rowFloats, row.get());
        // Weights sum to 1 only up to rounding; an opaque source stays exactly opaque.
        if (opaque)
            for (std::size_t i = 3; i < rowFloats; i += 4) row[i] = 1.0f;
        store(ty.first + j, tx.first, cols, row.get());
    }
}

// Resamples a source of width x height pixels whose rows sourceRows loads.
void drawScaled(int width, int height, const SourceRows& sourceRows, const Target& into,
                const Rect& rect) {
    const auto [x0, x1] = coveredRange(rect.x, rect.width, into.width);
    const auto [y0, y1] = coveredRange(rect.y, rect.height, into.height);
    if (x0 >= x1 || y0 >= y1) return;
    const AxisTaps tx(width, rect.x, rect.width, x0, x1);
    const AxisTaps ty(height, rect.y, rect.height, y0, y1);
    // Bands only share work, never results: every destination row is computed the same way
    // whatever band it falls in. Each band filters the source rows under it horizontally, and
    // those under its edges again for its neighbours: bands of at least 16 rows keep that
    // repeated part small, while about two bands a thread still balance the cores.
    const int rows = y1 - y0;
    const int band = std::clamp(rows / (2 * workerLimit()), 16, 64);
    const int bands = (rows + band - 1) / band;
    parallelFor(bands, 1, [&](int begin, int end) {
        for (int b = begin; b < end; ++b)
            resampleBand(sourceRows, into.sink, tx, ty, b * band, std::min(rows, (b + 1) * band));
    });
}

void drawScaled(const PixelView& view, const Target& into, const Rect& rect) {
    const RowLoader loader(view, into.space);
    drawScaled(
        view.width, view.height,
        [&](int sy0, int sy1, const EachRow& each) {
            for (int sy = sy0; sy < sy1; ++sy) each(sy, loader, sy);
        },
        into, rect);
}

bool drawable(int width, int height, const Bitmap& into, const Rect& rect) {
    return width > 0 && height > 0 && into.data() && into.width() > 0 && into.height() > 0 &&
           std::isfinite(rect.x) && std::isfinite(rect.y) && rect.width > 0 && rect.height > 0 &&
           std::isfinite(rect.width) && std::isfinite(rect.height);
}

void drawInto(const PixelView& view, const Target& into, const Rect& rect) {
    if (view.width <= 0 || view.height <= 0 || into.width <= 0 || into.height <= 0) return;
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !(rect.width > 0) ||
        !(rect.height > 0) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
        return;
    if (rect.width == view.width && rect.height == view.height)
        drawUnscaled(view, into, rect);
    else
        drawScaled(view, into, rect);
}

}  // namespace

void drawView(const PixelView& view, Bitmap& into, const Rect& rect, double alpha) {
    if (!(alpha > 0) || !into.data()) return;
    const RowStore store(into, std::min(alpha, 1.0));
    const RowSink sink = [&store](int y, int x0, int n, float* px) { store.store(y, x0, n, px); };
    drawInto(view, Target{into.width(), into.height(), *into.space(), sink, &store}, rect);
}

void drawViewRows(const PixelView& view, int width, int height, const ColorSpace& space,
                  const Rect& rect, const RowSink& sink) {
    drawInto(view, Target{width, height, space, sink}, rect);
}

void drawViewInBands(int width, int height, const ViewRows& rows, Bitmap& into, const Rect& rect,
                     double alpha) {
    if (!(alpha > 0) || !drawable(width, height, into, rect)) return;
    const RowStore store(into, std::min(alpha, 1.0));
    const RowSink sink = [&store](int y, int x0, int n, float* px) { store.store(y, x0, n, px); };
    const Target target{into.width(), into.height(), *into.space(), sink, &store};
    drawScaled(
        width, height,
        [&](int sy0, int sy1, const EachRow& each) {
            rows(sy0, sy1, [&](const PixelView& strip, int firstRow) {
                const RowLoader loader(strip, *into.space());
                for (int y = 0; y < strip.height; ++y) each(firstRow + y, loader, y);
            });
        },
        target, rect);
}

}  // namespace Composite
