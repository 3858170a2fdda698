// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The weighted blend: the opacity-weighted mean of the layers in linear light, of canvas frames, of
// photos drawn straight into the accumulator, and of aligned layers. The principles of the engine
// hold (engine/README.md).

#include <functional>
#include <vector>

#include "engine/image/image.h"
#include "engine/image/source.h"

namespace Composite {

// The default opacity stack: 100, 80, 70, ..., 10, then 5 for every further layer.
std::vector<double> defaultWeights(int count);

// The layer at a blend position, or an exception that render passes on unchanged.
using LayerSource = std::function<Image(int position)>;

// The opacity-weighted mean, in linear light, of the layers with weight above 0, each scaled to
// cover size and centred, over opaque black. imageAt is called once per visible layer, in order;
// only one layer image is alive at a time. Throws "Set at least one opacity above 0%." (before
// any layer is requested), "Cannot allocate the composite at this resolution.", "Cannot finish
// the composite.", or the callback's error.
Image render(Size size, const std::vector<double>& weights, const LayerSource& imageAt);

// The drawer for a blend position, or an empty one to take the frame from imageAt.
using LayerDrawerSource = std::function<LayerDrawer(int position)>;

// As render, asking drawerAt first for each visible layer, and imageAt only for the layers it
// gives no drawer. The result is the same as from the layers' frames.
Image renderWithDrawers(Size size, const std::vector<double>& weights, const LayerSource& imageAt,
                        const LayerDrawerSource& drawerAt);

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
