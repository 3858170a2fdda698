// SPDX-License-Identifier: GPL-3.0-or-later
// Photos drawn into the blend as they decode give the composite of their decoded frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "fixture_files.h"
#include "job/tessary_error.h"

namespace {

using namespace EngineTest;

TEST(DrawnBlend, MatchesTheBlendOfTheDecodedFramesExactly) {
    const TempFolder folder;
    // A striped TIFF (strips decoded on several cores), a PNG with transparent pixels, a JPEG
    // taller than the canvas (cropped), a 16-bit TIFF stored upside down (orientation 3), and
    // two TIFFs drawn band by band after each other: one mirrored (orientation 2), one taller
    // than the canvas by an odd number of rows (its placement rounded); then a JPEG scaled up
    // and a PNG turned upright (orientation 6), drawn whole.
    struct File {
        const char* name;
        int width, height, bands;
        bool sixteen;
        const char* options;
        int orientation;
    };
    const File files[] = {{"strips.tif", 60, 40, 3, true, "[tile=false]", 1},
                          {"alpha.png", 60, 40, 4, false, "", 1},
                          {"tall.jpg", 60, 52, 3, false, "[Q=90]", 1},
                          {"flipped.tif", 60, 40, 3, true, "", 3},
                          {"mirrored.tif", 60, 40, 3, true, "[tile=false]", 2},
                          {"taller.tif", 60, 47, 4, false, "[tile=false]", 1},
                          {"small.jpg", 30, 20, 3, false, "[Q=90]", 1},
                          {"turned.png", 40, 60, 3, false, "", 6}};
    std::vector<InputPhoto> photos;
    for (const File& f : files) {
        const auto sample = [&](int x, int y, int b) {
            if (b == 3) return (x + y) % 5 == 0 ? 0.0 : (x * 7 + y) % 4 == 0 ? 128.0 : 255.0;
            const double v = (x * (b + 2) + y * (3 - b)) % 97 / 96.0;
            return f.sixteen ? v * 65535 : v * 255;
        };
        vips::VImage image = f.sixteen
                                 ? makeImage<std::uint16_t>(f.width, f.height, f.bands, sample)
                                 : makeImage<std::uint8_t>(f.width, f.height, f.bands, sample);
        if (f.orientation != 1) image.set("orientation", f.orientation);
        const auto path = folder / f.name;
        image.write_to_file((path.string() + f.options).c_str());
        photos.push_back(photoAt(path));
    }
    const Size canvas{60, 40};
    const std::vector<double> weights = {100, 35, 60, 80, 45, 70, 55, 40};
    const Image framed =
        render(canvas, weights, [&](int k) { return fullImage(photos[std::size_t(k)], canvas); });
    // Photos of one core's decoder are decoded ahead, or streamed where they are not.
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "decoded ahead" : "streamed");
        int drawn = 0, banded = 0, decodedAhead = 0;
        const Image streamed = renderWithDrawers(
            canvas, weights, [&](int k) { return fullImage(photos[std::size_t(k)], canvas); },
            [&](int k) {
                LayerDrawer drawer = photoDrawer(photos[std::size_t(k)], canvas);
                drawn += drawer ? 1 : 0;
                banded += drawer.drawRows ? 1 : 0;
                decodedAhead += drawer.decodeAhead ? 1 : 0;
                if (!ahead) drawer.decodeAhead = nullptr;
                return drawer;
            });
        EXPECT_EQ(drawn, 8) << "every photo is opaque or covers the canvas unscaled";
        EXPECT_EQ(banded, 3) << "the upright and mirrored TIFFs";
        EXPECT_EQ(decodedAhead, 4) << "the PNGs and JPEGs";
        for (int y = 0; y < 40; ++y)
            ASSERT_EQ(std::memcmp(framed.row(y), streamed.row(y), 60 * 16), 0) << "row " << y;
    }
}

TEST(DrawnBlend, OnlyPhotosThatBlendAsTheirFramesGetADrawer) {
    const TempFolder folder;
    const auto write = [&](const char* name, int w, int h, int bands, int orientation) {
        vips::VImage image = makeImage<std::uint8_t>(w, h, bands, [](int, int, int) { return 90; });
        if (orientation != 1) image.set("orientation", orientation);
        image.write_to_file((folder / name).c_str());
        return photoAt(folder / name);
    };
    EXPECT_TRUE(photoDrawer(write("exact.png", 30, 20, 4, 1), {30, 20}));
    EXPECT_TRUE(photoDrawer(write("small.png", 15, 10, 3, 1), {30, 20})) << "opaque, scaled up";
    EXPECT_TRUE(photoDrawer(write("turned.jpg", 20, 30, 3, 6), {30, 20})) << "opaque, turned";
    EXPECT_FALSE(photoDrawer(write("clear.png", 15, 10, 4, 1), {30, 20})) << "transparent, scaled";
    EXPECT_THROW(photoDrawer(photoAt(folder / "missing.tif"), {30, 20}), TessaryError);
}

}  // namespace
