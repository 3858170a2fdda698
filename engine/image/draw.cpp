// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmaps, drawing and conversion between spaces and formats.
#include <limits>

#include "engine/image/draw.h"
#include "engine/image/draw_view.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

// Whole pixels of a size: truncated toward zero; nothing for sizes that are not positive or
// do not fit an int.
int wholePixels(double value) {
    if (!(value >= 1) || value >= double(std::numeric_limits<int>::max())) return 0;
    return int(value);
}

}  // namespace

Bitmap rgbContext(Size size, int bits, const ColorSpaceRef& space) {
    const PixelFormat format = bits == 16 ? PixelFormat::rgbx16 : PixelFormat::rgbx8;
    auto bitmap = Bitmap::tryCreate(wholePixels(size.width), wholePixels(size.height), format,
                                    space ? space : sRGB());
    if (!bitmap) throw TessaryError("Cannot allocate the output image.");
    return std::move(*bitmap);
}

void draw(const Image& image, Bitmap& into, const Rect& rect, double alpha) {
    if (!image) return;
    drawView(viewOf(image), into, rect, alpha);
}

Image converted(const Image& image, PixelFormat format, const ColorSpaceRef& space) {
    if (image.format() == format && image.space() == space) return image;
    auto bitmap = Bitmap::tryCreate(image.width(), image.height(), format, space);
    if (!bitmap) throw TessaryError("Cannot allocate the output image.");
    draw(image, *bitmap, {0, 0, double(image.width()), double(image.height())});
    return Image(std::move(*bitmap));
}

}  // namespace Composite
