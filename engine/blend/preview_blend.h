// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Blending the same canvas frames again and again, as the preview does on every edit: the
// frames are kept at half precision (half the memory traffic of rgbaFloat), and small bands of
// the canvas, on the band driver (mergeBands), blend every layer as it reads the halves and
// convert the result into each output bitmap while it is in cache: no float composite of the
// canvas is held. The principles of the engine (engine/README.md) hold.

#include <string>
#include <vector>

#include "engine/image/half_frame.h"
#include "engine/image/image.h"
#include "engine/image/pixel_rows.h"

namespace Composite {

// frame (rgbaFloat in linearSRGB, as fit and extendWhiteEdges return it) rounded to half
// precision; values beyond the half range become infinite. Throws "Cannot finish the
// composite." for another format or space, or when the memory cannot be had.
HalfFrame halfFrame(const Image& frame);

// halfFrame(fit(image, canvas, photoName)), made without the float frame in between. Throws
// what fit and halfFrame throw.
HalfFrame fittedHalfFrame(const Image& image, Size canvas, const std::string& photoName);

// What render would make of these frames with these weights (one frame per weight, all of the
// size of the outputs; the same blend in the same order, from the frames' half-precision
// values), drawn into every bitmap of outputs as draw would draw that composite into it at its
// full size. Frames of weight 0 may be empty. Throws "Set at least one opacity above 0%." and
// "Cannot finish the composite." (a missing visible frame, sizes that differ).
void renderInto(const std::vector<HalfFrame>& frames, const std::vector<double>& weights,
                const std::vector<Bitmap*>& outputs);

// Draws band, rows [firstRow, firstRow + band.height()) of a composite (rgbaFloat in
// linearSRGB, as render makes it), into each output through its store (stores[o] writes
// outputs[o]), converted into each output's space as draw converts a composite.
void storeBand(const Image& band, int firstRow, const std::vector<Bitmap*>& outputs,
               std::vector<RowStore>& stores);

}  // namespace Composite
