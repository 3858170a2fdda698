// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stacking modes over a few pixels at once, their channels side by side in the processor's
// vector lanes: the layers' values are sorted by a sorting network, branch-free, in place of a
// sort per pixel and channel. Every lane computes what StackMath computes for its channel, with
// the same float operations in the same order, so the pixels are the same whichever path
// combined them. The lanes take pixels that every layer covers, with weights whose sums are
// exact in float (whole numbers once scaled by a power of two, as opacities in percent are);
// combineRow takes the others through the general statistics.

#include <span>

#include "engine/stack/stack.h"

namespace Composite::StackLanes {

constexpr int pixels = 4;  // pixels per combine

// Whether the lanes can combine these rows in settings' mode; if so, prepares scratch for
// combine (the layers' scaled weights and the sorting network of their number).
bool prepare(const StackSettings& settings, std::span<const StackRow> rows, StackScratch& scratch);

// Pixels [x, x + count) of the rows (count 1 to `pixels`), all covered by every layer, into
// out (4 floats a pixel, alpha 1), after prepare.
void combine(const StackSettings& settings, std::span<const StackRow> rows, int x, int count,
             float* out, StackScratch& scratch);

}  // namespace Composite::StackLanes
