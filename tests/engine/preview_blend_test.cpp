// SPDX-License-Identifier: GPL-3.0-or-later
// Half-precision frames and the fused blend, checked against the general blend and draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/blend/blend.h"
#include "engine/blend/preview_blend.h"
#include "engine/image/draw.h"
#include "engine/image/fit.h"
#include "engine/image/half_float.h"
#include "engine_test_support.h"
#include "job/tessary_error.h"

namespace {

using namespace EngineTest;

// Checks half-precision storage from single samples up to finished output. The first tests compare
// the scalar conversions with known bit patterns, then the span conversions with the scalar ones.
// The later tests run the same input through a direct path and a longer reference path: renderInto
// against render followed by draw, and fittedHalfFrame against fit followed by halfFrame. Results
// are compared as bits or bytes, so a difference in the last place or in the sign of a zero fails.
// halfExact supplies frames that lose nothing when narrowed, so both blends start from equal
// samples.
std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// The table sits on the rounding boundaries. 65520 lies midway between 65504, the largest finite
// half, and 65536, so the tie goes to infinity while 65519 still rounds down. 2^-25 is half the
// smallest subnormal and ties to zero. 1 + 2^-11 ties down to 0x3c00, but 1 + 3 * 2^-11 ties up to
// 0x3c02, the even neighbour.
TEST(HalfFloat, KnownValuesRoundToNearestEven) {
    const struct {
        float value;
        std::uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},
        {1e9f, 0x7c00},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0000},
        {std::ldexp(1.5f, -25), 0x0001},
        {std::ldexp(1.0f, -14), 0x0400},
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},
        {1.0f + std::ldexp(3.0f, -11), 0x3c02},
        {INFINITY, 0x7c00},
    };
    for (const auto& c : cases) EXPECT_EQ(HalfFloat::fromFloat(c.value), c.half) << c.value;
    // Widening loses nothing, so narrowing again must restore the same half, including the
    // smallest and largest subnormals, 0x0001 and 0x03ff.
    for (const std::uint16_t half : {0x3c00, 0xc000, 0x7bff, 0x0400, 0x0001, 0x03ff})
        EXPECT_EQ(HalfFloat::fromFloat(HalfFloat::toFloat(half)), half) << half;
    EXPECT_EQ(HalfFloat::toFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isnan(HalfFloat::toFloat(HalfFloat::fromFloat(NAN))));
}

// The span conversions may use the processor's instructions; they must agree with the
// portable ones on every half and on floats from all over the range.
TEST(HalfFloat, SpanConversionsAgreeWithTheScalarOnes) {
    std::vector<std::uint16_t> halves(65536);
    for (int i = 0; i < 65536; ++i) halves[std::size_t(i)] = std::uint16_t(i);
    std::vector<float> widened(65536);
    // The count is in pixels of four samples, so 65536 halves are passed as 16384.
    HalfFloat::widen(halves.data(), 65536 / 4, widened.data());
    for (int i = 0; i < 65536; ++i) {
        const float scalar = HalfFloat::toFloat(std::uint16_t(i));
        // A NaN may come back with another payload, so only its being NaN is compared; other
        // values must match bit for bit.
        if (std::isnan(scalar))
            EXPECT_TRUE(std::isnan(widened[std::size_t(i)])) << i;
        else
            ASSERT_EQ(bitsOf(widened[std::size_t(i)]), bitsOf(scalar)) << i;
    }
    std::vector<float> floats;
    // The counter has 64 bits because a 32-bit one would wrap before reaching the limit. The odd
    // step varies the low mantissa bits as well as the exponent, giving about a million patterns.
    for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 4099) {
        float value;
        const auto b = std::uint32_t(bits);
        std::memcpy(&value, &b, 4);
        if (!std::isnan(value)) floats.push_back(value);
    }
    // narrow takes whole pixels, so up to three leftover samples are dropped.
    floats.resize(floats.size() / 4 * 4);
    std::vector<std::uint16_t> narrowed(floats.size());
    HalfFloat::narrow(floats.data(), int(floats.size() / 4), narrowed.data());
    for (std::size_t i = 0; i < floats.size(); ++i)
        ASSERT_EQ(narrowed[i], HalfFloat::fromFloat(floats[i])) << floats[i];
}

// A frame whose samples are exact halves, so the general path sees what the half frame holds.
Image halfExact(int w, int h, int seed, float alpha) {
    // Alpha is rounded to a half before the colours are multiplied by it, and each product is
    // rounded again. Every third column takes the given alpha, the others are opaque. Even seeds
    // give blue samples greater than alpha in the upper rows.
    return floatImage(w, h, [=](int x, int y) {
        const auto exact = [](float v) { return HalfFloat::toFloat(HalfFloat::fromFloat(v)); };
        const float a = exact(x % 3 == 0 ? alpha : 1.0f);
        return RGBA{exact(a * std::fmod(0.013f * float(x * seed + y), 1.2f)),
                    exact(a * std::fmod(0.021f * float(y * seed + 2 * x), 1.0f)),
                    exact(a * (seed % 2 ? 0.002f * float(x) : 1.3f - 0.01f * float(y))), a};
    });
}

TEST(PreviewBlend, MatchesRenderThenDrawExactly) {
    const int w = 37, h = 23;
    const std::vector<Image> images = {halfExact(w, h, 1, 1.0f), halfExact(w, h, 2, 0.5f),
                                       halfExact(w, h, 3, 1.0f), halfExact(w, h, 5, 0.25f)};
    const std::vector<double> weights = {80, 0, 45.5, 10};
    const Image composite =
        render({double(w), double(h)}, weights, [&](int k) { return images[std::size_t(k)]; });
    std::vector<HalfFrame> frames;
    // The frame with weight 0 stays empty, so the blend must skip it rather than refuse it.
    for (std::size_t k = 0; k < images.size(); ++k)
        frames.push_back(weights[k] > 0 ? halfFrame(images[k]) : HalfFrame{});

    struct Output {
        int bits;
        ColorSpaceRef space;
    };
    const Output outputs[] = {{8, displayP3()}, {8, sRGB()}, {16, linearRec2020()}};
    std::vector<Bitmap> fused, expected;
    for (const Output& o : outputs) {
        fused.push_back(rgbContext({double(w), double(h)}, o.bits, o.space));
        expected.push_back(rgbContext({double(w), double(h)}, o.bits, o.space));
        draw(composite, expected.back(), {0, 0, double(w), double(h)});
    }
    // The pointers are taken only once fused is full, since a later push_back could move the
    // bitmaps.
    std::vector<Bitmap*> into;
    for (Bitmap& bitmap : fused) into.push_back(&bitmap);
    renderInto(frames, weights, into);
    // Only the pixel bytes of a row are compared, leaving out any padding after them.
    for (std::size_t o = 0; o < fused.size(); ++o)
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(fused[o].row(y), expected[o].row(y),
                                  std::size_t(w) * bytesPerPixel(fused[o].format())),
                      0)
                << "output " << o << ", row " << y;
}

TEST(PreviewBlend, RefusesWhatRenderRefuses) {
    const HalfFrame frame = halfFrame(solid(4, 3, 0.5f, 0.5f, 0.5f));
    const HalfFrame other = halfFrame(solid(3, 3, 0.5f, 0.5f, 0.5f));
    Bitmap out = rgbContext({4, 3}, 8, sRGB());
    // In order: no positive weight, a weight of 120, frames of different sizes, an empty frame
    // that carries weight, and more weights than frames.
    const struct {
        std::vector<HalfFrame> frames;
        std::vector<double> weights;
        const char* message;
    } cases[] = {
        {{frame, frame}, {0, 0}, "Set at least one opacity above 0%."},
        {{frame}, {120}, "Set at least one opacity above 0%."},
        {{frame, other}, {50, 50}, "Cannot finish the composite."},
        {{frame, HalfFrame{}}, {50, 50}, "Cannot finish the composite."},
        {{frame}, {50, 50}, "Cannot finish the composite."},
    };
    for (const auto& c : cases) {
        try {
            renderInto(c.frames, c.weights, {&out});
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const TessaryError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(halfFrame(converted(solid(2, 2, 1, 1, 1), PixelFormat::rgbx8, sRGB())),
                 TessaryError);
}

// Fitting straight into half precision must give the halves of fitting and then narrowing,
// bit for bit: scaled down and up, unscaled but cropped, shared, transparent pixels, bytes.
TEST(PreviewBlend, FittedHalfFrameIsTheHalfFrameOfTheFit) {
    // Every fifth column is fully transparent, and every seventh has a blue of negative zero,
    // whose sign only a bitwise comparison can see.
    const Image patterned = floatImage(61, 43, [](int x, int y) {
        const float a = x % 5 == 0 ? 0.0f : x % 3 == 0 ? 0.4f : 1.0f;
        return RGBA{a * std::fmod(0.031f * float(x + 2 * y), 1.1f), a * 0.01f * float(y),
                    a * (x % 7 == 0 ? -0.0f : 0.5f), a};
    });
    const Image bytes = byteImage(50, 38, PixelFormat::rgbx8, sRGB(), [](int x, int y, auto* p) {
        p[0] = std::uint8_t(x * 5), p[1] = std::uint8_t(y * 6), p[2] = std::uint8_t(x ^ y);
    });
    // The image is held by reference, so both pictures must outlive the table. The larger of the
    // two ratios sets the scale: 61 x 43 onto 61 x 20 stays at 1 and only loses rows, while onto
    // 90 x 70 it grows by 70 / 43. The height of 120.6 checks that both paths settle on the same
    // whole number of rows.
    const struct {
        const Image& image;
        Size canvas;
    } cases[] = {
        {patterned, {37, 23}}, {patterned, {90, 70}}, {patterned, {61, 20}}, {patterned, {61, 43}},
        {bytes, {33, 17}},     {bytes, {50, 38}},     {patterned, {1, 1}},   {bytes, {200, 120.6}},
    };
    for (const auto& c : cases) {
        const HalfFrame direct = fittedHalfFrame(c.image, c.canvas, "x");
        const HalfFrame expected = halfFrame(fit(c.image, c.canvas, "x"));
        ASSERT_EQ(direct.width(), expected.width());
        ASSERT_EQ(direct.height(), expected.height());
        // A pixel is four halves, 8 bytes.
        for (int y = 0; y < direct.height(); ++y)
            ASSERT_EQ(std::memcmp(direct.row(y), expected.row(y), std::size_t(direct.width()) * 8),
                      0)
                << c.canvas.width << " x " << c.canvas.height << ", row " << y;
    }
    // An empty image must be refused with the caller's name for the photo in the message.
    try {
        fittedHalfFrame(Image{}, {10, 10}, "photo-3");
        ADD_FAILURE() << "no error";
    } catch (const TessaryError& e) {
        EXPECT_STREQ(e.what(), "Cannot render photo-3.");
    }
}

}  // namespace
