// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pixels in memory.
//
// A Bitmap is mutable pixel memory that belongs to the one operation that made it (what the
// drawing platform calls a bitmap context). An Image is an immutable, reference-counted bitmap:
// holders share it and nobody writes to it. Row 0 is the top row of the picture; x grows to the
// right. Rows may be padded: every reader uses bytesPerRow().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/platform/color_space.h"

namespace Composite {

// Sizes are in pixels, width first; whole pixels are the values truncated toward zero.
struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle in pixels with its origin at the top-left corner of the bitmap.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

enum class PixelFormat : std::uint8_t {
    rgbx8,      // 4 bytes: R, G, B, one ignored byte
    rgbx16,     // 8 bytes: unsigned 16-bit little-endian R, G, B, one ignored component
    rgba8,      // 4 bytes: R, G, B, A, premultiplied alpha
    gray8,      // 1 byte: grey, no alpha
    rgbaFloat,  // 16 bytes: 32-bit float R, G, B, A, premultiplied alpha (frames, composites)
};

std::size_t bytesPerPixel(PixelFormat format);
bool hasAlpha(PixelFormat format);

class Bitmap {
  public:
    // Zero-filled pixel memory, or nothing when it cannot be allocated (or its byte size does
    // not fit in memory at all). Never throws for a size.
    static std::optional<Bitmap> tryCreate(int width, int height, PixelFormat format,
                                           ColorSpaceRef space);
    // As tryCreate, but the memory's content is unspecified (it may hold a released frame's
    // pixels): for a caller that writes every pixel before the bitmap is read. It spares the
    // kernel zeroing fresh pages for every frame of a render.
    static std::optional<Bitmap> tryCreateForOverwrite(int width, int height, PixelFormat format,
                                                       ColorSpaceRef space);

    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;
    ~Bitmap();

    int width() const { return m_width; }
    int height() const { return m_height; }
    PixelFormat format() const { return m_format; }
    const ColorSpaceRef& space() const { return m_space; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }

    std::uint8_t* data() { return m_pixels.get(); }
    const std::uint8_t* data() const { return m_pixels.get(); }
    std::uint8_t* row(int y) { return m_pixels.get() + m_bytesPerRow * std::size_t(y); }
    const std::uint8_t* row(int y) const { return m_pixels.get() + m_bytesPerRow * std::size_t(y); }

  private:
    struct Free {
        Free() noexcept : bytes(0) {}
        explicit Free(std::size_t size) noexcept : bytes(size) {}
        void operator()(std::uint8_t* p) const;
        std::size_t bytes;  // the size of the allocation
    };
    Bitmap() = default;
    static std::optional<Bitmap> create(int width, int height, PixelFormat format,
                                        ColorSpaceRef space, bool zeroed);

    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format = PixelFormat::rgbx8;
    ColorSpaceRef m_space;
    std::size_t m_bytesPerRow = 0;
    std::unique_ptr<std::uint8_t, Free> m_pixels;
};

class Image {
  public:
    Image() = default;  // no image
    // Takes the bitmap's pixels over without copying them.
    explicit Image(Bitmap&& bitmap);

    explicit operator bool() const { return m_bitmap != nullptr; }
    int width() const { return m_bitmap->width(); }
    int height() const { return m_bitmap->height(); }
    Size size() const { return {double(width()), double(height())}; }
    PixelFormat format() const { return m_bitmap->format(); }
    const ColorSpaceRef& space() const { return m_bitmap->space(); }
    std::size_t bytesPerRow() const { return m_bitmap->bytesPerRow(); }
    const std::uint8_t* data() const { return m_bitmap->data(); }
    const std::uint8_t* row(int y) const { return m_bitmap->row(y); }
    // The shared pixels, for readers that take a bitmap (the encoders).
    const Bitmap& bitmap() const { return *m_bitmap; }

    // Identity of the shared pixels (two copies of one Image compare equal).
    bool operator==(const Image& other) const { return m_bitmap == other.m_bitmap; }
    // How many Images share these pixels (tests check who still holds a frame).
    long holders() const { return m_bitmap.use_count(); }

  private:
    std::shared_ptr<const Bitmap> m_bitmap;
};

}  // namespace Composite
