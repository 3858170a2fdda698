// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-pixel weights of the merges (engine/merge/merge.h): each layer's raw weight from its own
// pixels and their neighbours, then the weights of all layers at a pixel made into the shares
// the pyramid blends. Planes hold sRGB-encoded red, green, blue and the coverage (0 or 1).

#include <vector>

#include "engine/merge/pyramid.h"

namespace Composite::MergeWeights {

// The 4-neighbour Laplacian of the layer's luminance (1 channel, the same rectangle).
void luminanceLaplacian(const Pyramid::Plane& layer, Pyramid::Plane& out);

// How far, in pixels, a raw weight reaches into its neighbours.
int focusReach();
int fusionReach();

// The raw weight of each pixel of layer (4 channels) into weight (1 channel, the same
// rectangle): 0 where the layer does not cover. Neighbours outside the rectangle are read as
// its edge.
void focusMeasure(const Pyramid::Plane& layer, Pyramid::Plane& weight);
void fusionMeasure(const Pyramid::Plane& layer, Pyramid::Plane& weight);

// The shares at each pixel, in place, summing to 1 where any layer has weight: the focus
// stack's nearly all to the sharpest layer, exposure fusion's in proportion to the weights.
void focusShares(std::vector<Pyramid::Plane>& weights);
void fusionShares(std::vector<Pyramid::Plane>& weights);

}  // namespace Composite::MergeWeights
