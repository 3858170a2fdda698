// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Stacking: the layers combined at each pixel by a mode other than the blend's running mean
// (job/stack_mode.h). The principles of the engine hold (engine/README.md); in addition:
// - Every mode works in linear light in the working space, per pixel and per channel, over the
//   visible layers (weight above 0) that cover the pixel; a layer is taken over opaque black,
//   so the result is opaque. Per channel is what stacking is for: a passer-by is an outlier in
//   each channel on its own, and a pixel mixed from several frames stays within the range of
//   the frames' values in every channel.
// - Weights are relative, as in the blend; where a layer does not cover a pixel the remaining
//   weights count alone. A pixel no layer covers is opaque black.
// - Aligned layers say what they cover in their alpha (engine/align/alignment.h): a pixel of alpha
// 0
//   is left out of that pixel's combination, as renderCovered leaves it out of the mean.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/bands/merge_bands.h"
#include "engine/blend/blend.h"
#include "engine/blend/preview_blend.h"
#include "job/stack_mode.h"

namespace Composite {

// One layer's row as a combination reads it.
struct StackRow {
    const float* pixels = nullptr;           // premultiplied linear RGBA, the row's width
    const std::uint8_t* coverage = nullptr;  // above 0 where the layer covers; null: everywhere
    float weight = 0;                        // the layer's weight, above 0
    float gain = 1;          // brings the layer to the canvas photo's exposure (scalesExposure)
    bool reference = false;  // the canvas photo's layer (the HDR merge's ghosts are measured on it)
};

// The rows' (or band sources') gains and reference from settings, for the visible layers at
// their blend positions.
template <typename Row>
inline void setExposures(const StackSettings& settings, std::span<const int> positions,
                         std::span<Row> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].gain = float(settings.gainAt(std::size_t(positions[i])));
        rows[i].reference = positions[i] == settings.referenceLayer;
    }
}

// The coverage of a row of an aligned layer, for StackRow: 255 where its alpha is above 0.
inline void coverageOf(const float* pixels, int width, std::uint8_t* coverage) {
    for (int x = 0; x < width; ++x) coverage[x] = pixels[4 * std::size_t(x) + 3] > 0 ? 255 : 0;
}

// Per-thread working memory of combineRow (its size follows the number of layers).
struct StackScratch {
    std::vector<float> values;
    std::vector<float> weights;
    std::vector<float> work;
    // The lane path's (engine/stack/stack_lanes.h): the layers' weights as it sums them, their
    // total, their spreadScale, whether they are all equal, the sorting network for
    // networkSize values, and the vectors it works in.
    std::vector<float> laneWeights;
    float laneTotal = 0;
    float laneSpread = 0;
    bool laneEqual = false;
    std::vector<std::pair<int, int>> network;
    int networkSize = 0;
    std::vector<float> lanes;
    std::vector<int> covering;  // the HDR merge's layers that cover one pixel
};

// Combines `width` pixels of rows into out (4 floats per pixel, alpha 1) by settings.mode. The
// mean is render's, with the blend's own arithmetic: here it throws "Cannot finish the
// composite."
void combineRow(const StackSettings& settings, std::span<const StackRow> rows, int width,
                float* out, StackScratch& scratch);

// The merge of mergeBands (engine/bands/merge_bands.h) that combines each row by combineRow: every
// mode, the mean as its plain weighted mean.
BandMerge stackMerge(const StackSettings& settings);

// The modes that are running folds (lighten, darken) as the fold of foldLayers
// (engine/bands/merge_bands.h), with the pixels combineRow makes; none for the others. covered: the
// layers are aligned (alpha is coverage).
std::optional<Fold> stackFold(const StackSettings& settings, bool covered);

// The composite of the visible layers in a mode, all layers held at once (the preview's cached
// frames). A layer that is not a canvas frame is cover-scaled and centred first. The mean is
// render itself: the same calls and the same pixels. Throws what render throws.
Image renderStack(Size size, const std::vector<double>& weights, const StackSettings& settings,
                  const LayerSource& imageAt);

// renderStack over aligned layers: each layer's alpha is its coverage (coverageOf). The mean
// is renderCovered itself. Throws what renderStack throws.
Image renderStackCovered(Size size, const std::vector<double>& weights,
                         const StackSettings& settings, const LayerSource& imageAt);

// renderInto in a mode: the frames (one per weight, of the outputs' size; those of weight 0
// may be empty) combined by settings, each row drawn into every output as draw would draw the
// composite. The mean is renderInto itself. Throws what renderInto throws.
void renderStackInto(const std::vector<HalfFrame>& frames, const std::vector<double>& weights,
                     const StackSettings& settings, const std::vector<Bitmap*>& outputs);

// The layer as a canvas frame of size W x H: itself when it is one, else cover-scaled and
// centred onto a transparent canvas as the blend places it.
// Throws "Cannot allocate the composite at this resolution."
Image canvasFrame(const Image& layer, int W, int H);

// The statistics of one channel at one pixel, open to tests: values[i] with weights[i] > 0,
// n > 0. weightedMedian reorders the arrays; work holds at least 4n floats.
namespace StackMath {

// The smallest value at which the cumulative weight of the sorted values reaches half the
// total, or the middle of the two values around a cumulative weight of exactly half.
float weightedMedian(float* values, float* weights, int n);

// The weighted mean of the values within kappa robust standard deviations of a centre: first
// the weighted median, then the mean of what is kept, until nothing changes (at most a few
// rounds). The robust standard deviation is spreadScale times the weighted median absolute
// deviation from the weighted median, over all values. The values nearest the centre are kept
// until they hold at least half the weight, the first layer of equally near ones first.
float clippedMean(float* values, float* weights, int n, float kappa, float* work);

// The standard deviation of normal values over their median absolute deviation: 1.4826 for
// many values, more for a few, whose median absolute deviation is smaller on average (the
// small-sample factors of the MAD), for the effective number of values of these weights,
// (sum w)^2 / sum w^2. Without it a stack of a few photos rejects many of the scene's own values.
float spreadScale(const float* weights, int n);

}  // namespace StackMath

}  // namespace Composite
