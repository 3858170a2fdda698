// SPDX-License-Identifier: GPL-3.0-or-later
// Photos drawn into the blend as they decode, or read by rows into a stack, give the composite
// of their decoded frames.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/blend/blend.h"
#include "engine/image/source.h"
#include "engine/stack/stack_bands.h"
#include "engine_test_support.h"
#include "fixture_files.h"
#include "job/tessary_error.h"

namespace {

using namespace EngineTest;

// A generated photo file: the sample pattern varies with seed; a fourth band is alpha with
// transparent, half-covered and opaque pixels.
struct PhotoFile {
    const char* name;
    int width, height, bands;
    bool sixteen;
    const char* options;  // libvips save options
    int orientation;
};

InputPhoto writePhoto(const TempFolder& folder, const PhotoFile& f, int seed) {
    const double top = f.sixteen ? 65535 : 255;
    const auto sample = [&](int x, int y, int b) {
        if (b == 3) return (x + y) % 5 == 0 ? 0.0 : (x * 7 + y) % 4 == 0 ? top / 2 : top;
        return (x * (b + 2 + seed) + y * (3 - b) + 11 * seed) % 97 / 96.0 * top;
    };
    vips::VImage image = f.sixteen ? makeImage<std::uint16_t>(f.width, f.height, f.bands, sample)
                                   : makeImage<std::uint8_t>(f.width, f.height, f.bands, sample);
    if (f.orientation != 1) image.set("orientation", f.orientation);
    const auto path = folder / f.name;
    image.write_to_file((path.string() + f.options).c_str());
    return photoAt(path);
}

TEST(DrawnBlend, MatchesTheBlendOfTheDecodedFramesExactly) {
    const TempFolder folder;
    // A striped TIFF (strips decoded on several cores), a PNG with transparent pixels, a JPEG
    // taller than the canvas (cropped), a 16-bit TIFF stored upside down (orientation 3), and
    // two TIFFs drawn band by band after each other: one mirrored (orientation 2), one taller
    // than the canvas by an odd number of rows (its placement rounded); then a JPEG scaled up
    // and a PNG turned upright (orientation 6), drawn whole.
    const PhotoFile files[] = {{"strips.tif", 60, 40, 3, true, "[tile=false]", 1},
                               {"alpha.png", 60, 40, 4, false, "", 1},
                               {"tall.jpg", 60, 52, 3, false, "[Q=90]", 1},
                               {"flipped.tif", 60, 40, 3, true, "", 3},
                               {"mirrored.tif", 60, 40, 3, true, "[tile=false]", 2},
                               {"taller.tif", 60, 47, 4, false, "[tile=false]", 1},
                               {"small.jpg", 30, 20, 3, false, "[Q=90]", 1},
                               {"turned.png", 40, 60, 3, false, "", 6}};
    std::vector<InputPhoto> photos;
    for (const PhotoFile& f : files) photos.push_back(writePhoto(folder, f, 0));
    const Size canvas{60, 40};
    const std::vector<double> weights = {100, 35, 60, 80, 45, 70, 55, 40};
    const Image framed =
        render(canvas, weights, [&](int k) { return fullImage(photos[std::size_t(k)], canvas); });
    int rows = 0, anyOrder = 0, drawn = 0;
    const Image folded = render(
        canvas, weights, [&](int k) { return fullImage(photos[std::size_t(k)], canvas); },
        [&](int k) {
            PhotoLayer layer = photoLayer(photos[std::size_t(k)], canvas);
            rows += layer.rows ? 1 : 0;
            anyOrder += layer.anyOrder ? 1 : 0;
            drawn += layer.draw ? 1 : 0;
            return layer;
        });
    EXPECT_EQ(rows, 5) << "the upright and mirrored TIFFs, the PNG and the JPEG that cover it";
    EXPECT_EQ(anyOrder, 3) << "the TIFFs";
    EXPECT_EQ(drawn, 3) << "the TIFF upside down, the JPEG scaled up, the PNG turned";
    for (int y = 0; y < 40; ++y)
        ASSERT_EQ(std::memcmp(framed.row(y), folded.row(y), 60 * 16), 0) << "row " << y;
}

TEST(DrawnBlend, PhotosDecodingBandByBandAtOnceBlendAsTheirFrames) {
    // Wide enough that the photos read from the top are folded in several bands, each photo
    // read by a thread of its own ahead of the fold.
    const TempFolder folder;
    std::vector<InputPhoto> photos;
    for (int k = 0; k < 8; ++k) {
        const std::string name = "wide-" + std::to_string(k) + (k % 3 == 2 ? ".png" : ".jpg");
        photos.push_back(writePhoto(
            folder, {name.c_str(), 1500, 400, 3, false, k % 3 == 2 ? "" : "[Q=90]", 1}, k));
    }
    const Size canvas{1500, 400};
    const std::vector<double> weights = {100, 80, 70, 60, 50, 40, 30, 20};
    const Image framed =
        render(canvas, weights, [&](int k) { return fullImage(photos[std::size_t(k)], canvas); });
    const Image folded = render(
        canvas, weights, [&](int) -> Image { throw std::logic_error("no frame asked for"); },
        [&](int k) {
            PhotoLayer layer = photoLayer(photos[std::size_t(k)], canvas);
            EXPECT_TRUE(layer.rows && !layer.anyOrder);
            return layer;
        });
    for (int y = 0; y < 400; ++y)
        ASSERT_EQ(std::memcmp(framed.row(y), folded.row(y), 1500 * 16), 0) << "row " << y;
}

TEST(DrawnBlend, APhotoCutShortFailsTheBlendWhereItsRowsAreRead) {
    const TempFolder folder;
    const InputPhoto whole = writePhoto(folder, {"whole.jpg", 64, 480, 3, false, "[Q=90]", 1}, 1);
    const InputPhoto cut = writePhoto(folder, {"cut.jpg", 64, 480, 3, false, "[Q=90]", 1}, 2);
    std::filesystem::resize_file(cut.url(), std::filesystem::file_size(cut.url()) / 2);
    const Size canvas{64, 480};
    const std::vector<InputPhoto> photos = {whole, cut};
    try {
        render(
            canvas, {100, 50}, [&](int) -> Image { throw std::logic_error("no frame asked for"); },
            [&](int k) {
                PhotoLayer layer = photoLayer(photos[std::size_t(k)], canvas);
                EXPECT_TRUE(layer.rows) << "read from the top as it decodes";
                return layer;
            });
        FAIL() << "the blend of a photo cut short succeeded";
    } catch (const TessaryError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Cannot open cut.jpg.", 0), 0) << error.what();
    }
}

TEST(DrawnBlend, OnlyPhotosThatBlendAsTheirFramesAreLayers) {
    const TempFolder folder;
    const auto write = [&](const char* name, int w, int h, int bands, int orientation) {
        vips::VImage image = makeImage<std::uint8_t>(w, h, bands, [](int, int, int) { return 90; });
        if (orientation != 1) image.set("orientation", orientation);
        image.write_to_file((folder / name).c_str());
        return photoAt(folder / name);
    };
    EXPECT_TRUE(photoLayer(write("exact.png", 30, 20, 4, 1), {30, 20}));
    EXPECT_TRUE(photoLayer(write("small.png", 15, 10, 3, 1), {30, 20})) << "opaque, scaled up";
    EXPECT_TRUE(photoLayer(write("turned.jpg", 20, 30, 3, 6), {30, 20})) << "opaque, turned";
    EXPECT_FALSE(photoLayer(write("clear.png", 15, 10, 4, 1), {30, 20})) << "transparent, scaled";
    EXPECT_THROW(photoLayer(photoAt(folder / "missing.tif"), {30, 20}), TessaryError);
}

}  // namespace

namespace {

// The stack of the photos in bands, their rows read from the files where rowsAt gives them.
Image stackedInBands(const std::vector<InputPhoto>& photos, StackPlan plan,
                     const std::function<RowSource(int)>& rowsAt, std::vector<int>& decoded) {
    plan.rowsAt = rowsAt;
    auto out = Bitmap::tryCreate(int(plan.canvas.width), int(plan.canvas.height),
                                 PixelFormat::rgbaFloat, linearSRGB());
    renderStackBands(
        plan,
        [&](int k) {
            decoded.push_back(k);
            return fullImage(photos[std::size_t(k)], plan.canvas);
        },
        [&](const Image& band, int firstRow) {
            for (int y = 0; y < band.height(); ++y)
                std::memcpy(out->row(firstRow + y), band.row(y), 16 * std::size_t(band.width()));
        });
    return Image(std::move(*out));
}

}  // namespace

TEST(StackFromFiles, RowsReadFromThePhotosStackAsTheirFramesExactly) {
    const TempFolder folder;
    // Striped TIFFs (one with transparent pixels, one mirrored, one taller than the canvas by
    // an odd number of rows) read band by band, beside photos that are decoded whole: a tiled
    // TIFF, one stored upside down, a PNG and a JPEG scaled up.
    struct File {
        PhotoFile file;
        bool byRows;
    };
    const File files[] = {
        {{"a.tif", 61, 43, 3, true, "[tile=false]", 1}, true},
        {{"alpha.tif", 61, 43, 4, true, "[tile=false]", 1}, true},
        {{"tiled.tif", 61, 43, 3, true, "[tile,tile-width=16,tile-height=16]", 1}, false},
        {{"mirrored.tif", 61, 43, 3, true, "[tile=false]", 2}, true},
        {{"flipped.tif", 61, 43, 3, true, "[tile=false]", 3}, false},
        {{"taller.tif", 61, 50, 3, true, "[tile=false]", 1}, true},
        {{"b.png", 61, 43, 3, false, "", 1}, false},
        {{"small.jpg", 31, 22, 3, false, "[Q=90]", 1}, false}};
    std::vector<InputPhoto> photos;
    std::vector<int> wholeOnes;
    for (int i = 0; i < int(std::size(files)); ++i) {
        photos.push_back(writePhoto(folder, files[i].file, i));
        if (!files[i].byRows) wholeOnes.push_back(i);
    }
    const Size canvas{61, 43};
    for (const StackMode mode : {StackMode::median, StackMode::lighten, StackMode::clipped}) {
        for (const bool covered : {false, true}) {
            SCOPED_TRACE(std::to_string(int(mode)) + (covered ? " covered" : ""));
            StackPlan plan{canvas,       {100, 35, 60, 80, 45, 70, 55, 40},
                           {mode, 2.5},  WhiteEdgeFill::off,
                           std::nullopt, 7};
            plan.covered = covered;
            std::vector<int> decoded, decodedWhole;
            const Image fromFrames = stackedInBands(photos, plan, nullptr, decodedWhole);
            EXPECT_EQ(decodedWhole.size(), std::size(files));
            // The rows read band after band from the top, and in any order on all cores.
            for (const bool anyOrder : {false, true}) {
                SCOPED_TRACE(anyOrder ? "in any order" : "from the top");
                plan.rowsInAnyOrder = anyOrder;
                decoded.clear();
                const Image fromRows = stackedInBands(
                    photos, plan, [&](int k) { return photoRows(photos[std::size_t(k)], canvas); },
                    decoded);
                EXPECT_EQ(decoded, wholeOnes) << "only the photos that cannot be read by rows";
                for (int y = 0; y < 43; ++y)
                    ASSERT_EQ(std::memcmp(fromFrames.row(y), fromRows.row(y), 61 * 16), 0)
                        << "row " << y;
            }
        }
    }
}

TEST(StackFromFiles, PhotosBeyondThoseKeptOpenAreReadByRowsBandByBand) {
    const TempFolder folder;
    const auto path = folder / "a.tif";
    makeImage<std::uint16_t>(9, 5, 3, [](int x, int y, int b) {
        return (x * 3 + y + b) * 700.0;
    }).write_to_file((path.string() + "[tile=false]").c_str());
    const std::vector<InputPhoto> photos(100, photoAt(path));
    StackPlan plan{{9, 5},
                   std::vector<double>(100, 50),
                   {StackMode::median, 2.5},
                   WhiteEdgeFill::off,
                   std::nullopt,
                   2};
    int sources = 0;
    std::vector<int> decoded, decodedWhole;
    const Image fromRows = stackedInBands(
        photos, plan,
        [&](int k) {
            ++sources;
            return photoRows(photos[std::size_t(k)], plan.canvas);
        },
        decoded);
    // 64 photos stay open; the other 36 are opened again for each of the three bands, and no
    // frame is decoded whole (it would go to the temporary files).
    EXPECT_EQ(sources, 100 + 36 * 3);
    EXPECT_TRUE(decoded.empty());
    const Image fromFrames = stackedInBands(photos, plan, nullptr, decodedWhole);
    for (int y = 0; y < 5; ++y)
        ASSERT_EQ(std::memcmp(fromFrames.row(y), fromRows.row(y), 9 * 16), 0) << "row " << y;
    // With white edges to fill, every frame is decoded whole.
    plan.fill = WhiteEdgeFill::nearby;
    plan.weights.resize(3);
    decoded.clear();
    sources = 0;
    stackedInBands(
        photos, plan,
        [&](int k) {
            ++sources;
            return photoRows(photos[std::size_t(k)], plan.canvas);
        },
        decoded);
    EXPECT_EQ(sources, 0);
    EXPECT_EQ(decoded, (std::vector<int>{0, 1, 2}));
}
