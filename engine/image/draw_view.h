// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drawing any pixel view into a bitmap: the one loop behind Composite::draw, fit and the
// decoders. Colour conversion, Lanczos resampling in linear light, source-over and cropping.

#include <functional>

#include "engine/image/image.h"
#include "engine/image/pixel_rows.h"

namespace Composite {

// As Composite::draw, for a view. When the rectangle has the view's exact size no resampling
// happens and the origin is rounded to whole pixels.
void drawView(const PixelView& view, Bitmap& into, const Rect& rect, double alpha);

// Takes the finished rows of a drawing in place of a bitmap: n pixels (4 floats each,
// premultiplied linear light in the working basis of the destination's space) of row y from
// column x0, which a RowStore would composite. Called for different rows on several threads
// at once; px may be modified.
using RowSink = std::function<void(int y, int x0, int n, float* px)>;

// drawView's loop for a destination of width x height pixels in space, every row it makes
// handed to sink.
void drawViewRows(const PixelView& view, int width, int height, const ColorSpace& space,
                  const Rect& rect, const RowSink& sink);

// Hands consume the rows [first, end) of a view, a strip at a time (firstRow: the strip's first
// row), in order; called from several threads at once for different rows. A decoder's reader of
// stored rows.
using ViewRows = std::function<void(
    int first, int end, const std::function<void(const PixelView& strip, int firstRow)>& consume)>;

// drawView for an upright view of width x height pixels that is never held whole (a photo
// larger than memory, drawn as its thumbnail), always resampled: its rows are read through
// rows, a band at a time on each of several threads, and drawn to the same pixels drawView
// draws from the whole view into a rectangle of another size. The rows a band's filter shares
// with the next are read for both.
void drawViewInBands(int width, int height, const ViewRows& rows, Bitmap& into, const Rect& rect,
                     double alpha);

}  // namespace Composite
