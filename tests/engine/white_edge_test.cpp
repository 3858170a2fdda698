// SPDX-License-Identifier: GPL-3.0-or-later
// Detection and fill of white edges: which pixels FrameExtension::overlay marks, and which
// colour each marked pixel receives.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/edges/frame_extension.h"
#include "engine/edges/white_edge.h"
#include "tests/engine/white_edge_fixtures.h"

namespace {

using namespace WhiteEdgeFixtures;
using Composite::Image;

Image maskOf(const Image& frame) {
    std::optional<Image> mask = FrameExtension::overlay(frame, true);
    EXPECT_TRUE(mask.has_value());
    if (!mask) return Image();
    EXPECT_EQ(mask->format(), Composite::PixelFormat::gray8);
    EXPECT_EQ(mask->width(), frame.width());
    EXPECT_EQ(mask->height(), frame.height());
    return *mask;
}

Image overlayOf(const Image& frame) {
    std::optional<Image> overlay = FrameExtension::overlay(frame, false);
    EXPECT_TRUE(overlay.has_value());
    if (!overlay) return Image();
    EXPECT_EQ(overlay->format(), Composite::PixelFormat::rgba8);
    EXPECT_EQ(overlay->space()->kind(), Composite::ColorSpace::Kind::sRGB);
    return *overlay;
}

// Counts the pixels where the mask disagrees with the expected marking (255 or 0, nothing else).
int maskMismatches(const Image& mask, const std::function<bool(int x, int y)>& expected) {
    int wrong = 0;
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            wrong += greyAt(mask, x, y) != (expected(x, y) ? 255 : 0);
        }
    }
    return wrong;
}

TEST(WhiteEdgeAnalysis, CopyOfAFrameMadeFrom8BitValuesGivesThemBack) {
    // Every level in every channel, with different levels side by side.
    const auto colour = [](int x, int y) {
        const int v = x + 256 * (y % 2);
        return Rgb{std::uint8_t(v % 256), std::uint8_t((v * 7 + y) % 256),
                   std::uint8_t(255 - v % 256)};
    };
    const Image f = frame(256, 6, colour);
    ASSERT_EQ(f.format(), Composite::PixelFormat::rgbaFloat);
    const Composite::Bitmap copy = FrameExtension::detail::analysisCopy(f);
    int wrong = 0;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 256; ++x) wrong += rgbAt(copy, x, y) != colour(x, y);
    }
    EXPECT_EQ(wrong, 0);
}

// Frame of three rings around a saturated 3 x 3 centre: the border ring, a second ring, red.
struct ThresholdCase {
    const char* name;
    Rgb border;
    Rgb second;
    int markedRings;  // 0: nothing returned
};

class WhiteEdgeThresholds : public testing::TestWithParam<ThresholdCase> {};

TEST_P(WhiteEdgeThresholds, MarkTheRingsThatPassTheTest) {
    const ThresholdCase& c = GetParam();
    const auto ring = [](int x, int y) { return std::min({x, y, 6 - x, 6 - y}); };
    const Image f = frame(7, 7, [&](int x, int y) {
        const int r = ring(x, y);
        return r == 0 ? c.border : r == 1 ? c.second : red;
    });
    const std::optional<Image> mask = FrameExtension::overlay(f, true);
    if (c.markedRings == 0) {
        EXPECT_FALSE(mask.has_value());
        return;
    }
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ(maskMismatches(*mask, [&](int x, int y) { return ring(x, y) < c.markedRings; }), 0);
}

constexpr Rgb paper{250, 250, 250};
const ThresholdCase thresholdCases[] = {
    // White test: minimum at least 235, spread at most 18.
    {"white_240_250_245", {240, 250, 245}, red, 1},
    {"white_at_both_limits", {235, 253, 240}, red, 1},
    {"white_minimum_234", {234, 240, 240}, red, 0},
    {"white_spread_19", {255, 255, 236}, red, 0},
    // Near-grey test of the rim: minimum at least 9, spread at most 18.
    {"grey_9_10_20", paper, {9, 10, 20}, 2},
    {"grey_at_both_limits", paper, {9, 27, 20}, 2},
    {"grey_minimum_8", paper, {8, 8, 8}, 1},
    {"grey_spread_30", paper, {100, 130, 100}, 1},
    {"grey_spread_19", paper, {100, 119, 100}, 1},
    {"off_white_rim_is_grey", paper, {234, 240, 240}, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, WhiteEdgeThresholds, testing::ValuesIn(thresholdCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WhiteEdgeDetection, MaskIsExactlyTheWhiteOutsideOfARoundPhoto) {
    // A saturated disc on white, with a white hole inside it that does not reach the border.
    const int w = 61, h = 47;
    const auto inDisc = [](int x, int y) { return std::hypot(x - 30.0, y - 23.0) < 20.5; };
    const auto inHole = [](int x, int y) { return std::abs(x - 30) <= 3 && std::abs(y - 23) <= 3; };
    const Image f = frame(w, h, [&](int x, int y) {
        if (!inDisc(x, y) || inHole(x, y)) return white;
        return Rgb{std::uint8_t(40 + 3 * x), 20, std::uint8_t(230 - 4 * y)};
    });
    const Image mask = maskOf(f);
    EXPECT_EQ(maskMismatches(mask, [&](int x, int y) { return !inDisc(x, y); }), 0);
}

TEST(WhiteEdgeDetection, RimGrowsAtMostThreeStepsIntoGrey) {
    // A saturated photo in a 10-pixel white margin, with a grey rim of the given width inside
    // the photo.
    for (const int rim : {2, 5}) {
        SCOPED_TRACE(rim);
        const int w = 44, h = 36, margin = 10;
        const auto depth = [&](int x, int y) {  // steps into the photo, 0 in the margin
            return std::max(0, std::min({x, y, w - 1 - x, h - 1 - y}) - margin + 1);
        };
        const Image f = frame(w, h, [&](int x, int y) {
            const int d = depth(x, y);
            return d == 0 ? white : d <= rim ? Rgb{200, 200, 200} : Rgb{30, 90, 220};
        });
        const Image mask = maskOf(f);
        EXPECT_EQ(
            maskMismatches(mask, [&](int x, int y) { return depth(x, y) <= std::min(rim, 3); }), 0);
    }
}

TEST(WhiteEdgeDetection, WhiteAreaTouchingOnlyDiagonallyStaysUnmarked) {
    // White 3 x 3 in the top-left corner; a white 2 x 2 inside meets it only at a corner.
    const auto corner = [](int x, int y) { return x <= 2 && y <= 2; };
    const auto inner = [](int x, int y) { return x >= 3 && x <= 4 && y >= 3 && y <= 4; };
    const Image f =
        frame(8, 8, [&](int x, int y) { return corner(x, y) || inner(x, y) ? white : red; });
    EXPECT_EQ(maskMismatches(maskOf(f), corner), 0);
}

TEST(WhiteEdgeDetection, NothingToReplace) {
    const auto whiteInside = [](int x, int y) {
        return x > 2 && y > 2 && x < 7 && y < 7 ? white : red;
    };
    const struct {
        const char* name;
        int width, height;
        std::function<Rgb(int, int)> colour;
    } cases[] = {
        {"two_by_thousand", 2, 1000, [](int, int) { return white; }},
        {"thousand_by_two", 1000, 2, [](int x, int) { return x < 500 ? white : red; }},
        {"no_white_on_border", 10, 10, whiteInside},
        {"entirely_white", 9, 7, [](int, int) { return white; }},
        {"white_after_rim", 7, 7,
         [](int x, int y) {
             return x == 0 || y == 0 || x == 6 || y == 6 ? white : Rgb{90, 90, 95};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image f = frame(c.width, c.height, c.colour);
        EXPECT_FALSE(FrameExtension::overlay(f, true).has_value());
        EXPECT_FALSE(FrameExtension::overlay(f, false).has_value());
        EXPECT_TRUE(Composite::extendWhiteEdges(f, nullptr) == f);
        EXPECT_TRUE(Composite::extendWhiteEdges(f, &f) == f);
    }
    EXPECT_FALSE(FrameExtension::overlay(Image(), false).has_value());
}

// --- Fill colours -----------------------------------------------------------------------------

// Every row of the frame reads, from the right: one white pixel, a rim of three greys that the
// rim rings mark, then the pixels of `inward` (q first), then saturated padding. The marked pixels
// of every row take their colour from the search that starts at q, leftward.
struct SourceCase {
    const char* name;
    std::vector<Rgb> inward;
    Rgb expected;
    int padding = 2;  // saturated columns left of `inward`; 0 lets the search reach the frame
};

class WhiteEdgeFillSource : public testing::TestWithParam<SourceCase> {};

TEST_P(WhiteEdgeFillSource, PicksTheDarkestGreyBeforeTheFirstStop) {
    const SourceCase& c = GetParam();
    const int inwardLength = int(c.inward.size());
    const int w = 4 + inwardLength + c.padding, h = 5;
    const Rgb rim{128, 128, 128};
    const Image f = frame(w, h, [&](int x, int) {
        const int fromRight = w - 1 - x;
        if (fromRight == 0) return white;
        if (fromRight <= 3) return rim;
        if (fromRight - 4 < inwardLength) return c.inward[fromRight - 4];
        return Rgb{20, 20, 200};
    });
    const Image o = overlayOf(f);
    const Rgba filled{c.expected[0], c.expected[1], c.expected[2], 255};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool marked = x >= w - 4;
            EXPECT_EQ(rgbaAt(o, x, y), marked ? filled : Rgba{}) << x << "," << y;
        }
    }
}

constexpr Rgb grey200{200, 200, 200};
constexpr Rgb green{10, 200, 10};
const SourceCase sourceCases[] = {
    {"saturated_neighbour_copied", {{200, 40, 40}, {50, 50, 50}}, {200, 40, 40}},
    {"spread_19_counts_as_saturated", {{200, 181, 200}, {50, 50, 50}}, {200, 181, 200}},
    {"search_stops_at_saturated",
     {grey200, {180, 180, 182}, {120, 121, 119}, green, {50, 50, 50}},
     {120, 121, 119}},
    {"only_four_further_greys",
     {grey200, {190, 190, 190}, {180, 180, 180}, {170, 170, 170}, {160, 160, 160}, {150, 150, 150}},
     {160, 160, 160}},
    {"tie_keeps_the_nearer", {grey200, {150, 150, 150}, {150, 140, 145}}, {150, 150, 150}},
    {"brightness_is_the_largest_component",
     {{100, 100, 100}, {70, 88, 75}, {85, 85, 85}},
     {85, 85, 85}},
    {"lighter_greys_are_passed_over", {{60, 60, 60}, {200, 200, 200}, {70, 70, 70}}, {60, 60, 60}},
    {"search_ends_at_the_frame", {grey200, {150, 150, 150}, {100, 100, 100}}, {100, 100, 100}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, WhiteEdgeFillSource, testing::ValuesIn(sourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WhiteEdgeFill, SearchStopsAtAMarkedPixel) {
    // Columns: white, a dark rim of three greys marked from the left, 150 grey, q = 200 grey,
    // a rim of three marked from the right, white. The search from the right passes q and the
    // 150 and stops at the dark rim, which is marked and must not count.
    const int w = 10, h = 4;
    const Image f = frame(w, h, [&](int x, int) {
        if (x == 0 || x == w - 1) return white;
        if (x <= 3) return Rgb{40, 40, 40};
        if (x == 4) return Rgb{150, 150, 150};
        if (x == 5) return grey200;
        return Rgb{128, 128, 128};
    });
    const Image o = overlayOf(f);
    for (int y = 0; y < h; ++y) {
        for (const int x : {0, 3, 6, 9}) EXPECT_EQ(rgbaAt(o, x, y), (Rgba{150, 150, 150, 255}));
        for (const int x : {4, 5}) EXPECT_EQ(rgbaAt(o, x, y), (Rgba{0, 0, 0, 0}));
    }
}

TEST(WhiteEdgeFill, LeftNeighbourIsPreferredOverTheOneAbove) {
    // White block in the bottom-right corner; column 4 and row 4 carry different colours.
    const Rgb leftColour{220, 40, 90}, upColour{30, 60, 210};
    const Image f = frame(9, 9, [&](int x, int y) {
        if (x >= 5 && y >= 5) return white;
        if (x == 4) return leftColour;
        if (y == 4) return upColour;
        return red;
    });
    const Image o = overlayOf(f);
    const auto opaque = [](Rgb c) { return Rgba{c[0], c[1], c[2], 255}; };
    EXPECT_EQ(rgbaAt(o, 5, 5), opaque(leftColour));  // left and up free: left wins
    EXPECT_EQ(rgbaAt(o, 6, 5), opaque(upColour));    // only up free
    EXPECT_EQ(rgbaAt(o, 5, 8), opaque(leftColour));
    EXPECT_EQ(rgbaAt(o, 8, 5), opaque(upColour));
    EXPECT_EQ(rgbaAt(o, 4, 4), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(rgbaAt(o, 4, 5), (Rgba{0, 0, 0, 0}));
}

TEST(WhiteEdgeFill, StraightMarginRepeatsTheInnerEdgeInEveryRow) {
    // A 10-pixel white margin on the left of a photo whose rows all differ.
    const int w = 30, h = 12, margin = 10;
    const auto photo = [](int x, int y) {
        return Rgb{std::uint8_t(20 * y + 5), std::uint8_t(250 - 20 * y), std::uint8_t(7 * x)};
    };
    const Image f = frame(w, h, [&](int x, int y) { return x < margin ? white : photo(x, y); });
    const Image o = overlayOf(f);
    for (int y = 0; y < h; ++y) {
        const Rgb edge = photo(margin, y);
        for (int x = 0; x < w; ++x) {
            const Rgba expected = x < margin ? Rgba{edge[0], edge[1], edge[2], 255} : Rgba{};
            EXPECT_EQ(rgbaAt(o, x, y), expected) << x << "," << y;
        }
    }
}

}  // namespace
