// SPDX-License-Identifier: GPL-3.0-or-later
// Pixel values a hostile or broken file can carry into the engine's float frames (a float TIFF
// holds any bit pattern): NaN and infinities must turn into defined samples wherever a frame is
// stored at a fixed depth, never into a table index or an integer conversion out of range.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include "engine/image/draw.h"
#include "engine/image/source.h"
#include "job/job.h"
#include "job/tessary_error.h"

namespace {

using Composite::Bitmap;
using Composite::Image;
using Composite::PixelFormat;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// One opaque pixel per special value, and one with a NaN alpha.
Image specialFrame() {
    const float values[][4] = {
        {nan, nan, nan, 1},  {inf, inf, inf, 1},      {-inf, -inf, -inf, 1},
        {nan, inf, -inf, 1}, {0.5f, 0.5f, 0.5f, nan}, {nan, 0.5f, 0.5f, 0.5f},
    };
    auto bitmap = Bitmap::tryCreate(6, 1, PixelFormat::rgbaFloat, Composite::linearSRGB());
    auto* px = reinterpret_cast<float*>(bitmap->row(0));
    for (const auto& v : values)
        for (float c : v) *px++ = c;
    return Image(std::move(*bitmap));
}

template <class T>
T sample(const Bitmap& bitmap, int x, int c) {
    return reinterpret_cast<const T*>(bitmap.row(0))[4 * x + c];
}

TEST(HostilePixels, NaNAndInfinitiesStoreAsDefinedSamples) {
    const Image frame = specialFrame();
    const struct {
        int bits;
        Composite::ColorSpaceRef space;
    } targets[] = {{8, Composite::sRGB()},
                   {8, Composite::displayP3()},
                   {16, Composite::displayP3()},
                   {16, Composite::linearRec2020()}};
    for (const auto& target : targets) {
        Bitmap out = Composite::rgbContext({6, 1}, target.bits, target.space);
        Composite::draw(frame, out, {0, 0, 6, 1});
        const int top = target.bits == 8 ? 255 : 65535;
        auto at = [&](int x, int c) {
            return target.bits == 8 ? int(sample<std::uint8_t>(out, x, c))
                                    : int(sample<std::uint16_t>(out, x, c));
        };
        SCOPED_TRACE(std::to_string(target.bits) + " bits");
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(at(0, c), 0) << "NaN is stored as black";
            EXPECT_EQ(at(2, c), 0) << "-infinity is stored as black";
            // Through a matrix, infinity times a zero coefficient is NaN again: only a space
            // that needs none keeps +infinity as the brightest sample.
            if (target.space == Composite::sRGB()) {
                EXPECT_EQ(at(1, c), top);
            }
        }
    }
    // Converted to the 8-bit copies that the white-edge analysis and the preview use.
    const Image preview = Composite::converted(frame, PixelFormat::rgbx8, Composite::sRGB());
    EXPECT_EQ(preview.row(0)[0], 0);
    EXPECT_EQ(preview.row(0)[4], 255);
    const Image overlay = Composite::converted(frame, PixelFormat::rgba8, Composite::sRGB());
    EXPECT_EQ(overlay.row(0)[0], 0);
}

// A 32-bit float RGB TIFF whose samples are NaN, infinities and ordinary values, as a broken
// or hostile exporter could write it.
std::filesystem::path specialFloatTIFF() {
    const auto file = std::filesystem::temp_directory_path() /
                      ("tessary-special-" + std::to_string(::getpid()) + ".tif");
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(file.c_str(), "w"), TIFFClose);
    const int w = 16, h = 12;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const float cycle[] = {nan, inf, -inf, 0.5f, nan, 0.25f, inf, 1e30f};
    std::vector<float> row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = cycle[(i + std::size_t(y)) % 8];
        TIFFWriteScanline(tif.get(), row.data(), std::uint32_t(y), 0);
    }
    return file;
}

TEST(HostilePixels, FloatFileOfNaNAndInfinitiesPreviewsAndOpensSafely) {
    const std::filesystem::path file = specialFloatTIFF();
    const InputPhoto photo{file.string(), "special.tif", file.string(), std::nullopt};
    // Whether the decoder takes such a file or refuses it with its message, nothing may read
    // outside the engine's tables on the way to the preview or the saved bitmap.
    try {
        const Image thumbnail = Composite::thumbnail(photo, 64);
        const Image shown = Composite::converted(thumbnail, PixelFormat::rgbx8, Composite::sRGB());
        EXPECT_EQ(shown.width(), 16);
        const Image frame = Composite::fullImage(photo, {32, 24});
        Bitmap saved = Composite::rgbContext({32, 24}, 16, Composite::displayP3());
        Composite::draw(frame, saved, {0, 0, 32, 24});
    } catch (const TessaryError& refused) {
        EXPECT_TRUE(std::string(refused.what()).find("special.tif") != std::string::npos)
            << refused.what();
    }
    std::filesystem::remove(file);
}

}  // namespace
