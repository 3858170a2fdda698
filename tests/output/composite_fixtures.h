// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Composites made in code, and the colour arithmetic the tests check them with, written from
// the published primaries rather than taken from the engine.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "engine/image/image.h"

namespace OutputTest {

using RGB = std::array<float, 3>;

// An opaque linearSRGB rgbaFloat composite whose pixel (x, y) has colour(x, y).
inline Composite::Image makeComposite(int width, int height,
                                      const std::function<RGB(int x, int y)>& colour) {
    auto bitmap = Composite::Bitmap::tryCreate(width, height, Composite::PixelFormat::rgbaFloat,
                                               Composite::linearSRGB());
    if (!bitmap) throw std::runtime_error("fixture too large");
    for (int y = 0; y < height; ++y) {
        auto* px = reinterpret_cast<float*>(bitmap->row(y));
        for (int x = 0; x < width; ++x, px += 4) {
            const RGB c = colour(x, y);
            px[0] = c[0];
            px[1] = c[1];
            px[2] = c[2];
            px[3] = 1.0f;
        }
    }
    return Composite::Image(std::move(*bitmap));
}

inline Composite::Image uniformComposite(int width, int height, RGB colour) {
    return makeComposite(width, height, [colour](int, int) { return colour; });
}

// Linear sRGB to linear BT.2020 (ITU-R BT.2087, equation 4).
inline RGB srgbToRec2020(RGB c) {
    static constexpr double m[9] = {0.6274039, 0.3292830, 0.0433131, 0.0690973, 0.9195404,
                                    0.0113623, 0.0163914, 0.0880133, 0.8955953};
    RGB out{};
    for (int r = 0; r < 3; ++r)
        out[r] = float(m[3 * r] * c[0] + m[3 * r + 1] * c[1] + m[3 * r + 2] * c[2]);
    return out;
}

// Linear sRGB to linear Display P3 (both D65).
inline RGB srgbToDisplayP3(RGB c) {
    static constexpr double m[9] = {0.8224621, 0.1775380, 0.0000000, 0.0331941, 0.9668058,
                                    0.0000000, 0.0170827, 0.0723974, 0.9105199};
    RGB out{};
    for (int r = 0; r < 3; ++r)
        out[r] = float(m[3 * r] * c[0] + m[3 * r + 1] * c[1] + m[3 * r + 2] * c[2]);
    return out;
}

// Linear light to the sRGB (and Display P3) transfer curve.
inline double srgbEncode(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

}  // namespace OutputTest
