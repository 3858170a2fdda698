// SPDX-License-Identifier: GPL-3.0-or-later
// renderStackInto: the preview's cached half-precision frames combined in a stacking mode, one
// row at a time, straight into the screen bitmaps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/bands/merge_bands.h"
#include "engine/blend/preview_blend.h"
#include "engine/image/half_float.h"
#include "engine/image/pixel_rows.h"
#include "engine/merge/merge.h"
#include "engine/platform/parallel.h"
#include "engine/stack/hdr_merge.h"
#include "engine/stack/stack.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

// Rows of linear float RGBA viewed as draw reads a composite (one row; callers may set more).
PixelView rowView(const float* row, int width) {
    PixelView view;
    view.data = reinterpret_cast<const std::uint8_t*>(row);
    // Four channels of four bytes make 16 bytes a pixel, packed without padding: a row 100 pixels
    // wide takes 1600 bytes.
    view.stride = 16 * std::size_t(width);
    view.width = width;
    view.height = 1;
    view.sample = PixelView::Sample::f32;
    view.bands = 4;
    view.colorBands = 3;
    view.alpha = PixelView::Alpha::premultiplied;
    view.space = linearSRGB();
    return view;
}

// The merge of the frames, made whole (a preview is small), then drawn into every output.
void mergeInto(const std::vector<const HalfFrame*>& frames, const std::vector<float>& weights,
               const StackSettings& settings, const std::vector<Bitmap*>& outputs,
               std::vector<RowStore>& stores) {
    const int w = frames.front()->width(), h = frames.front()->height();
    std::vector<MergeLayer> layers;
    // Each layer captures its frame's pointer by value, not the loop index, so the frames have to
    // outlive the renderMerge call below.
    for (std::size_t i = 0; i < frames.size(); ++i)
        layers.push_back({[frame = frames[i]](Bitmap& rows, int y0, int y1) {
                              // The destination rows count from the start of the requested range:
                              // with y0 = 64, frame row 66 is widened into row 2.
                              for (int y = y0; y < y1; ++y)
                                  HalfFloat::widen(frame->row(y), frame->width(),
                                                   reinterpret_cast<float*>(rows.row(y - y0)));
                          },
                          weights[i]});
    std::vector<float> composite(4 * std::size_t(w) * std::size_t(h));
    renderMerge(settings.mode, {double(w), double(h)}, layers, false,
                [&](const Image& band, int firstRow) {
                    // Band rows count from firstRow, so row 3 of a band starting at 128 lands in
                    // composite row 131.
                    for (int y = 0; y < band.height(); ++y)
                        std::memcpy(&composite[4 * std::size_t(w) * std::size_t(firstRow + y)],
                                    band.row(y), 16 * std::size_t(w));
                });
    // The view borrows composite's memory, which therefore has to stay alive and unresized until
    // parallelFor returns. rowView describes a single row, hence the height set next.
    PixelView view = rowView(composite.data(), w);
    view.height = h;
    // About 4096 pixels per step: 4 rows at a width of 1000, and at least one row where the
    // division gives 0. The caller has already returned for a width below 1, so the divisor is not
    // zero.
    parallelFor(h, std::max(1, 4096 / w), [&](int begin, int end) {
        // Scratch and loaders belong to one range of rows, so ranges running at the same time
        // share no row buffer.
        std::vector<float> scratch(4 * std::size_t(w));
        std::vector<std::unique_ptr<RowLoader>> loaders;
        for (const Bitmap* output : outputs)
            loaders.push_back(std::make_unique<RowLoader>(view, *output->space()));
        // Index o pairs an output's loader with its store, so stores must be in the order of
        // outputs.
        for (int y = begin; y < end; ++y)
            for (std::size_t o = 0; o < outputs.size(); ++o) {
                loaders[o]->load(y, 0, w, scratch.data());
                stores[o].store(y, 0, w, scratch.data());
            }
    });
}

}  // namespace

void renderStackInto(const std::vector<HalfFrame>& frames, const std::vector<double>& weights,
                     const StackSettings& settings, const std::vector<Bitmap*>& outputs) {
    if (settings.blendsAsMean()) return renderInto(frames, weights, outputs);
    requireVisibleWeights(weights);
    // The loop below indexes frames by the positions of weights, and outputs.front() needs an
    // element, so both are checked first.
    if (frames.size() != weights.size() || outputs.empty())
        throw TessaryError("Cannot finish the composite.");
    const int w = outputs.front()->width(), h = outputs.front()->height();
    std::vector<const HalfFrame*> layers;
    std::vector<float> layerWeights;
    std::vector<int> positions;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        // Skipped before the frame is looked at, so an absent or differently sized frame of weight
        // 0 does not throw. Weights 0.5, 0, 1 leave two layers with positions 0 and 2.
        if (weights[k] == 0) continue;
        if (!frames[k] || frames[k].width() != w || frames[k].height() != h)
            throw TessaryError("Cannot finish the composite.");
        layers.push_back(&frames[k]);
        layerWeights.push_back(float(weights[k]));
        positions.push_back(int(k));
    }
    for (const Bitmap* output : outputs)
        if (output->width() != w || output->height() != h || !output->data())
            throw TessaryError("Cannot finish the composite.");
    if (w < 1 || h < 1) return;

    BandPlan plan;
    plan.canvas = {w, h};
    for (std::size_t i = 0; i < layers.size(); ++i) {
        BandSource layer;
        layer.half = layers[i];  // widened by the driver
        layer.weight = layerWeights[i];
        plan.layers.push_back(layer);
    }
    // The layers are compacted by now, so positions carries their original indices in frames along
    // with them.
    setExposures(settings, positions, std::span(plan.layers));
    std::vector<RowStore> stores;
    for (Bitmap* output : outputs) stores.emplace_back(*output, 1.0);
    // These modes take the layers and weights directly, and the whole composite exists before a
    // row is drawn; the others are stored band by band.
    if (mergesNeighbourhoods(settings.mode))
        return mergeInto(layers, layerWeights, settings, outputs, stores);
    mergeBands(plan, stackMerge(settings), [&](const Image& merged, int firstRow) {
        // The screen shows a merge to HDR with its highlights rolled off.
        storeBand(settings.mode == StackMode::hdr ? HdrMerge::toneMappedForScreen(merged) : merged,
                  firstRow, outputs, stores);
    });
}

}  // namespace Composite
