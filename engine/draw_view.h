// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drawing any pixel view into a bitmap: the one loop behind Composite::draw, fit and the
// decoders. Colour conversion, Lanczos resampling in linear light, source-over and cropping.

#include "engine/image.h"
#include "engine/pixel_rows.h"

namespace Composite {

// As Composite::draw, for a view. When the rectangle has the view's exact size no resampling
// happens and the origin is rounded to whole pixels.
void drawView(const PixelView& view, Bitmap& into, const Rect& rect, double alpha);

}  // namespace Composite
