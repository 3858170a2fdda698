// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/qt_image.h"

#include <QColorSpace>
#include <algorithm>
#include <memory>

#include "engine/image/draw.h"
#include "engine/platform/color_space.h"
#include "engine/platform/parallel.h"

namespace {

// QImage's cleanup hook: releases the Image reference that kept the pixels alive.
void releaseImage(void* info) {
    // The hook gets the heap copy that qImageOf allocated; taking it into a unique_ptr deletes
    // that copy when the function returns.
    std::unique_ptr<Composite::Image> owned(static_cast<Composite::Image*>(info));
}

}  // namespace

QImage qImageOf(const Composite::Image& image) {
    if (!image) return {};
    QImage::Format format;
    switch (image.format()) {
        case Composite::PixelFormat::rgbx8:
            format = QImage::Format_RGBX8888;
            break;
        case Composite::PixelFormat::rgba8:
            format = QImage::Format_RGBA8888_Premultiplied;
            break;
        case Composite::PixelFormat::gray8:
            format = QImage::Format_Grayscale8;
            break;
        default:
            // Any other pixel format yields a null QImage, the same result as an empty image, so a
            // caller cannot tell the two apart.
            return {};
    }
    // The QImage constructor below takes a bare pointer and copies no pixels, so this heap copy of
    // the Image has to live until Qt runs the cleanup hook.
    auto keeper = std::make_unique<Composite::Image>(image);
    QImage wrapped(image.data(), image.width(), image.height(), qsizetype(image.bytesPerRow()),
                   format, releaseImage, keeper.get());
    keeper.release();  // now owned by the QImage's cleanup hook
    // Setting the colour space only labels the pixels and converts no values; an image in another
    // space, or with none, is returned untagged.
    if (image.space()) {
        switch (image.space()->kind()) {
            case Composite::ColorSpace::Kind::sRGB:
                wrapped.setColorSpace(QColorSpace::SRgb);
                break;
            case Composite::ColorSpace::Kind::displayP3:
                wrapped.setColorSpace(QColorSpace::DisplayP3);
                break;
            default:
                break;
        }
    }
    return wrapped;
}

QImage screenImageOf(const Composite::Image& image, const Composite::ColorSpaceRef& space) {
    const Composite::Size size{double(image.width()), double(image.height())};
    Composite::Bitmap screen = Composite::rgbContext(size, 8, space);
    Composite::draw(image, screen, Composite::Rect{0, 0, size.width, size.height});
    // This has to come before the bitmap is moved into the Image, since qImageOf wraps the pixels
    // as they are.
    makeOpaque(screen);
    return qImageOf(Composite::Image(std::move(screen)));
}

void makeOpaque(Composite::Bitmap& bitmap) {
    if (bitmap.format() != Composite::PixelFormat::rgbx8) return;
    // On all cores: a full-resolution composite has tens of millions of pixels, and even the
    // preview's two copies took a quarter of a re-blend on one thread.
    const int width = bitmap.width();
    // The second argument is the number of rows that hold about 65536 pixels: 16 for a width of
    // 4000, and 1 for widths above 65536, where the division gives 0. The inner max avoids
    // dividing by a zero width.
    Composite::parallelFor(bitmap.height(), std::max(1, 65536 / std::max(width, 1)),
                           [&](int begin, int end) {
                               for (int y = begin; y < end; ++y) {
                                   // The pointer is fetched anew for each row, so the loop does
                                   // not rely on rows being packed without padding.
                                   std::uint8_t* pixel = bitmap.row(y);
                                   for (int x = 0; x < width; ++x, pixel += 4) pixel[3] = 255;
                               }
                           });
}
