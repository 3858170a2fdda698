// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A read-only view of pixel memory in any layout the decoders produce and the engine's pixel
// loops read: the plain type that the platform layer hands upward.

#include <cstddef>
#include <cstdint>

#include "engine/platform/color_space.h"

namespace Composite {

// A read-only view of pixel memory: an Image, or a decoder's buffer.
struct PixelView {
    enum class Sample : std::uint8_t { u8, u16, f32 };
    enum class Alpha : std::uint8_t { none, straight, premultiplied };

    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;  // bytes per row
    int width = 0;
    int height = 0;
    Sample sample = Sample::u8;
    int bands = 4;       // samples per pixel in memory
    int colorBands = 3;  // 1 grey, 3 RGB, 4 CMYK; alpha (if any) is the next band
    Alpha alpha = Alpha::none;
    ColorSpaceRef space;  // never null
    // EXIF orientation of the memory: width and height above are the upright size, the
    // memory holds the picture as stored (transposed for orientations 5 to 8).
    int orientation = 1;
};

}  // namespace Composite
