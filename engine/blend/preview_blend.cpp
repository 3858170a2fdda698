// SPDX-License-Identifier: GPL-3.0-or-later
// Half-precision canvas frames and their fused blend.
#include "engine/blend/preview_blend.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/bands/merge_bands.h"
#include "engine/image/draw_view.h"
#include "engine/image/fit_view.h"
#include "engine/image/half_float.h"
#include "engine/image/pixel_rows.h"
#include "engine/platform/parallel.h"
#include "engine/platform/pixel_view.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

// One visible layer's row of the blend: its halves and the alpha render gives it.
struct Layer {
    const std::uint16_t* row;
    float alpha;  // weight / the sum of the weights so far, as render computes it
};

#if defined(__x86_64__) || defined(__i386__)
// blendRow's arithmetic (the first layer over black is the same sum) with every layer of a
// pair of pixels in registers: the halves are widened as they are read, and the composite is
// stored once. Multiplications and additions stay separate, as in blendRow (no fused
// multiply-add), so the results are the same to the bit.
__attribute__((target("avx,f16c"))) void blendRowF16C(const std::vector<Layer>& layers, int w,
                                                      float* acc) {
    const __m256 one = _mm256_set1_ps(1.0f);
    int x = 0;
    for (; x + 2 <= w; x += 2) {
        __m256 p = _mm256_setr_ps(0, 0, 0, 1, 0, 0, 0, 1);
        for (const Layer& layer : layers) {
            const __m256 src = _mm256_cvtph_ps(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer.row + 4 * x)));
            const __m256 a = _mm256_set1_ps(layer.alpha);
            const __m256 keep = _mm256_sub_ps(one, _mm256_mul_ps(a, _mm256_permute_ps(src, 0xff)));
            p = _mm256_add_ps(_mm256_mul_ps(a, src), _mm256_mul_ps(keep, p));
        }
        _mm256_storeu_ps(acc + 4 * x, p);
    }
    for (; x < w; ++x) {
        __m128 p = _mm_setr_ps(0, 0, 0, 1);
        for (const Layer& layer : layers) {
            const __m128 src =
                _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(layer.row + 4 * x)));
            const __m128 a = _mm_set1_ps(layer.alpha);
            const __m128 keep =
                _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(a, _mm_shuffle_ps(src, src, 0xff)));
            p = _mm_add_ps(_mm_mul_ps(a, src), _mm_mul_ps(keep, p));
        }
        _mm_storeu_ps(acc + 4 * x, p);
    }
}
#endif

// acc = a * layer + (1 - a * layer alpha) * acc over opaque black, layer by layer: render's
// arithmetic on the same values, in the same order, so only the rounding to half differs.
void blendRow(const std::vector<Layer>& layers, int w, float* acc, float* layerRow) {
#if defined(__x86_64__) || defined(__i386__)
    if (HalfFloat::hasConversionInstructions()) return blendRowF16C(layers, w, acc);
#endif
    for (std::size_t k = 0; k < layers.size(); ++k) {
        HalfFloat::widen(layers[k].row, w, layerRow);
        const float a = layers[k].alpha;
        const float* src = layerRow;
        float* p = acc;
        if (k == 0) {
            constexpr float black[4] = {0, 0, 0, 1};
            for (int x = 0; x < w; ++x, p += 4, src += 4) {
                const float keep = 1.0f - a * src[3];
                for (int c = 0; c < 4; ++c) p[c] = a * src[c] + keep * black[c];
            }
        } else {
            for (int x = 0; x < w; ++x, p += 4, src += 4) {
                const float keep = 1.0f - a * src[3];
                for (int c = 0; c < 4; ++c) p[c] = a * src[c] + keep * p[c];
            }
        }
    }
}

// The preview's mean as a merge of mergeBands that reads the half-precision frames as they
// are: each row blended by blendRow, every layer of a pixel at once. The layers' weights are
// their alphas.
BandMerge halfMeanMerge() {
    BandMerge merge;
    merge.halves = true;
    merge.worker = [] {
        return [layers = std::vector<Layer>(), scratch = std::vector<float>()](
                   const MergePiece& piece, float* out, std::size_t outStride) mutable {
            layers.resize(std::size_t(piece.count));
            scratch.resize(4 * std::size_t(piece.width));
            for (int j = 0; j < piece.rows; ++j) {
                for (int i = 0; i < piece.count; ++i) {
                    const PieceLayer& layer = piece.layers[i];
                    if (!layer.half) throw TessaryError("Cannot finish the composite.");
                    layers[std::size_t(i)] = {layer.half + std::size_t(j) * layer.stride,
                                              layer.weight};
                }
                blendRow(layers, piece.width, out + std::size_t(j) * outStride, scratch.data());
            }
        };
    };
    return merge;
}

}  // namespace

HalfFrame halfFrame(const Image& frame) {
    if (!frame || frame.format() != PixelFormat::rgbaFloat || frame.space() != linearSRGB())
        throw TessaryError("Cannot finish the composite.");
    HalfFrame packed;
    packed.m_width = frame.width();
    packed.m_height = frame.height();
    const int w = frame.width();
    std::shared_ptr<std::vector<std::uint16_t>> pixels;
    try {
        pixels = std::make_shared<std::vector<std::uint16_t>>(std::size_t(w) *
                                                              std::size_t(frame.height()) * 4);
    } catch (const std::bad_alloc&) {
        throw TessaryError("Cannot finish the composite.");
    }
    parallelFor(frame.height(), std::max(1, 16384 / std::max(w, 1)), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* in = reinterpret_cast<const float*>(frame.row(y));
            std::uint16_t* out = pixels->data() + std::size_t(y) * std::size_t(w) * 4;
            HalfFloat::narrow(in, w, out);
        }
    });
    packed.m_pixels = std::move(pixels);
    return packed;
}

HalfFrame fittedHalfFrame(const Image& image, Size canvas, const std::string& photoName) {
    const auto failure = [&] { return TessaryError("Cannot render " + photoName + "."); };
    if (!image) throw failure();
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    // A frame that fit would share is narrowed as it is.
    if (image.format() == PixelFormat::rgbaFloat && image.space() == linearSRGB() &&
        image.width() == W && image.height() == H)
        return halfFrame(image);
    const double w = image.width(), h = image.height();
    if (!(W >= 1 && H >= 1 && w >= 1 && h >= 1) || W > 1e9 || H > 1e9) throw failure();
    HalfFrame packed;
    packed.m_width = int(W);
    packed.m_height = int(H);
    std::shared_ptr<std::vector<std::uint16_t>> pixels;
    try {
        // Zero halves where fit's cleared frame would keep zeros.
        pixels = std::make_shared<std::vector<std::uint16_t>>(std::size_t(W) * std::size_t(H) * 4);
    } catch (const std::bad_alloc&) {
        throw TessaryError("Cannot finish the composite.");
    }
    // Each row is composited as fit composites it onto its cleared frame (by the same store,
    // into a cleared row), then narrowed as halfFrame narrows it.
    drawViewRows(viewOf(image), int(W), int(H), *linearSRGB(), coverRect(w, h, W, H),
                 [&](int y, int x0, int n, float* px) {
                     auto row = Bitmap::tryCreate(n, 1, PixelFormat::rgbaFloat, linearSRGB());
                     if (!row) throw failure();
                     RowStore(*row, 1.0).store(0, 0, n, px);
                     HalfFloat::narrow(
                         reinterpret_cast<const float*>(row->row(0)), n,
                         pixels->data() + (std::size_t(y) * std::size_t(W) + std::size_t(x0)) * 4);
                 });
    packed.m_pixels = std::move(pixels);
    return packed;
}

void renderInto(const std::vector<HalfFrame>& frames, const std::vector<double>& weights,
                const std::vector<Bitmap*>& outputs) {
    requireVisibleWeights(weights);
    if (frames.size() != weights.size() || outputs.empty())
        throw TessaryError("Cannot finish the composite.");
    const int w = outputs.front()->width(), h = outputs.front()->height();
    // The visible frames, each at the alpha render gives it.
    BandPlan plan;
    plan.canvas = {w, h};
    double sum = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        if (weights[k] == 0) continue;
        const HalfFrame& frame = frames[k];
        if (!frame || frame.width() != w || frame.height() != h)
            throw TessaryError("Cannot finish the composite.");
        sum += weights[k];
        BandSource layer;
        layer.half = &frame;
        layer.weight = float(weights[k] / sum);
        plan.layers.push_back(layer);
    }
    for (const Bitmap* output : outputs)
        if (output->width() != w || output->height() != h || !output->data())
            throw TessaryError("Cannot finish the composite.");
    if (w < 1 || h < 1) return;
    std::vector<RowStore> stores;
    for (Bitmap* output : outputs) stores.emplace_back(*output, 1.0);
    mergeBands(plan, halfMeanMerge(), [&](const Image& band, int firstRow) {
        storeBand(band, firstRow, outputs, stores);
    });
}

void storeBand(const Image& band, int firstRow, const std::vector<Bitmap*>& outputs,
               std::vector<RowStore>& stores) {
    // The composite's rows read as render's result is read by draw: the same conversion into
    // each bitmap's space.
    PixelView view;
    view.data = band.data();
    view.stride = band.bytesPerRow();
    view.width = band.width();
    view.height = band.height();
    view.sample = PixelView::Sample::f32;
    view.bands = 4;
    view.colorBands = 3;
    view.alpha = PixelView::Alpha::premultiplied;
    view.space = linearSRGB();
    std::vector<float> scratch(4 * std::size_t(band.width()));
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        const RowLoader loader(view, *outputs[o]->space());
        for (int j = 0; j < band.height(); ++j) {
            loader.load(j, 0, band.width(), scratch.data());
            stores[o].store(firstRow + j, 0, band.width(), scratch.data());
        }
    }
}

}  // namespace Composite
