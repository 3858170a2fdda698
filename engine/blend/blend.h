// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The weighted blend: the opacity-weighted mean of the layers in linear light, of canvas frames, of
// photos drawn straight into the accumulator, and of aligned layers. The principles of the engine
// hold (engine/README.md).

#include <functional>
#include <vector>

#include "engine/bands/merge_bands.h"
#include "engine/image/image.h"
#include "engine/image/source.h"

namespace Composite {

// The default opacity stack: 100, 80, 70, ..., 10, then 5 for every further layer.
std::vector<double> defaultWeights(int count);

// The layer at a blend position, or an exception that render passes on unchanged.
using LayerSource = std::function<Image(int position)>;

// The running mean as a fold of the band driver (engine/bands/merge_bands.h: foldLayers): over
// opaque black, each layer folded source-over at its share of the weights so far (weight k / the
// sum of weights 0..k), acc = share * layer + (1 - share * layer alpha) * acc. The accumulator
// is the composite (no finish).
Fold meanFold();

// The opacity-weighted mean, in linear light, of the layers with weight above 0, each scaled to
// cover size and centred, over opaque black: foldLayers with meanFold. imageAt is called once
// per visible layer, in order; only one layer image is alive at a time. Throws "Set at least
// one opacity above 0%." (before any layer is requested), "Cannot allocate the composite at
// this resolution.", "Cannot finish the composite.", or the callback's error.
Image render(Size size, const std::vector<double>& weights, const LayerSource& imageAt);

// The photo's layer for a blend position (photoLayer), or an empty one to take its frame from
// imageAt.
using PhotoLayerSource = std::function<PhotoLayer(int position)>;

// As render, asking layerAt first for each visible layer (a few layers ahead of the one being
// folded, so that photos decoded whole decode beside the layers before them), and imageAt only
// for the layers it gives none. The result is the same as from the layers' frames.
Image render(Size size, const std::vector<double>& weights, const LayerSource& imageAt,
             const PhotoLayerSource& layerAt);

// As render, but each layer's alpha is its coverage: a pixel is the weighted mean of the layers
// that cover it, their weights renormalised by coverage; a pixel no visible layer covers is
// opaque black. The result is opaque. Throws as render.
Image renderCovered(Size size, const std::vector<double>& weights, const LayerSource& imageAt);

// A layer added straight into renderCovered's accumulator at weight (its opacity over 100), as
// Alignment::addAligned adds one; the layer's own frame is then never made.
using CoveredDrawer = std::function<void(Bitmap& sums, float weight)>;
// The drawer for a blend position, or an empty one to take the layer from imageAt.
using CoveredDrawerSource = std::function<CoveredDrawer(int position)>;
// As renderCovered, asking drawerAt first for each visible layer.
Image renderCovered(Size size, const std::vector<double>& weights, const LayerSource& imageAt,
                    const CoveredDrawerSource& drawerAt);

}  // namespace Composite
