// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small fixtures shared by the engine tests: images made in code, pixel access.

#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/image/image.h"

namespace EngineTest {

using namespace Composite;

struct RGBA {
    float r, g, b, a;
};

// A linearSRGB rgbaFloat image whose pixel (x, y) is f(x, y) (premultiplied).
inline Image floatImage(int w, int h, const std::function<RGBA(int, int)>& f) {
    auto bitmap = Bitmap::tryCreate(w, h, PixelFormat::rgbaFloat, linearSRGB());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<float*>(bitmap->row(y));
        for (int x = 0; x < w; ++x) {
            const RGBA p = f(x, y);
            row[4 * x] = p.r;
            row[4 * x + 1] = p.g;
            row[4 * x + 2] = p.b;
            row[4 * x + 3] = p.a;
        }
    }
    return Image(std::move(*bitmap));
}

inline Image solid(int w, int h, float r, float g, float b) {
    return floatImage(w, h, [=](int, int) { return RGBA{r, g, b, 1}; });
}

// An integer image (rgbx8, rgba8 or gray8: one byte per sample) with pixel (x, y) from f,
// which writes bytesPerPixel bytes.
inline Image byteImage(int w, int h, PixelFormat format, ColorSpaceRef space,
                       const std::function<void(int, int, std::uint8_t*)>& f) {
    auto bitmap = Bitmap::tryCreate(w, h, format, std::move(space));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f(x, y, bitmap->row(y) + bytesPerPixel(format) * x);
    return Image(std::move(*bitmap));
}

inline RGBA floatAt(const Image& image, int x, int y) {
    const auto* p = reinterpret_cast<const float*>(image.row(y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

inline RGBA floatAt(const Bitmap& bitmap, int x, int y) {
    const auto* p = reinterpret_cast<const float*>(bitmap.row(y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

inline std::uint16_t u16At(const Bitmap& bitmap, int x, int y, int c) {
    const std::uint8_t* p = bitmap.row(y) + 8 * x + 2 * c;
    return std::uint16_t(p[0] | (p[1] << 8));  // little-endian by definition of the layout
}

}  // namespace EngineTest
