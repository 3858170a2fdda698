// SPDX-License-Identifier: GPL-3.0-or-later
// The HDR merge of one pixel from the values of all layers there.
#include "engine/stack/hdr_merge.h"
#include "engine/image/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "job/tessary_error.h"

namespace Composite::HdrMerge {

namespace {

// Whether every channel of a pixel holds a number: a float file may store NaN or infinities,
// which say nothing of the scene.
bool finite(const float* rgb) {
    return std::isfinite(rgb[0]) && std::isfinite(rgb[1]) && std::isfinite(rgb[2]);
}

// How far a recorded value is from clipping: 1 below clipStart, 0 from clipEnd.
float unclipped(float value) {
    if (value <= clipStart) return 1.0f;
    if (value >= clipEnd) return 0.0f;
    const float t = (clipEnd - value) / (clipEnd - clipStart);
    return t * t * (3 - 2 * t);  // smooth, so that no edge shows where a frame drops out
}

// The variance of a recorded value, before normalisation.
float variance(float value) {
    return readNoise * readNoise + shotNoise * std::max(value, 0.0f);
}

}  // namespace

void mergePixel(std::span<const StackRow> rows, const int* layers, int n, int x, float kappa,
                float* out) {
    const auto rgbOf = [&](int i) {
        return rows[std::size_t(layers[i])].pixels + 4 * std::size_t(x);
    };
    // A pixel that is not finite is no reference and no fallback.
    int reference = -1;
    int shortest = -1;  // the largest gain: the least light
    for (int i = 0; i < n; ++i) {
        const StackRow& row = rows[std::size_t(layers[i])];
        if (!finite(rgbOf(i))) continue;
        if (row.reference) reference = i;
        if (shortest < 0 || row.gain > rows[std::size_t(layers[shortest])].gain) shortest = i;
    }
    const float* referenceRGB = reference >= 0 ? rgbOf(reference) : nullptr;
    const float referenceGain = reference >= 0 ? rows[std::size_t(layers[reference])].gain : 1;
    float referenceValue[3] = {}, referenceVariance[3] = {};
    bool referenceUnclipped[3] = {};
    if (referenceRGB)
        for (int c = 0; c < 3; ++c) {
            referenceValue[c] = referenceRGB[c] * referenceGain;
            referenceVariance[c] = referenceGain * referenceGain * variance(referenceRGB[c]);
            referenceUnclipped[c] = unclipped(referenceRGB[c]) > 0;
        }
    const float kappa2 = kappa * kappa;
    double sum[3] = {}, total[3] = {};
    for (int i = 0; i < n; ++i) {
        const StackRow& row = rows[std::size_t(layers[i])];
        const float* rgb = rgbOf(i);
        if (!finite(rgb)) continue;
        const float gain2 = row.gain * row.gain;
        for (int c = 0; c < 3; ++c) {
            const float keep = unclipped(rgb[c]);
            if (keep == 0) continue;
            const float value = rgb[c] * row.gain;
            const float v = gain2 * variance(rgb[c]);
            if (referenceRGB && i != reference) {
                const float r = referenceValue[c];
                if (referenceUnclipped[c]) {
                    // |value - r| > kappa sqrt(v + reference variance) + tolerance |r|, squared.
                    const float beyond = std::fabs(value - r) - ghostTolerance * std::fabs(r);
                    if (beyond > 0 && beyond * beyond > kappa2 * (v + referenceVariance[c]))
                        continue;
                } else if (value < clipStart * referenceGain * (1 - ghostTolerance)) {
                    // The reference clipped here: the scene is at least that bright.
                    continue;
                }
            }
            const float w = row.weight * keep / v;
            sum[c] += double(w * value);
            total[c] += double(w);
        }
    }
    for (int c = 0; c < 3; ++c)
        out[c] = total[c] > 0   ? float(sum[c] / total[c])
                 : shortest < 0 ? 0.0f
                                : rgbOf(shortest)[c] * rows[std::size_t(layers[shortest])].gain;
}

void toneMapForScreen(float* pixels, int width) {
    constexpr float room = 1 - shoulder;
    for (int x = 0; x < width; ++x, pixels += 4) {
        const float top = std::max({pixels[0], pixels[1], pixels[2]});
        if (!(top > shoulder)) continue;
        // Slope 1 at the shoulder, white approached slowly: 16 times white still shows below it.
        const float over = top - shoulder;
        const float mapped = shoulder + room * over / (over + room);
        const float scale = mapped / top;
        for (int c = 0; c < 3; ++c) pixels[c] *= scale;
    }
}

Image toneMappedForScreen(const Image& image) {
    const Image linear = converted(image, PixelFormat::rgbaFloat, linearSRGB());
    std::optional<Bitmap> mapped =
        Bitmap::tryCreate(linear.width(), linear.height(), PixelFormat::rgbaFloat, linearSRGB());
    if (!mapped) throw TessaryError("Cannot allocate the output image.");
    const std::size_t rowBytes = std::size_t(linear.width()) * 4 * sizeof(float);
    for (int y = 0; y < linear.height(); ++y) {
        std::memcpy(mapped->row(y), linear.row(y), rowBytes);
        toneMapForScreen(reinterpret_cast<float*>(mapped->row(y)), linear.width());
    }
    return Image(std::move(*mapped));
}

void combineRow(std::span<const StackRow> rows, int width, float kappa, float* out,
                std::vector<int>& covering) {
    covering.resize(rows.size());
    for (int x = 0; x < width; ++x) {
        int n = 0;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].coverage || rows[i].coverage[x] != 0) covering[std::size_t(n++)] = int(i);
        float* pixel = out + 4 * std::size_t(x);
        if (n > 0)
            mergePixel(rows, covering.data(), n, x, kappa, pixel);
        else
            pixel[0] = pixel[1] = pixel[2] = 0.0f;
        pixel[3] = 1.0f;
    }
}

}  // namespace Composite::HdrMerge
