// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment::fitAligned and Alignment::addAligned: every canvas pixel is traced back through
// the placement and the cover scaling to a position on the source image and sampled there with
// a Lanczos-3 kernel, so an aligned frame is resampled exactly once, like a fitted one.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/align_sampling.h"
#include "engine/alignment.h"
#include "engine/platform/parallel.h"
#include "job/tessary_error.h"

namespace Alignment {

namespace {

// The four channels of a pixel, added and scaled together.
using Pixel = float __attribute__((vector_size(16)));

Pixel load(const float* p) {
    Pixel v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Canvas row y of the moved image (width pixels of rgbaFloat) into out.
void warpRow(const Composite::Image& source, const SourceMap& toSource, int y, int width,
             float* out) {
    static const LanczosTable kernel;
    static const LanczosPhases phases;
    const bool unscaled = toSource.filterScale() == 1.0;
    const int sw = source.width(), sh = source.height();
    const double w = sw, h = sh;
    Taps tx, ty;
    const std::uint8_t* pixels = source.data();
    const std::size_t stride = source.bytesPerRow();
    for (int x = 0; x < width; ++x, out += 4) {
        const auto [u, v] = toSource(x + 0.5, y + 0.5);
        if (!(u >= 0 && u <= w && v >= 0 && v <= h)) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        if (unscaled) {
            // Six by six taps, inside the source: the common case, written out.
            int fx = 0, fy = 0;
            const float* wx = phases.weightsAt(u, fx);
            const float* wy = phases.weightsAt(v, fy);
            if (fx >= 0 && fx + 6 <= sw && fy >= 0 && fy + 6 <= sh) {
                Pixel acc = {0, 0, 0, 0};
                for (int j = 0; j < 6; ++j) {
                    const float* p =
                        reinterpret_cast<const float*>(pixels + stride * std::size_t(fy + j)) +
                        4 * fx;
                    const Pixel line = wx[0] * load(p) + wx[1] * load(p + 4) + wx[2] * load(p + 8) +
                                       wx[3] * load(p + 12) + wx[4] * load(p + 16) +
                                       wx[5] * load(p + 20);
                    acc += wy[j] * line;
                }
                std::memcpy(out, &acc, sizeof acc);
                continue;
            }
            phases.tapsAt(u, tx);
            phases.tapsAt(v, ty);
        } else {
            tapsAt(u, toSource.filterScale(), kernel, tx);
            tapsAt(v, toSource.filterScale(), kernel, ty);
        }
        Pixel acc = {0, 0, 0, 0};
        if (tx.first >= 0 && tx.first + tx.count <= sw && ty.first >= 0 &&
            ty.first + ty.count <= sh) {
            for (int j = 0; j < ty.count; ++j) {
                const float* row =
                    reinterpret_cast<const float*>(source.row(ty.first + j)) + 4 * tx.first;
                Pixel line = {0, 0, 0, 0};
                for (int i = 0; i < tx.count; ++i) line += tx.weights[i] * load(row + 4 * i);
                acc += ty.weights[j] * line;
            }
        } else {  // near the border: the taps outside read the edge pixels
            for (int j = 0; j < ty.count; ++j) {
                const int sy = std::clamp(ty.first + j, 0, sh - 1);
                const float* row = reinterpret_cast<const float*>(source.row(sy));
                Pixel line = {0, 0, 0, 0};
                for (int i = 0; i < tx.count; ++i)
                    line += tx.weights[i] * load(row + 4 * std::clamp(tx.first + i, 0, sw - 1));
                acc += ty.weights[j] * line;
            }
        }
        std::memcpy(out, &acc, sizeof acc);
    }
}

}  // namespace

Composite::Image fitAligned(const Composite::Image& image, Composite::Size canvas,
                            const Placement& given, const std::string& photoName) {
    using namespace Composite;
    const auto failure = [&] { return TessaryError("Cannot render " + photoName + "."); };
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    if (!image || !(W >= 1 && H >= 1) || W > 1e9 || H > 1e9) throw failure();
    const Image source = converted(image, PixelFormat::rgbaFloat, linearSRGB());
    auto bitmap =
        Bitmap::tryCreateForOverwrite(int(W), int(H), PixelFormat::rgbaFloat, linearSRGB());
    if (!bitmap) throw failure();
    const SourceMap toSource(given, W, H, source.width(), source.height());
    const int width = int(W);
    parallelFor(int(H), std::max(1, 16384 / width), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            warpRow(source, toSource, y, width, reinterpret_cast<float*>(bitmap->row(y)));
    });
    return Image(std::move(*bitmap));
}

void addAligned(const Composite::Image& image, const Placement& placement, float weight,
                Composite::Bitmap& sums, const std::string& photoName) {
    using namespace Composite;
    if (!image) throw TessaryError("Cannot render " + photoName + ".");
    const Image source = converted(image, PixelFormat::rgbaFloat, linearSRGB());
    const int width = sums.width();
    const SourceMap toSource(placement, width, sums.height(), source.width(), source.height());
    parallelFor(sums.height(), std::max(1, 16384 / width), [&](int begin, int end) {
        std::vector<float> row(4 * std::size_t(width));
        for (int y = begin; y < end; ++y) {
            warpRow(source, toSource, y, width, row.data());
            float* acc = reinterpret_cast<float*>(sums.row(y));
            for (std::size_t i = 0; i < row.size(); ++i) acc[i] += weight * row[i];
        }
    });
}

}  // namespace Alignment
