// Bitmaps, drawing and conversion between spaces and formats.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/composite.h"
#include "engine/draw_view.h"
#include "engine/platform/parallel.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

// Whole pixels of a size: truncated toward zero; nothing for sizes that are not positive or
// do not fit an int.
int wholePixels(double value) {
    // The negated test also sends NaN to 0, since every comparison with NaN is false. 0.9 gives 0
    // and 1920.7 gives 1920.
    if (!(value >= 1) || value >= double(std::numeric_limits<int>::max())) return 0;
    return int(value);
}

}  // namespace

// Any depth other than 16 gives the 8-bit format, and a null space falls back to sRGB.
Bitmap rgbContext(Size size, int bits, const ColorSpaceRef& space) {
    const PixelFormat format = bits == 16 ? PixelFormat::rgbx16 : PixelFormat::rgbx8;
    auto bitmap = Bitmap::tryCreate(wholePixels(size.width), wholePixels(size.height), format,
                                    space ? space : sRGB());
    if (!bitmap) throw TessaryError("Cannot allocate the output image.");
    return std::move(*bitmap);
}

void draw(const Image& image, Bitmap& into, const Rect& rect, double alpha) {
    // An empty image leaves the destination untouched.
    if (!image) return;
    drawView(viewOf(image), into, rect, alpha);
}

Image converted(const Image& image, PixelFormat format, const ColorSpaceRef& space) {
    // Both must match: the right format in another space still has to be redrawn.
    if (image.format() == format && image.space() == space) return image;
    auto bitmap = Bitmap::tryCreate(image.width(), image.height(), format, space);
    if (!bitmap) throw TessaryError("Cannot allocate the output image.");
    // The rectangle has the image's exact size at the origin, so drawView converts pixel for pixel
    // without resampling.
    draw(image, *bitmap, {0, 0, double(image.width()), double(image.height())});
    return Image(std::move(*bitmap));
}

// Unlike the functions above, this reports a failed bitmap allocation as nullopt, the same result
// as for empty or mismatched images.
std::optional<Image> blendWithMask(const Image& input, const Image& mask, const Image& background) {
    if (!input || !mask || !background) return std::nullopt;
    const int w = background.width(), h = background.height();
    if (input.width() != w || input.height() != h || mask.width() != w || mask.height() != h)
        return std::nullopt;
    auto bitmap = Bitmap::tryCreate(w, h, PixelFormat::rgbaFloat, linearSRGB());
    if (!bitmap) return std::nullopt;
    const ColorSpace& target = *linearSRGB();
    const RowLoader top(viewOf(input), target), weights(viewOf(mask), target),
        bottom(viewOf(background), target);
    // The second argument is about 16384 pixels' worth of rows: a width of 4000 gives 4, while
    // 20000 divides to 0 and is raised to 1.
    parallelFor(h, std::max(1, 16384 / w), [&](int begin, int end) {
        // Allocated inside the band, so parallel bands never share scratch rows.
        std::vector<float> a(4 * std::size_t(w)), m(4 * std::size_t(w));
        for (int y = begin; y < end; ++y) {
            float* out = reinterpret_cast<float*>(bitmap->row(y));
            top.load(y, 0, w, a.data());
            weights.load(y, 0, w, m.data());
            // The background goes straight into the output row, which the loop below then blends
            // in place.
            bottom.load(y, 0, w, out);
            for (int x = 0; x < w; ++x) {
                // The mask's grey, from its premultiplied value over its own opacity.
                const float k = std::clamp(m[4 * std::size_t(x)], 0.0f, 1.0f);
                // Alpha is mixed with the same weight as colour: k = 0.25 with input 0.8 over
                // background 0.4 gives 0.5.
                for (int c = 0; c < 4; ++c) {
                    float& o = out[4 * std::size_t(x) + std::size_t(c)];
                    o = k * a[4 * std::size_t(x) + std::size_t(c)] + (1 - k) * o;
                }
            }
        }
    });
    return Image(std::move(*bitmap));
}

}  // namespace Composite
