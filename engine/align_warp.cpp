// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment::fitAligned: every canvas pixel is traced back through the placement and the cover
// scaling to a position on the source image and sampled there with a Lanczos-3 kernel, so an
// aligned frame is resampled exactly once, like a fitted one.

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/align_sampling.h"
#include "engine/alignment.h"
#include "engine/platform/parallel.h"
#include "job/tessary_error.h"

namespace Alignment {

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
    const double w = source.width(), h = source.height();
    const double filterScale = toSource.filterScale();
    static const LanczosTable kernel;
    const int width = int(W), sw = source.width(), sh = source.height();
    parallelFor(int(H), std::max(1, 16384 / width), [&](int begin, int end) {
        Taps tx, ty;
        for (int y = begin; y < end; ++y) {
            float* out = reinterpret_cast<float*>(bitmap->row(y));
            for (int x = 0; x < width; ++x, out += 4) {
                const auto [u, v] = toSource(x + 0.5, y + 0.5);
                if (!(u >= 0 && u <= w && v >= 0 && v <= h)) {
                    out[0] = out[1] = out[2] = out[3] = 0;
                    continue;
                }
                tapsAt(u, filterScale, kernel, tx);
                tapsAt(v, filterScale, kernel, ty);
                float acc[4] = {0, 0, 0, 0};
                for (int j = 0; j < ty.count; ++j) {
                    const int sy = std::clamp(ty.first + j, 0, sh - 1);
                    const float* row = reinterpret_cast<const float*>(source.row(sy));
                    float line[4] = {0, 0, 0, 0};
                    for (int i = 0; i < tx.count; ++i) {
                        const float* p = row + 4 * std::clamp(tx.first + i, 0, sw - 1);
                        for (int c = 0; c < 4; ++c) line[c] += tx.weights[i] * p[c];
                    }
                    for (int c = 0; c < 4; ++c) acc[c] += ty.weights[j] * line[c];
                }
                for (int c = 0; c < 4; ++c) out[c] = acc[c];
            }
        }
    });
    return Image(std::move(*bitmap));
}

}  // namespace Alignment
