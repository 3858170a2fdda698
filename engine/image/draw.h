// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drawing: images converted, resampled and composited into bitmaps. The principles of the engine
// hold (engine/README.md).

#include <string>

#include "engine/image/image.h"
#include "engine/platform/color_space.h"

namespace Composite {

// A zero-filled integer RGB bitmap of size (truncated toward zero): bits 16 gives rgbx16,
// anything else rgbx8. Throws TessaryError "Cannot allocate the output image."
Bitmap rgbContext(Size size, int bits, const ColorSpaceRef& space);

// Draws image into the rectangle rect of into (top-left origin, pixels): its colours are
// converted into the bitmap's space and format, it is resampled (Lanczos) when the rectangle's
// size differs from the image's, and it is composited source-over with the global alpha onto
// what the bitmap holds; whatever falls outside the bitmap is cropped. For bitmaps without
// alpha the destination is opaque. Integer destinations are rounded and clamped to their range.
// A grey bitmap (a white-edge mask) is not a destination: "Cannot finish the composite."
void draw(const Image& image, Bitmap& into, const Rect& rect, double alpha = 1.0);

// The image converted to format and space at the same size (a draw into a fresh bitmap; the
// image itself when it already has that format and space).
// Throws TessaryError "Cannot allocate the output image."
Image converted(const Image& image, PixelFormat format, const ColorSpaceRef& space);

}  // namespace Composite
