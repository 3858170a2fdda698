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

// The four channels of a pixel, added and scaled together; a pair of neighbouring pixels.
using Pixel = float __attribute__((vector_size(16)));
using Pair = float __attribute__((vector_size(32)));

Pixel load(const float* p) {
    Pixel v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

const LanczosTable& lanczos() {
    static const LanczosTable table;
    return table;
}

const LanczosPhases& lanczosPhases() {
    static const LanczosPhases phases;
    return phases;
}

// The six horizontal weights of every phase, each repeated over a pixel's four channels, so
// that one pair of lanes weighs two neighbouring source pixels at once.
class PairedPhases {
  public:
    PairedPhases() : m_weights(std::size_t(LanczosPhases::steps + 1) * 24) {
        const LanczosPhases& phases = lanczosPhases();
        for (int k = 0; k <= LanczosPhases::steps; ++k)
            for (int i = 0; i < 24; ++i)
                m_weights[std::size_t(24 * k + i)] = phases.phase(k)[i / 4];
    }
    const float* at(int k) const { return m_weights.data() + 24 * k; }

  private:
    std::vector<float> m_weights;
};

const PairedPhases& pairedPhases() {
    static const PairedPhases phases;
    return phases;
}

// Canvas row y of the moved image (width pixels of rgbaFloat) into out. Most pixels take the
// unscaled six-by-six kernel inside the source, two taps to a vector: compiled for the wider
// vectors and fused multiply-adds of newer processors as well, and chosen when it starts.
[[gnu::target_clones("arch=x86-64-v3", "default")]] void warpRow(const Composite::Image& source,
                                                                 const SourceMap& toSource, int y,
                                                                 int width, float* out) {
    const LanczosTable& kernel = lanczos();
    const LanczosPhases& phases = lanczosPhases();
    const PairedPhases& paired = pairedPhases();
    const bool unscaled = toSource.filterScale() == 1.0;
    const int sw = source.width(), sh = source.height();
    const double w = sw, h = sh;
    // An affine placement steps evenly along the row: no matrix product per pixel.
    const bool linear = toSource.linear();
    const SourceMap::RowLine line = linear ? toSource.rowLine(y) : SourceMap::RowLine{};
    Taps tx, ty;
    const std::uint8_t* pixels = source.data();
    const std::size_t stride = source.bytesPerRow();
    for (int x = 0; x < width; ++x, out += 4) {
        double u = line.u + x * line.du, v = line.v + x * line.dv;
        if (!linear) {
            const auto position = toSource(x + 0.5, y + 0.5);
            u = position[0], v = position[1];
        }
        if (!(u >= 0 && u <= w && v >= 0 && v <= h)) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        if (unscaled) {
            int fx = 0, fy = 0;
            const int kx = LanczosPhases::phaseAt(u, fx), ky = LanczosPhases::phaseAt(v, fy);
            if (fx >= 0 && fx + 6 <= sw && fy >= 0 && fy + 6 <= sh) {
                // Six by six taps, inside the source: the common case, written out.
                const float* wx = paired.at(kx);
                const float* wy = phases.phase(ky);
                Pair w01, w23, w45, a, b, c;
                std::memcpy(&w01, wx, sizeof w01);
                std::memcpy(&w23, wx + 8, sizeof w23);
                std::memcpy(&w45, wx + 16, sizeof w45);
                Pair acc = {0, 0, 0, 0, 0, 0, 0, 0};
                for (int j = 0; j < 6; ++j) {
                    const std::uint8_t* p = pixels + stride * std::size_t(fy + j) + 16 * fx;
                    std::memcpy(&a, p, sizeof a);
                    std::memcpy(&b, p + 32, sizeof b);
                    std::memcpy(&c, p + 64, sizeof c);
                    acc += wy[j] * (w01 * a + w23 * b + w45 * c);
                }
                const Pixel sum =
                    Pixel{acc[0], acc[1], acc[2], acc[3]} + Pixel{acc[4], acc[5], acc[6], acc[7]};
                std::memcpy(out, &sum, sizeof sum);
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
                Pixel sum = {0, 0, 0, 0};
                for (int i = 0; i < tx.count; ++i) sum += tx.weights[i] * load(row + 4 * i);
                acc += ty.weights[j] * sum;
            }
        } else {  // near the border: the taps outside read the edge pixels
            for (int j = 0; j < ty.count; ++j) {
                const int sy = std::clamp(ty.first + j, 0, sh - 1);
                const float* row = reinterpret_cast<const float*>(source.row(sy));
                Pixel sum = {0, 0, 0, 0};
                for (int i = 0; i < tx.count; ++i)
                    sum += tx.weights[i] * load(row + 4 * std::clamp(tx.first + i, 0, sw - 1));
                acc += ty.weights[j] * sum;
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
