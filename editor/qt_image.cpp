// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/qt_image.h"

#include <QColorSpace>
#include <memory>

#include "engine/platform/color_space.h"

namespace {

// QImage's cleanup hook: releases the Image reference that kept the pixels alive.
void releaseImage(void* info) {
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
            return {};
    }
    auto keeper = std::make_unique<Composite::Image>(image);
    QImage wrapped(image.data(), image.width(), image.height(), qsizetype(image.bytesPerRow()),
                   format, releaseImage, keeper.get());
    keeper.release();  // now owned by the QImage's cleanup hook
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

void makeOpaque(Composite::Bitmap& bitmap) {
    if (bitmap.format() != Composite::PixelFormat::rgbx8) return;
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint8_t* pixel = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x, pixel += 4) pixel[3] = 255;
    }
}
