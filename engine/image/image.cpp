// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/image/image.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/platform/system_memory.h"

namespace Composite {

// Allocates padded pixel memory and turns it into shared, read-only images. Both factories end in
// Bitmap::create, which checks the byte size step by step before it asks for memory, so an
// impossible size gives nullopt. The Bitmap then owns its block through a deleter that remembers
// the block's size. Moving it into an Image ends the writing phase, because the Image holds it as
// const.
std::size_t bytesPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::rgbx8:
        case PixelFormat::rgba8:
            return 4;
        case PixelFormat::rgbx16:
            return 8;
        case PixelFormat::gray8:
            return 1;
        case PixelFormat::rgbaFloat:
            return 16;
    }
    return 4;
}

bool hasAlpha(PixelFormat format) {
    return format == PixelFormat::rgba8 || format == PixelFormat::rgbaFloat;
}

void Bitmap::Free::operator()(std::uint8_t* p) const {
    releasePixels(p, bytes);
}

Bitmap::~Bitmap() = default;

std::optional<Bitmap> Bitmap::tryCreate(int width, int height, PixelFormat format,
                                        ColorSpaceRef space) {
    return create(width, height, format, std::move(space), true);
}

std::optional<Bitmap> Bitmap::tryCreateForOverwrite(int width, int height, PixelFormat format,
                                                    ColorSpaceRef space) {
    return create(width, height, format, std::move(space), false);
}

std::optional<Bitmap> Bitmap::create(int width, int height, PixelFormat format, ColorSpaceRef space,
                                     bool zeroed) {
    if (width <= 0 || height <= 0) return std::nullopt;
    constexpr std::size_t alignment = 64;  // whole cache lines per row
    const std::size_t limit = std::numeric_limits<std::size_t>::max() / 2;
    const std::size_t pixelBytes = bytesPerPixel(format);
    // Dividing the limit avoids a product that could wrap. Keeping to half of size_t's range also
    // leaves room for the padding added next.
    if (std::size_t(width) > limit / pixelBytes) return std::nullopt;
    // Rounds up to a multiple of 64: 17 pixels of rgbx8 take 68 bytes, so the row becomes 128.
    const std::size_t rowBytes =
        (std::size_t(width) * pixelBytes + alignment - 1) / alignment * alignment;
    if (rowBytes > limit / std::size_t(height)) return std::nullopt;
    const std::size_t total = rowBytes * std::size_t(height);
    // Overcommitting kernels would hand out more and fail only when the pages are touched.
    if (total > physicalMemoryBytes()) return std::nullopt;
    void* memory = zeroed ? allocateZeroed(total) : allocateForOverwrite(total);
    if (!memory) return std::nullopt;
    Bitmap bitmap;
    bitmap.m_width = width;
    bitmap.m_height = height;
    bitmap.m_format = format;
    bitmap.m_space = std::move(space);
    bitmap.m_bytesPerRow = rowBytes;
    // The deleter carries total because releasePixels is given the size along with the pointer.
    bitmap.m_pixels =
        std::unique_ptr<std::uint8_t, Free>(static_cast<std::uint8_t*>(memory), Free(total));
    return bitmap;
}

Image::Image(Bitmap&& bitmap) : m_bitmap(std::make_shared<const Bitmap>(std::move(bitmap))) {}

}  // namespace Composite
