// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment::fitAligned: every canvas pixel is traced back through the placement and the cover
// scaling to a position on the source image and sampled there with a Lanczos-3 kernel, so an
// aligned frame is resampled exactly once, like a fitted one.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/alignment.h"
#include "engine/platform/parallel.h"
#include "job/tessary_error.h"

namespace Alignment {

namespace {

// Lanczos-3 sampled finely enough that linear interpolation between samples is exact to a few
// parts in a million.
class LanczosTable {
  public:
    static constexpr int perUnit = 1024;
    LanczosTable() : m_values(3 * perUnit + 2) {
        for (std::size_t i = 0; i < m_values.size(); ++i) m_values[i] = exact(double(i) / perUnit);
    }
    float operator()(double x) const {
        x = std::fabs(x) * perUnit;
        if (x >= 3.0 * perUnit) return 0.0f;
        const int i = int(x);
        const float t = float(x - i);
        return m_values[std::size_t(i)] * (1 - t) + m_values[std::size_t(i) + 1] * t;
    }

  private:
    static float exact(double x) {
        if (x < 1e-12) return 1.0f;
        if (x >= 3.0) return 0.0f;
        const double px = std::numbers::pi * x;
        return float(3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px));
    }
    std::vector<float> m_values;
};

// The taps of one axis around a source position: the first source index and normalised
// weights; indices outside the source are clamped onto its edge pixels by the caller.
struct Taps {
    int first = 0;
    int count = 0;
    float weights[32];
};

void tapsAt(double position, double filterScale, const LanczosTable& kernel, Taps& taps) {
    const double centre = position - 0.5;  // in pixel-centre coordinates
    const double support = 3.0 * filterScale;
    const int lo = int(std::ceil(centre - support)), hi = int(std::floor(centre + support));
    taps.first = lo;
    taps.count = std::min(hi - lo + 1, 32);
    float sum = 0;
    for (int t = 0; t < taps.count; ++t) {
        taps.weights[t] = kernel((lo + t - centre) / filterScale);
        sum += taps.weights[t];
    }
    const float norm = sum != 0 ? 1.0f / sum : 0.0f;
    for (int t = 0; t < taps.count; ++t) taps.weights[t] *= norm;
}

// How many source pixels one canvas pixel spans around the canvas centre: the kernel widens by
// this when the photo is reduced, as the fit's resampling does.
double sourcePixelsPerCanvasPixel(const Placement& placement, double scale, double W, double H) {
    const auto c = placement.apply(W / 2, H / 2);
    const auto dx = placement.apply(W / 2 + 1, H / 2);
    const auto dy = placement.apply(W / 2, H / 2 + 1);
    const double jx = std::hypot(dx[0] - c[0], dx[1] - c[1]);
    const double jy = std::hypot(dy[0] - c[0], dy[1] - c[1]);
    return std::sqrt(jx * jy) / scale;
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
    const Placement placement = given.scaledTo({W, H});
    // The cover scaling of fit: source position = (fitted position - origin) / scale.
    const double w = source.width(), h = source.height();
    const double scale = std::max(W / w, H / h);
    double ox = (W - w * scale) * 0.5, oy = (H - h * scale) * 0.5;
    if (scale == 1.0) ox = std::floor(ox + 0.5), oy = std::floor(oy + 0.5);
    const double filterScale =
        std::clamp(sourcePixelsPerCanvasPixel(placement, scale, W, H), 1.0, 5.0);
    static const LanczosTable kernel;
    const int width = int(W), sw = source.width(), sh = source.height();
    parallelFor(int(H), std::max(1, 16384 / width), [&](int begin, int end) {
        Taps tx, ty;
        for (int y = begin; y < end; ++y) {
            float* out = reinterpret_cast<float*>(bitmap->row(y));
            for (int x = 0; x < width; ++x, out += 4) {
                const auto q = placement.apply(x + 0.5, y + 0.5);
                const double u = (q[0] - ox) / scale, v = (q[1] - oy) / scale;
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
