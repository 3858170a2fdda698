// SPDX-License-Identifier: GPL-3.0-or-later
// The stacking modes: the per-channel statistics, the combination of layer rows, and the
// in-memory stack of canvas frames.
#include "engine/stack/stack.h"
#include "engine/bands/merge_bands.h"
#include "engine/blend/blend.h"
#include "engine/image/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "engine/merge/merge.h"
#include "engine/platform/parallel.h"
#include "engine/platform/vector_paths.h"
#include "engine/stack/hdr_merge.h"
#include "engine/stack/stack_lanes.h"
#include "job/tessary_error.h"

namespace Composite {

namespace StackMath {

namespace {

// Sorts the pairs by value, ascending; insertion sort, as stacks are a few dozen deep at most
// and mostly a handful.
void sortPairs(float* values, float* weights, int n) {
    for (int i = 1; i < n; ++i) {
        const float v = values[i], w = weights[i];
        int j = i - 1;
        for (; j >= 0 && values[j] > v; --j) {
            values[j + 1] = values[j];
            weights[j + 1] = weights[j];
        }
        values[j + 1] = v;
        weights[j + 1] = w;
    }
}

// The weighted median of sorted pairs, over those with keep[i] (all when keep is null).
float sortedMedian(const float* values, const float* weights, const float* keep, int n) {
    double total = 0;
    for (int i = 0; i < n; ++i)
        if (!keep || keep[i] != 0) total += weights[i];
    const double half = total * 0.5;
    // Weights are percentages: sums of a few dozen of them are exact, the tolerance only
    // absorbs fractional opacities.
    const double tolerance = total * 1e-6;
    double cumulative = 0;
    for (int i = 0; i < n; ++i) {
        if (keep && keep[i] == 0) continue;
        cumulative += weights[i];
        if (cumulative < half - tolerance) continue;
        if (cumulative > half + tolerance) return values[i];
        // Exactly half the weight lies at or below this value: the middle of it and the next.
        for (int j = i + 1; j < n; ++j)
            if (!keep || keep[j] != 0) return 0.5f * (values[i] + values[j]);
        return values[i];
    }
    return n > 0 ? values[n - 1] : 0.0f;
}

}  // namespace

float weightedMedian(float* values, float* weights, int n) {
    sortPairs(values, weights, n);
    return sortedMedian(values, weights, nullptr, n);
}

float spreadScale(const float* weights, int n) {
    constexpr double madToSigma = 1.4826;  // the MAD of a normal distribution is 0.6745 sigma
    // The factors of 2 to 9 values; beyond, n / (n - 0.8) follows them closely.
    constexpr double few[] = {1.196, 1.196, 1.196, 1.495, 1.363, 1.206, 1.200, 1.140, 1.129, 1.107};
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) sum += weights[i], squares += double(weights[i]) * weights[i];
    const double count = sum * sum / squares;
    double factor = count / (count - 0.8);
    if (count < 10) {
        const int below = int(count);
        const double t = count - below;
        factor = few[below] * (1 - t) + (below + 1 < 10 ? few[below + 1] : 10 / 9.2) * t;
    }
    return float(madToSigma * factor);
}

float clippedMean(float* values, float* weights, int n, float kappa, float* work) {
    constexpr int rounds = 5;
    // The rounds run in layer order over values and weights; the medians sort copies.
    float* sorted = work;
    float* sortedWeights = work + n;
    float* keep = work + 2 * n;  // 1 for values kept, 0 for rejected ones
    float* next = work + 3 * n;  // the next round's keep
    const auto median = [&] {
        std::copy(weights, weights + n, sortedWeights);
        sortPairs(sorted, sortedWeights, n);
        return sortedMedian(sorted, sortedWeights, nullptr, n);
    };
    std::copy(values, values + n, sorted);
    float centre = median();
    // The spread is measured once, robustly, over all values: measured again over the kept
    // values it would shrink with every round (they are the central ones) and reject inliers.
    for (int i = 0; i < n; ++i) sorted[i] = std::fabs(values[i] - centre);
    const float limit = kappa * spreadScale(weights, n) * median();
    double total = 0;
    for (int i = 0; i < n; ++i) total += weights[i];
    const auto keptMean = [&] {
        float sum = 0, weight = 0;
        for (int i = 0; i < n; ++i)
            if (keep[i] != 0) sum += weights[i] * values[i], weight += weights[i];
        return sum / weight;
    };
    for (int round = 0; round < rounds; ++round) {
        double kept = 0;
        for (int i = 0; i < n; ++i) {
            next[i] = std::fabs(values[i] - centre) <= limit ? 1.0f : 0.0f;
            kept += next[i] * weights[i];
        }
        // At least half of the weight stays: the nearest rejected values come back first.
        while (kept < total * 0.5) {
            int nearest = -1;
            for (int i = 0; i < n; ++i)
                if (next[i] == 0 && (nearest < 0 || std::fabs(values[i] - centre) <
                                                        std::fabs(values[nearest] - centre)))
                    nearest = i;
            next[nearest] = 1;
            kept += weights[nearest];
        }
        const bool changed = round == 0 || !std::equal(keep, keep + n, next);
        std::copy(next, next + n, keep);
        if (!changed) break;
        // Once the outliers are out, the mean of the rest is the better centre.
        centre = keptMean();
    }
    return keptMean();
}

}  // namespace StackMath

namespace {

// One channel of one pixel from the gathered values.
float combineChannel(const StackSettings& settings, StackScratch& s, int n) {
    float* v = s.values.data();
    float* w = s.weights.data();
    switch (settings.mode) {
        case StackMode::mean: {  // only for exposures brought to one another
            double sum = 0, weight = 0;
            for (int i = 0; i < n; ++i) sum += double(w[i]) * v[i], weight += w[i];
            return float(sum / weight);
        }
        case StackMode::median:
            return StackMath::weightedMedian(v, w, n);
        case StackMode::clipped:
            return StackMath::clippedMean(v, w, n, float(settings.kappa), s.work.data());
        case StackMode::lighten:
            return *std::max_element(v, v + n);
        case StackMode::darken:
            return *std::min_element(v, v + n);
        case StackMode::focus:
        case StackMode::fuse:
            break;  // renderMerge's: a pixel alone does not decide them
        case StackMode::hdr:
            break;  // per pixel, in HdrMerge
    }
    return 0;
}

}  // namespace

void combineRow(const StackSettings& settings, std::span<const StackRow> rows, int width,
                float* out, StackScratch& scratch) {
    if (settings.mode == StackMode::hdr)
        return HdrMerge::combineRow(rows, width, float(settings.kappa), out, scratch.covering);
    // The mean takes the blend's own arithmetic, but for exposures brought to one another.
    if (settings.mode == StackMode::mean && !settings.scalesExposure())
        throw TessaryError("Cannot finish the composite.");
    const std::size_t count = rows.size();
    if (scratch.values.size() < count) {
        scratch.values.resize(count);
        scratch.weights.resize(count);
        scratch.work.resize(4 * count);
    }
    // The lanes take the values as they are.
    const bool scaled = settings.scalesExposure();
    const bool lanes = !scaled && StackLanes::prepare(settings, rows, scratch);
    const auto coveredByAll = [&](int x, int n) {
        for (const StackRow& row : rows)
            if (row.coverage &&
                std::find(row.coverage + x, row.coverage + x + n, 0) != row.coverage + x + n)
                return false;
        return true;
    };
    for (int x0 = 0; x0 < width; x0 += StackLanes::pixels) {
        const int pixels = std::min(StackLanes::pixels, width - x0);
        if (lanes && coveredByAll(x0, pixels)) {
            StackLanes::combine(settings, rows, x0, pixels, out + 4 * std::size_t(x0), scratch);
            continue;
        }
        for (int x = x0; x < x0 + pixels; ++x) {
            float* pixel = out + 4 * std::size_t(x);
            pixel[3] = 1.0f;
            for (int c = 0; c < 3; ++c) {
                int n = 0;
                for (const StackRow& row : rows) {
                    if (row.coverage && row.coverage[x] == 0) continue;
                    const float value = row.pixels[4 * std::size_t(x) + std::size_t(c)];
                    scratch.values[std::size_t(n)] = scaled ? value * row.gain : value;
                    scratch.weights[std::size_t(n++)] = row.weight;
                }
                pixel[c] = n > 0 ? combineChannel(settings, scratch, n) : 0.0f;
            }
        }
    }
}

Image canvasFrame(const Image& layer, int W, int H) {
    if (layer.format() == PixelFormat::rgbaFloat && layer.space() == linearSRGB() &&
        layer.width() == W && layer.height() == H)
        return layer;
    auto bitmap = Bitmap::tryCreate(W, H, PixelFormat::rgbaFloat, linearSRGB());
    if (!bitmap) throw TessaryError("Cannot allocate the composite at this resolution.");
    const double w = layer.width(), h = layer.height();
    const double s = std::max(W / w, H / h);
    const Rect rect = s == 1.0 ? Rect{(W - w) * 0.5, (H - h) * 0.5, w, h}
                               : Rect{(W - w * s) * 0.5, (H - h * s) * 0.5, w * s, h * s};
    draw(layer, *bitmap, rect);
    return Image(std::move(*bitmap));
}

BandMerge stackMerge(const StackSettings& settings) {
    BandMerge merge;
    merge.worker = [settings]() -> MergeRows {
        return [settings, scratch = StackScratch(), rows = std::vector<StackRow>()](
                   const MergePiece& piece, float* out, std::size_t outStride) mutable {
            rows.resize(std::size_t(piece.count));
            for (int j = 0; j < piece.rows; ++j) {
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const PieceLayer& layer = piece.layers[i];
                    rows[i] = {layer.pixels + std::size_t(j) * layer.stride,
                               layer.coverage
                                   ? layer.coverage + std::size_t(j) * std::size_t(piece.width)
                                   : nullptr,
                               layer.weight, layer.gain, layer.reference};
                }
                combineRow(settings, rows, piece.width, out + std::size_t(j) * outStride, scratch);
            }
        };
    };
    return merge;
}

namespace {

// One layer into lighten's or darken's accumulator: a channel takes the layer's value when the
// pixel is still empty (alpha 0) or the value is strictly beyond; a pixel the layer does not
// cover (covered only) is left. Plain, then a pixel a vector with the same operations.
template <bool lighten, bool covered>
void foldExtremePlain(float* accumulator, const float* layer, int n, float gain) {
    for (int x = 0; x < n; ++x, accumulator += 4, layer += 4) {
        const bool takes = !covered || layer[3] > 0;
        const bool first = accumulator[3] == 0;
        for (int c = 0; c < 3; ++c) {
            const float value = layer[c] * gain;
            const bool beyond = lighten ? accumulator[c] < value : value < accumulator[c];
            accumulator[c] = takes && (first || beyond) ? value : accumulator[c];
        }
        accumulator[3] = takes ? 1.0f : accumulator[3];
    }
}

template <bool lighten, bool covered>
void foldExtreme(float* accumulator, const float* layer, int n, float, float gain) {
#if defined(__SSE2__)
    if (VectorPaths::enabled()) {
        const __m128 scale = _mm_set1_ps(gain), zero = _mm_setzero_ps();
        const __m128 colours = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        const __m128 opaque = _mm_setr_ps(0, 0, 0, 1);
        for (int x = 0; x < n; ++x, accumulator += 4, layer += 4) {
            const __m128 held = _mm_loadu_ps(accumulator), given = _mm_loadu_ps(layer);
            const __m128 value = _mm_mul_ps(given, scale);
            const __m128 first = _mm_cmpeq_ps(_mm_shuffle_ps(held, held, 0xff), zero);
            const __m128 beyond = lighten ? _mm_cmplt_ps(held, value) : _mm_cmplt_ps(value, held);
            __m128 takes = _mm_or_ps(first, beyond);
            // Red, green and blue as chosen, alpha 1.
            __m128 next = _mm_or_ps(_mm_and_ps(colours, _mm_or_ps(_mm_and_ps(takes, value),
                                                                  _mm_andnot_ps(takes, held))),
                                    opaque);
            if (covered) {
                const __m128 covers = _mm_cmpgt_ps(_mm_shuffle_ps(given, given, 0xff), zero);
                next = _mm_or_ps(_mm_and_ps(covers, next), _mm_andnot_ps(covers, held));
            }
            _mm_storeu_ps(accumulator, next);
        }
        return;
    }
#endif
    foldExtremePlain<lighten, covered>(accumulator, layer, n, gain);
}

}  // namespace

std::optional<Fold> stackFold(const StackSettings& settings, bool covered) {
    if (settings.mode != StackMode::lighten && settings.mode != StackMode::darken)
        return std::nullopt;
    const bool lighten = settings.mode == StackMode::lighten;
    Fold fold;
    // The accumulator's alpha says whether a layer has covered the pixel yet. The first value
    // is taken as it is and a later one only when it is strictly beyond, as combineRow keeps
    // the first of equal extremes.
    // Exposures are scaled by the layer's gain, as combineRow scales them, before comparing.
    if (lighten)
        fold.add = covered ? foldExtreme<true, true> : foldExtreme<true, false>;
    else
        fold.add = covered ? foldExtreme<false, true> : foldExtreme<false, false>;
    fold.finish = [](float* accumulator, int n) {
        for (int x = 0; x < n; ++x, accumulator += 4) {
            if (accumulator[3] == 0) accumulator[0] = accumulator[1] = accumulator[2] = 0;
            accumulator[3] = 1;
        }
    };
    return fold;
}

namespace {

// renderStack, with each layer's coverage taken from its alpha when covered.
Image stackOf(Size size, const std::vector<double>& weights, const StackSettings& settings,
              const LayerSource& imageAt, bool covered) {
    const CanvasPixels canvas = preflight(size, weights);
    Bitmap out = compositeBitmap(canvas.width, canvas.height, true);
    std::vector<Image> layers;
    std::vector<float> layerWeights;
    std::vector<int> positions;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        if (weights[k] == 0) continue;
        const Image layer = imageAt(int(k));
        if (!layer) throw TessaryError("Cannot finish the composite.");
        layers.push_back(canvasFrame(layer, canvas.width, canvas.height));
        layerWeights.push_back(float(weights[k]));
        positions.push_back(int(k));
    }
    const std::size_t rowBytes = 16 * std::size_t(canvas.width);
    const BandSink copy = [&](const Image& band, int firstRow) {
        for (int j = 0; j < band.height(); ++j)
            std::memcpy(out.row(firstRow + j), band.row(j), rowBytes);
    };
    if (mergesNeighbourhoods(settings.mode)) {
        std::vector<MergeLayer> merged;
        for (std::size_t i = 0; i < layers.size(); ++i)
            merged.push_back({rowsOf(layers[i]), layerWeights[i]});
        renderMerge(settings.mode, size, merged, covered, copy);
        return Image(std::move(out));
    }
    BandPlan plan;
    plan.canvas = canvas;
    plan.covered = covered;
    for (std::size_t i = 0; i < layers.size(); ++i)
        plan.layers.push_back({&layers[i], {}, layerWeights[i]});
    setExposures(settings, positions, std::span(plan.layers));
    mergeBands(plan, stackMerge(settings), copy);
    return Image(std::move(out));
}

}  // namespace

Image renderStack(Size size, const std::vector<double>& weights, const StackSettings& settings,
                  const LayerSource& imageAt) {
    if (settings.blendsAsMean()) return render(size, weights, imageAt);
    return stackOf(size, weights, settings, imageAt, false);
}

Image renderStackCovered(Size size, const std::vector<double>& weights,
                         const StackSettings& settings, const LayerSource& imageAt) {
    if (settings.blendsAsMean()) return renderCovered(size, weights, imageAt);
    return stackOf(size, weights, settings, imageAt, true);
}

}  // namespace Composite
