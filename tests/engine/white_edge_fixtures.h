// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Frames for the white-edge tests, made in code. A frame is held the way the pipeline holds it
// (rgbaFloat in linearSRGB) but is made from known 8-bit sRGB values, so that its analysis copy
// gives those values back exactly.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/image/draw.h"

namespace WhiteEdgeFixtures {

using Rgb = std::array<std::uint8_t, 3>;
using Rgba = std::array<std::uint8_t, 4>;

inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb red{200, 30, 30};  // saturated: spread far above 18

inline Composite::Bitmap sRGBBitmap(int width, int height,
                                    const std::function<Rgb(int x, int y)>& colour) {
    Composite::Bitmap bitmap =
        Composite::rgbContext({double(width), double(height)}, 8, Composite::sRGB());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            std::memcpy(bitmap.row(y) + 4 * x, c.data(), 3);
        }
    }
    return bitmap;
}

inline Composite::Image frame(int width, int height,
                              const std::function<Rgb(int x, int y)>& colour) {
    return Composite::converted(Composite::Image(sRGBBitmap(width, height, colour)),
                                Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
}

inline Rgb rgbAt(const Composite::Bitmap& bitmap, int x, int y) {
    const std::uint8_t* p = bitmap.row(y) + 4 * x;
    return {p[0], p[1], p[2]};
}

inline Rgba rgbaAt(const Composite::Image& image, int x, int y) {
    const std::uint8_t* p = image.row(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

inline std::uint8_t greyAt(const Composite::Image& image, int x, int y) {
    return image.row(y)[x];
}

inline std::array<float, 4> floatAt(const Composite::Image& image, int x, int y) {
    std::array<float, 4> v;
    std::memcpy(v.data(), image.row(y) + 16 * x, 16);
    return v;
}

// An opaque 8-bit sRGB colour as the linear float value that the pipeline holds for it.
inline std::array<float, 4> linear(Rgb c) {
    const Composite::Image one = frame(1, 1, [&](int, int) { return c; });
    return floatAt(one, 0, 0);
}

}  // namespace WhiteEdgeFixtures
