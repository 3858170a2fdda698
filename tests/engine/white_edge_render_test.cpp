// SPDX-License-Identifier: GPL-3.0-or-later
// Composite::extendWhiteEdges: the combination in linear light, the reference checks, and the
// border shortcut of FrameExtension::overlay against the full analysis.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "engine/edges/frame_extension.h"
#include "engine/edges/white_edge.h"
#include "job/tessary_error.h"
#include "tests/engine/white_edge_fixtures.h"

namespace {

using namespace WhiteEdgeFixtures;
using Composite::Image;
using Composite::PixelFormat;

// A saturated gradient with a white margin of 4 pixels on the left and 3 at the top.
bool inMargin(int x, int y) {
    return x < 4 || y < 3;
}
Rgb photo(int x, int y) {
    // Channels stay in range for x up to 27 and y up to 21, hence the remainders in the larger
    // frames below. In marginFrame the smallest spread outside the margin is 35, as at (4, 15)
    // with (46, 40, 75), so the marking stops exactly at the margin.
    return {std::uint8_t(10 + 9 * x), 40, std::uint8_t(240 - 11 * y)};
}
Image marginFrame(int w = 20, int h = 16) {
    return frame(w, h, [](int x, int y) { return inMargin(x, y) ? white : photo(x, y); });
}

bool samePixel(const Image& a, const Image& b, int x, int y) {
    // Compares all 16 bytes of an rgbaFloat pixel, so even a change in the last bit shows.
    return std::memcmp(a.row(y) + 16 * x, b.row(y) + 16 * x, 16) == 0;
}

void expectExtendedFrame(const Image& result, const Image& frame) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(bool(result));
    EXPECT_FALSE(result == frame);
    EXPECT_EQ(result.width(), frame.width());
    EXPECT_EQ(result.height(), frame.height());
    EXPECT_EQ(result.format(), PixelFormat::rgbaFloat);
    EXPECT_EQ(result.space()->kind(), Composite::ColorSpace::Kind::linearSRGB);
}

TEST(WhiteEdgeRender, NearbyFillReplacesOnlyTheMargin) {
    const Image f = marginFrame();
    // The overlay supplies the expected colours: the test checks how they are combined with the
    // frame, not how they were chosen.
    const std::optional<Image> overlay = FrameExtension::overlay(f, false);
    ASSERT_TRUE(overlay.has_value());
    const Image result = Composite::extendWhiteEdges(f, nullptr);
    expectExtendedFrame(result, f);
    for (int y = 0; y < f.height(); ++y) {
        for (int x = 0; x < f.width(); ++x) {
            if (!inMargin(x, y)) {
                // Pixels outside the margin must come through to the bit, not merely close.
                EXPECT_TRUE(samePixel(result, f, x, y)) << x << "," << y;
                continue;
            }
            const Rgba o = rgbaAt(*overlay, x, y);
            ASSERT_EQ(o[3], 255);
            // Overlay colours are 8-bit sRGB and the result is linear float, so the colour is
            // converted the way the fixtures build a frame.
            const std::array<float, 4> expected = linear({o[0], o[1], o[2]});
            const std::array<float, 4> got = floatAt(result, x, y);
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], expected[c], 1e-6) << x << "," << y;
        }
    }
    // Across the left margin each row repeats the photo's first pixel of that row.
    const std::array<float, 4> edge = linear(photo(4, 9));
    // photo(4, 9) is (46, 40, 141), with a spread of 101, so pixel 3 takes it directly and passes
    // it on to the left. Green is 40 all over the photo and would tell nothing, so only red and
    // blue are checked.
    EXPECT_NEAR(floatAt(result, 0, 9)[0], edge[0], 1e-6);
    EXPECT_NEAR(floatAt(result, 0, 9)[2], edge[2], 1e-6);
}

TEST(WhiteEdgeRender, ReferenceFillsExactlyTheMaskedPixels) {
    const Image f = marginFrame();
    // A reference with colours outside the sRGB range, which must survive the blend.
    Composite::Bitmap ref = *Composite::Bitmap::tryCreate(
        f.width(), f.height(), PixelFormat::rgbaFloat, Composite::linearSRGB());
    for (int y = 0; y < f.height(); ++y) {
        auto* row = reinterpret_cast<float*>(ref.row(y));
        for (int x = 0; x < f.width(); ++x) {
            // Red runs from 1.5 to 1.69 and green is negative; a step through 8 bits or a clamp to
            // [0, 1] would change both.
            const float v[4] = {1.5f + 0.01f * x, -0.2f, 0.001f * y, 1.0f};
            std::memcpy(row + 4 * x, v, sizeof v);
        }
    }
    const Image reference(std::move(ref));
    const Image result = Composite::extendWhiteEdges(f, &reference);
    expectExtendedFrame(result, f);
    int wrong = 0;
    for (int y = 0; y < f.height(); ++y) {
        for (int x = 0; x < f.width(); ++x) {
            // Inside the margin the result must equal the reference to the bit, elsewhere the
            // frame. Mismatches are counted, so a failure gives one number rather than a line per
            // pixel.
            wrong += !samePixel(result, inMargin(x, y) ? reference : f, x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WhiteEdgeRender, ReferenceOfAnotherSizeFailsOnlyWhenThereIsAnEdgeToFill) {
    // The frames below differ from this size by a single row or column, so a check that allowed
    // for near matches would fail here.
    const Image reference = frame(1000, 800, [](int x, int) { return photo(x % 20, 5); });
    const Image withEdges =
        frame(1000, 801, [](int x, int y) { return x < 30 ? white : photo(x % 20, y % 20); });
    try {
        Composite::extendWhiteEdges(withEdges, &reference);
        // Reached only when nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const TessaryError& e) {
        EXPECT_STREQ(e.what(), "The reference photo must match the frame dimensions.");
    }
    const Image narrower =
        frame(999, 800, [](int x, int y) { return x < 30 ? white : photo(4, y % 16); });
    EXPECT_THROW(Composite::extendWhiteEdges(narrower, &reference), TessaryError);

    // Also a row taller than the reference, but with no white at the border: the frame itself
    // comes back and the size is not held against it.
    const Image withoutEdges = frame(1000, 801, [](int x, int y) { return photo(x % 20, y % 20); });
    EXPECT_TRUE(Composite::extendWhiteEdges(withoutEdges, &reference) == withoutEdges);
}

// --- The border shortcut ------------------------------------------------------------------------

// Random linear frames whose border pixels lie around the white threshold, so that rounding in
// the conversion decides. The shortcut must agree with the full analysis on every one.
Image nearThresholdFrame(std::mt19937& random, int w, int h) {
    // Linear 0.8308 encodes as sRGB 234.5: some frames stay below it, others just cross it.
    const float top = std::uniform_real_distribution<float>(0.80f, 0.845f)(random);
    // The upper end is at least 0.80, so the range is never empty. A frame whose upper end lies
    // well below the threshold has no white border pixel at all.
    std::uniform_real_distribution<float> level(0.78f, top);
    // Shifts each channel slightly on its own, so that a single channel can decide whether a pixel
    // passes.
    std::uniform_real_distribution<float> tint(-0.004f, 0.004f);
    std::uniform_real_distribution<float> any(0.0f, 1.0f);
    Composite::Bitmap b =
        *Composite::Bitmap::tryCreate(w, h, PixelFormat::rgbaFloat, Composite::linearSRGB());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<float*>(b.row(y));
        for (int x = 0; x < w; ++x) {
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            const float base = level(random);
            // Only the border is held near the threshold; the interior takes any colour, since the
            // border decides whether there is anything to mark.
            for (int c = 0; c < 3; ++c) row[4 * x + c] = border ? base + tint(random) : any(random);
            row[4 * x + 3] = 1.0f;
        }
    }
    return Image(std::move(b));
}

// Two empty results count as equal. Rows are compared without their padding, whose bytes carry no
// meaning.
bool sameImage(const std::optional<Image>& a, const std::optional<Image>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->width() != b->width() || a->height() != b->height() || a->format() != b->format()) {
        return false;
    }
    const std::size_t rowBytes = Composite::bytesPerPixel(a->format()) * a->width();
    for (int y = 0; y < a->height(); ++y) {
        if (std::memcmp(a->row(y), b->row(y), rowBytes) != 0) return false;
    }
    return true;
}

TEST(WhiteEdgeShortcut, AgreesWithTheFullAnalysis) {
    std::mt19937 random(20240611);
    int found = 0, none = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Widths run from 3 to 15 and heights from 3 to 9. The periods 13, 7 and 2 share no
        // factor, so within 182 trials each of the 91 sizes occurs both with maskOnly and without.
        const int w = 3 + trial % 13, h = 3 + trial % 7;
        const Image f = nearThresholdFrame(random, w, h);
        const bool maskOnly = trial % 2 == 0;
        const std::optional<Image> shortcut = FrameExtension::overlay(f, maskOnly);
        // The long way: the whole frame is converted to its analysis copy before anything is
        // tested.
        const std::optional<Image> full = FrameExtension::detail::overlayFromAnalysis(
            FrameExtension::detail::analysisCopy(f), maskOnly);
        ASSERT_TRUE(sameImage(shortcut, full)) << "trial " << trial;
        (full ? found : none) += 1;
    }
    // Both outcomes must have been exercised for the comparison to mean anything.
    EXPECT_GT(found, 20);
    EXPECT_GT(none, 20);
}

}  // namespace
