// SPDX-License-Identifier: GPL-3.0-or-later
// Composite::draw: placement, cropping, resampling, source-over and thread independence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/blend/blend.h"
#include "engine/image/draw.h"
#include "engine/image/draw_view.h"
#include "engine/platform/parallel.h"
#include "engine_test_support.h"

namespace {

using namespace EngineTest;

// Checks drawing by rendering small generated images into fresh bitmaps and reading the pixels
// back. Some tests compare them with values worked out by hand; others render the same picture by
// two routes and demand identical bytes, so even a rounding difference fails. Rectangles are given
// as left, top, width and height in destination pixels, and may reach past the bitmap. The float
// sources and the bitmaps made here share linearSRGB, so values pass between them with no change
// of colour space.
Bitmap floatBitmap(int w, int h) {
    return std::move(*Bitmap::tryCreate(w, h, PixelFormat::rgbaFloat, linearSRGB()));
}

TEST(Draw, UnscaledPlacementCropsAtTheBitmapEdges) {
    // Each pixel carries its own coordinates, so any shift shows.
    const Image image = floatImage(6, 4, [](int x, int y) {
        return RGBA{float(x), float(y), 0, 1};
    });
    Bitmap into = floatBitmap(5, 5);
    // The rectangle spans columns -2 to 3 and rows 3 to 6, of which columns 0 to 3 and rows 3 and
    // 4 land in the bitmap. Destination (0, 3) therefore shows source pixel (2, 0).
    draw(image, into, {-2, 3, 6, 4});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const RGBA p = floatAt(into, x, y);
            if (y < 3 || x > 3) {
                EXPECT_EQ(p.a, 0) << x << "," << y;  // outside the rectangle: untouched
            } else {
                EXPECT_EQ(p.r, x + 2);
                EXPECT_EQ(p.g, y - 3);
            }
        }
}

TEST(Draw, ResamplingKeepsFlatColourAndFillsTheRectangleOnly) {
    const Image image = solid(7, 5, 0.3f, 0.6f, 0.9f);
    Bitmap into = floatBitmap(40, 30);
    // 7 by 5 grows to 20 by 12, by a different, fractional factor on each axis. Alpha must still
    // be 1 right up to the border, so samples near the edge may not fade into the emptiness
    // outside.
    draw(image, into, {10, 5, 20, 12});
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const RGBA p = floatAt(into, x, y);
            const bool inside = x >= 10 && x < 30 && y >= 5 && y < 17;
            EXPECT_NEAR(p.a, inside ? 1 : 0, 1e-5) << x << "," << y;
            if (inside) {
                EXPECT_NEAR(p.g, 0.6f, 1e-5);
            }
        }
}

TEST(Draw, DownscalingAveragesInLinearLight) {
    // Alternating white and black columns halved: every pixel is linear 0.5.
    const Image stripes = floatImage(64, 8, [](int x, int) {
        const float v = x % 2 ? 1.0f : 0.0f;
        return RGBA{v, v, v, 1};
    });
    Bitmap into = floatBitmap(32, 4);
    draw(stripes, into, {0, 0, 32, 4});
    // Averaging sRGB-encoded values instead would give about 0.21 in linear light, far outside the
    // tolerance. Four columns at either side are left out, where resampling meets the image edge.
    for (int x = 4; x < 28; ++x) EXPECT_NEAR(floatAt(into, x, 2).r, 0.5f, 0.02f) << x;
}

TEST(Draw, SourceOverWithGlobalAlpha) {
    Bitmap into = floatBitmap(2, 1);
    draw(solid(2, 1, 1, 1, 1), into, {0, 0, 2, 1});
    // Opaque black at a quarter strength leaves 0 * 0.25 + 1 * 0.75 = 0.75 of the white, and alpha
    // 0.25 + 0.75 = 1. The second pixel lies outside the rectangle.
    draw(solid(1, 1, 0, 0, 0), into, {0, 0, 1, 1}, 0.25);
    EXPECT_NEAR(floatAt(into, 0, 0).r, 0.75f, 1e-6);
    EXPECT_NEAR(floatAt(into, 0, 0).a, 1.0f, 1e-6);
    EXPECT_EQ(floatAt(into, 1, 0).r, 1.0f);

    // A transparent overlay pixel leaves an integer destination as it was.
    Bitmap rgb = rgbContext({2, 1}, 8, sRGB());
    rgb.data()[0] = 77;
    const Image overlay = byteImage(2, 1, PixelFormat::rgba8, sRGB(), [](int x, int, auto* p) {
        // Pixel 0 is not written, so the test relies on a new bitmap starting out zeroed, which is
        // transparent here.
        if (x == 1) p[0] = 255, p[3] = 255;
    });
    draw(overlay, rgb, {0, 0, 2, 1});
    EXPECT_EQ(rgb.data()[0], 77);
    // Byte 4 is the red of the second pixel, which the opaque overlay replaces.
    EXPECT_EQ(rgb.data()[4], 255);
}

TEST(Draw, StripsOfATallImageMatchOneWholeDraw) {
    // The way a strip writer reads rows y0.. of a composite: the rectangle moved up by y0.
    const Image image = floatImage(9, 20, [](int x, int y) {
        return RGBA{x / 9.0f, y / 20.0f, 0.5f, 1};
    });
    Bitmap whole = rgbContext({9, 20}, 16, linearRec2020());
    draw(image, whole, {0, 0, 9, 20});
    for (int y0 = 0; y0 < 20; y0 += 6) {
        Bitmap strip = rgbContext({9, 6}, 16, linearRec2020());
        draw(image, strip, {0, double(-y0), 9, 20});
        // The last strip starts at row 18, so just two of its six rows hold image. A pixel takes 8
        // bytes: four 16-bit samples.
        for (int y = 0; y < 6 && y0 + y < 20; ++y)
            EXPECT_EQ(std::memcmp(strip.row(y), whole.row(y0 + y), 9 * 8), 0) << y0 + y;
    }
}

TEST(Draw, ResultsDoNotDependOnTheNumberOfThreads) {
    const Image image = floatImage(301, 203, [](int x, int y) {
        return RGBA{std::sin(x * 0.1f), std::cos(y * 0.07f), (x ^ y) % 7 / 7.0f, 1};
    });
    auto render = [&](int threads) {
        // The limit must stay in scope until the draw has finished.
        ScopedWorkerLimit limit(threads);
        Bitmap into = floatBitmap(517, 333);
        // Fractional offsets and sizes force resampling, and the rectangle overhangs the bitmap at
        // the left, right and bottom, so cropping is covered too.
        draw(image, into, {-20.5, 3.25, 560, 330});
        return into;
    };
    const Bitmap one = render(1), many = render(16);
    for (int y = 0; y < 333; ++y) ASSERT_EQ(std::memcmp(one.row(y), many.row(y), 517 * 16), 0) << y;
}

// Opaque 8-bit stores read their codes from a table per interval of the fine encoding curve;
// an RGBA bitmap interpolates every value. Both must give the same codes, also for values at
// the ends of intervals, between them, beyond 0...1 and NaN.
TEST(Draw, EightBitCodesMatchTheInterpolatedEncoding) {
    constexpr int steps = 65536, w = 1024;
    std::vector<float> values = {-1.0f, 0.0f, 1.0f, 1.5f, NAN, INFINITY, -INFINITY};
    for (int i = 0; i < steps; ++i) {
        const float first = float(i) / steps, next = float(i + 1) / steps;
        // Multiples of 1/65536 are exact in a float, so the three values are the start of the
        // interval, the last float before its end, and its midpoint.
        values.push_back(first);
        values.push_back(std::nextafter(next, 0.0f));
        values.push_back((first + next) * 0.5f);
    }
    // Rounded up: 7 + 3 * 65536 = 196615 values need 193 rows of 1024. The last row holds 7 of
    // them and is padded with 0.5.
    const int h = int((values.size() + w - 1) / w);
    const auto valueAt = [&](int x, int y) {
        const std::size_t i = std::size_t(y) * w + std::size_t(x);
        return i < values.size() ? values[i] : 0.5f;
    };
    const Image image = floatImage(w, h, [&](int x, int y) {
        // Green is shifted and blue mirrored within the row, so the channels of a pixel mostly
        // differ and a NaN in one sits beside finite values in the others.
        return RGBA{valueAt(x, y), valueAt((x + 7) % w, y), valueAt(w - 1 - x, y), 1};
    });
    for (const ColorSpaceRef& space : {sRGB(), displayP3(), linearRec2020()}) {
        Bitmap opaque = rgbContext({double(w), double(h)}, 8, space);
        auto interpolated = Bitmap::tryCreate(w, h, PixelFormat::rgba8, space);
        ASSERT_TRUE(interpolated);
        draw(image, opaque, {0, 0, double(w), double(h)});
        draw(image, *interpolated, {0, 0, double(w), double(h)});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(opaque.row(y)[4 * x + c], interpolated->row(y)[4 * x + c])
                        << space->name() << " at " << valueAt(x, y) << ", channel " << c;
    }
}

// Opaque pixels bound for a linear float bitmap at full strength are loaded straight into it;
// they must be the pixels the store would have written, and only where the photo lies.
TEST(Draw, OpaquePixelsLoadedInPlaceAreThoseTheStoreWrites) {
    const int w = 23, h = 7;
    const Image rgb16 = [&] {
        Bitmap bitmap = rgbContext({double(w), double(h)}, 16, displayP3());
        // The products run past 65535 and wrap: x = 22 in the first row gives red 90178 - 65536 =
        // 24642.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    reinterpret_cast<std::uint16_t*>(bitmap.row(y))[4 * x + c] =
                        std::uint16_t((x * 4099 + y * 977 + c * 20011) % 65536);
        return Image(std::move(bitmap));
    }();
    const Image eight = byteImage(w, h, PixelFormat::rgbx8, sRGB(), [](int x, int y, auto* p) {
        p[0] = std::uint8_t(x * 11), p[1] = std::uint8_t(y * 37), p[2] = 255;
    });
    for (const Image& image : {rgb16, eight}) {
        for (const ColorSpaceRef& space : {linearSRGB(), linearRec2020()}) {
            // In a bitmap 28 wide and 7 high the photo covers columns 3 to 25 and rows 0 to 4, its
            // first two rows being cropped. Margins remain at the left, right and bottom to show
            // any stray write.
            const Rect rect{3, -2, double(w), double(h)};
            auto inPlace = Bitmap::tryCreate(w + 5, h, PixelFormat::rgbaFloat, space);
            auto stored = Bitmap::tryCreate(w + 5, h, PixelFormat::rgbaFloat, space);
            drawView(viewOf(image), *inPlace, rect, 1.0);
            const RowStore store(*stored, 1.0);
            // The same rows are rendered into a buffer and handed to the store, which gives the
            // reference for the direct route above.
            drawViewRows(viewOf(image), w + 5, h, *space, rect,
                         [&](int y, int x0, int n, float* px) { store.store(y, x0, n, px); });
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(inPlace->row(y), stored->row(y), 16 * std::size_t(w + 5)), 0)
                    << space->name() << ", row " << y;
            EXPECT_EQ(floatAt(*inPlace, 2, 0).a, 0.0f) << "left of the photo: untouched";
            EXPECT_EQ(floatAt(*inPlace, 3, 0).a, 1.0f);
        }
    }
}

}  // namespace
