// SPDX-License-Identifier: GPL-3.0-or-later
// Reading photo files: sizes, orientation, previews, full frames, colour and every failure.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>

#include "engine/blend/blend.h"
#include "engine/image/draw_view.h"
#include "engine/image/fit.h"
#include "engine/image/source.h"
#include "engine_test_support.h"
#include "fixture_files.h"
#include "job/tessary_error.h"
#include "mosaic_dng.h"
#include "support/test_data.h"

namespace {

using namespace EngineTest;

double decodeSRGB(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The sentence of a message, without the reason that follows it after a blank line.
template <class F>
std::string sentenceOf(F&& f) {
    const std::string message = messageOf(std::forward<F>(f));
    return message.substr(0, message.find("\n\n"));
}

// A picture whose stored top-left 16 x 16 corner is red and whose rest is blue.
vips::VImage cornerImage(int w, int h) {
    return makeImage<std::uint8_t>(w, h, 3, [](int x, int y, int b) {
        const bool corner = x < 16 && y < 16;
        return corner ? (b == 0 ? 255 : 0) : (b == 2 ? 255 : 0);
    });
}

vips::VImage withOrientation(vips::VImage image, int orientation) {
    image = image.copy();
    image.set(VIPS_META_ORIENTATION, orientation);
    return image;
}

class Source : public ::testing::Test {
  protected:
    TempFolder folder;
};

TEST_F(Source, EveryFormatDecodesToTheSameColour) {
    struct Case {
        const char* file;
        bool sixteenBit;
        const char* options;
        double tolerance;  // linear light; lossy codecs shift a flat colour a little
    };
    const Case cases[] = {{"a.jpg", false, "[Q=98]", 0.01},
                          {"a.png", false, "", 1e-5},
                          {"a16.png", true, "", 1e-5},
                          {"a.tif", false, "", 1e-5},
                          {"a16.tif", true, "[compression=lzw]", 1e-5},
                          {"a.webp", false, "[lossless]", 1e-5},
                          {"a.heic", false, "[Q=95]", 0.02},
                          {"a.avif", false, "[Q=95]", 0.02}};
    const int rgb[3] = {100, 150, 200};
    for (const Case& c : cases) {
        const auto path = folder / c.file;
        vips::VImage image =
            c.sixteenBit
                ? makeImage<std::uint16_t>(64, 48, 3, [&](int, int, int b) { return rgb[b] * 257; })
                : makeImage<std::uint8_t>(64, 48, 3, [&](int, int, int b) { return rgb[b]; });
        image.write_to_file((path.string() + c.options).c_str());
        const InputPhoto photo = photoAt(path);
        ASSERT_EQ(sourceSize(photo), (Size{64, 48})) << c.file;
        const RGBA p = floatAt(fullImage(photo, {64, 48}), 30, 20);
        const RGBA t = floatAt(thumbnail(photo, 32), 15, 10);
        for (const RGBA& q : {p, t}) {
            EXPECT_NEAR(q.r, decodeSRGB(100 / 255.0), c.tolerance) << c.file;
            EXPECT_NEAR(q.g, decodeSRGB(150 / 255.0), c.tolerance) << c.file;
            EXPECT_NEAR(q.b, decodeSRGB(200 / 255.0), c.tolerance) << c.file;
            EXPECT_EQ(q.a, 1) << c.file;
        }
    }
}

TEST_F(Source, CmykJpegWithoutProfileIsConvertedByLibvips) {
    makeImage<std::uint8_t>(32, 16, 4,
                            [](int x, int, int b) { return x < 16 ? 0 : (b == 3 ? 255 : 0); })
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
        .jpegsave((folder / "cmyk.jpg").c_str(), vips::VImage::option()->set("Q", 100));
    const Image frame = fullImage(photoAt(folder / "cmyk.jpg"), {32, 16});
    EXPECT_GT(floatAt(frame, 4, 8).g, 0.8f);    // no ink: paper white
    EXPECT_LT(floatAt(frame, 28, 8).g, 0.08f);  // full black ink
}

TEST_F(Source, OrientationSwapsTheSizeOnlyForTransposingCodes) {
    const vips::VImage image = cornerImage(60, 40);
    image.jpegsave((folder / "plain.jpg").c_str());
    withOrientation(image, 6).jpegsave((folder / "six.jpg").c_str());
    withOrientation(image, 3).jpegsave((folder / "three.jpg").c_str());
    EXPECT_EQ(sourceSize(photoAt(folder / "plain.jpg")), (Size{60, 40}));
    EXPECT_EQ(sourceSize(photoAt(folder / "six.jpg")), (Size{40, 60}));
    EXPECT_EQ(sourceSize(photoAt(folder / "three.jpg")), (Size{60, 40}));

    // The decoded JPEG is upright: the stored top-left corner is now at the top right.
    const Image frame = fullImage(photoAt(folder / "six.jpg"), {40, 60});
    EXPECT_GT(floatAt(frame, 36, 3).r, 0.9f);
    EXPECT_LT(floatAt(frame, 3, 3).r, 0.1f);
}

TEST_F(Source, EveryOrientationPutsTheStoredCornerWhereTheCodeSays) {
    // Corner positions after orientation 1...8: 0 top-left, 1 top-right, 2 bottom-right,
    // 3 bottom-left.
    const int corner[9] = {0, 0, 1, 2, 3, 0, 1, 2, 3};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const auto path = folder / ("o" + std::to_string(orientation) + ".tif");
        withOrientation(cornerImage(60, 40), orientation).tiffsave(path.c_str());
        const Size size = sourceSize(photoAt(path));
        const Image frame = fullImage(photoAt(path), size);
        const int w = frame.width() - 4, h = frame.height() - 4;
        const int xs[4] = {3, w, w, 3}, ys[4] = {3, 3, h, h};
        for (int c = 0; c < 4; ++c) {
            const bool red = floatAt(frame, xs[c], ys[c]).r > 0.5f;
            EXPECT_EQ(red, c == corner[orientation]) << "orientation " << orientation;
        }
        const Image preview = thumbnail(photoAt(path), 30);
        EXPECT_EQ(std::max(preview.width(), preview.height()), 30);
        EXPECT_EQ(preview.width() > preview.height(), orientation < 5) << orientation;
    }
}

TEST_F(Source, FailuresNameThePhoto) {
    writeText(folder / "notes.jpg", "this is not a picture\n");
    const vips::VImage noise = makeImage<std::uint8_t>(
        300, 200, 3, [](int x, int y, int b) { return (x * 31 + y * 17 + b * 7) % 256; });
    noise.jpegsave((folder / "whole.jpg").c_str());
    noise.pngsave((folder / "whole.png").c_str());
    noise.tiffsave((folder / "whole.tif").c_str());
    for (const char* name : {"whole.jpg", "whole.png", "whole.tif"}) {
        auto bytes = readBytes(folder / name);
        bytes.resize(bytes.size() * 2 / 3);
        writeBytes(folder / (std::string("cut-") + name), bytes);
    }
    // Compressed TIFF data overwritten in the middle: the directory is intact, the strips not.
    noise.tiffsave((folder / "lzw.tif").c_str(),
                   vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW));
    {
        auto bytes = readBytes(folder / "lzw.tif");
        std::fill(bytes.begin() + std::ptrdiff_t(bytes.size() / 3),
                  bytes.begin() + std::ptrdiff_t(bytes.size() / 2), char(0xFF));
        writeBytes(folder / "corrupt.tif", bytes);
        const InputPhoto photo = photoAt(folder / "corrupt.tif");
        EXPECT_EQ(sourceSize(photo), (Size{300, 200}));
        EXPECT_EQ(sentenceOf([&] { fullImage(photo, {300, 200}); }), "Cannot open corrupt.tif.");
        EXPECT_EQ(sentenceOf([&] { thumbnail(photo, 100); }), "Cannot preview corrupt.tif.");
    }
    // Cut at several points: an error raised while the last rows decode must not be lost.
    for (const int percent : {40, 90, 97}) {
        auto bytes = readBytes(folder / "whole.jpg");
        bytes.resize(bytes.size() * std::size_t(percent) / 100);
        const auto path = folder / ("cut" + std::to_string(percent) + ".jpg");
        writeBytes(path, bytes);
        EXPECT_EQ(sentenceOf([&] {
                      fullImage(photoAt(path), {300, 200});
                  }),
                  "Cannot open " + path.filename().string() + ".");
        EXPECT_EQ(sentenceOf([&] { thumbnail(photoAt(path), 100); }),
                  "Cannot preview " + path.filename().string() + ".");
    }
    // The reason follows the sentence.
    EXPECT_EQ(messageOf([&] {
                  fullImage(photoAt(folder / "missing.jpg"), {30, 20});
              }),
              "Cannot open missing.jpg.\n\nNo such file or directory");
    EXPECT_EQ(messageOf([&] { sourceSize(photoAt(folder / "notes.jpg")); }),
              "Cannot read notes.jpg.\n\nNot a JPEG, PNG, TIFF, HEIF, WebP or camera raw file");
    EXPECT_EQ(messageOf([&] { thumbnail(photoAt(folder / "cut-whole.jpg"), 100); }),
              "Cannot preview cut-whole.jpg.\n\nVipsJpeg: Premature end of input file");
    for (const std::string name : {"notes.jpg", "missing.jpg"}) {
        const InputPhoto photo = photoAt(folder / name);
        EXPECT_EQ(sentenceOf([&] { sourceSize(photo); }), "Cannot read " + name + ".");
        EXPECT_EQ(sentenceOf([&] { thumbnail(photo, 100); }), "Cannot preview " + name + ".");
        EXPECT_EQ(sentenceOf([&] { fullImage(photo, {30, 20}); }), "Cannot open " + name + ".");
    }
    // Truncated files are refused instead of being returned grey or partly black. JPEG and
    // PNG keep a readable header; libtiff wrote the TIFF's directory after the pixels.
    for (const std::string name : {"cut-whole.jpg", "cut-whole.png", "cut-whole.tif"}) {
        const InputPhoto photo = photoAt(folder / name);
        if (name.ends_with(".tif"))
            EXPECT_EQ(sentenceOf([&] { sourceSize(photo); }), "Cannot read " + name + ".");
        else
            EXPECT_EQ(sourceSize(photo), (Size{300, 200})) << name;
        EXPECT_EQ(sentenceOf([&] { fullImage(photo, {300, 200}); }), "Cannot open " + name + ".");
        EXPECT_EQ(sentenceOf([&] { thumbnail(photo, 100); }), "Cannot preview " + name + ".");
    }
}

TEST_F(Source, ZeroWidthOrHeightInTheHeaderCannotBeRead) {
    makeImage<std::uint8_t>(16, 8, 3, [](int, int, int) {
        return 128;
    }).jpegsave((folder / "base.jpg").c_str());
    const auto bytes = readBytes(folder / "base.jpg");
    for (const int field : {0, 2}) {  // height, then width, after the SOF precision byte
        auto patched = bytes;
        for (std::size_t i = 0; i + 8 < patched.size(); ++i)
            if (std::uint8_t(patched[i]) == 0xFF && std::uint8_t(patched[i + 1]) == 0xC0) {
                patched[i + 5 + field] = 0;
                patched[i + 6 + field] = 0;
                break;
            }
        const auto path = folder / ("zero" + std::to_string(field) + ".jpg");
        writeBytes(path, patched);
        EXPECT_EQ(sentenceOf([&] { sourceSize(photoAt(path)); }),
                  "Cannot read " + path.filename().string() + ".");
    }
}

TEST_F(Source, AFrameTooLargeForMemoryIsRefusedFromItsHeader) {
    // A few hundred bytes that claim 200000 x 200000 RGB pixels.
    const auto path = folder / "huge.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 200000);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 200000);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 200000);
    char data[16] = {};
    TIFFWriteRawStrip(tiff, 0, data, sizeof data);
    TIFFClose(tiff);
    ASSERT_LT(fs::file_size(path), 1000u);
    EXPECT_EQ(sourceSize(photoAt(path)), (Size{200000, 200000}));
    EXPECT_EQ(sentenceOf([&] { fullImage(photoAt(path), {300, 200}); }), "Cannot open huge.tif.");
    EXPECT_EQ(messageOf([&] { thumbnail(photoAt(path), 100); }),
              "Cannot preview huge.tif.\n\nNot enough memory for a 40000-megapixel photo");
}

// A 16-bit LZW TIFF of w x h in strips of rowsPerStrip rows: red tells the stored row, green
// the stored column.
void writeStripedTiff(const std::filesystem::path& path, int w, int h, int rowsPerStrip,
                      int orientation) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    std::vector<std::uint16_t> row(w * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            row[3 * x] = std::uint16_t(y * 200);  // red: the stored row
            row[3 * x + 1] = std::uint16_t(x * 1000);
            row[3 * x + 2] = 0;
        }
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), std::uint32_t(y)), 1);
    }
    TIFFClose(tiff);
}

// Strips of a TIFF are decoded on several cores and converted as each one finishes: every row
// must still land where it belongs, also when the picture is stored upside down.
TEST_F(Source, TiffStripsLandOnTheirRows) {
    constexpr int w = 40, h = 301, rowsPerStrip = 3;  // 101 strips, the last one short
    for (const int orientation : {1, 3}) {
        const auto path = folder / ("strips" + std::to_string(orientation) + ".tif");
        writeStripedTiff(path, w, h, rowsPerStrip, orientation);
        const Image frame = fullImage(photoAt(path), {w, h});
        for (int y = 0; y < h; ++y) {
            const int stored = orientation == 1 ? y : h - 1 - y;
            const int x = y % w, storedX = orientation == 1 ? x : w - 1 - x;
            ASSERT_NEAR(floatAt(frame, x, y).r, decodeSRGB(stored * 200 / 65535.0), 1e-5)
                << "orientation " << orientation << ", row " << y;
            ASSERT_NEAR(floatAt(frame, x, y).g, decodeSRGB(storedX * 1000 / 65535.0), 1e-5)
                << "orientation " << orientation << ", row " << y;
        }
    }
}

// A stack reads a photo's rows a band at a time, bands that start and end inside strips (the
// strip a band ends inside is kept for the next): whatever the order, every band holds the
// photo's own rows.
TEST_F(Source, BandsReadFromStripsHoldTheirRows) {
    constexpr int w = 24, h = 101, rowsPerStrip = 16;  // 7 strips, the last one short
    const auto path = folder / "bands.tif";
    writeStripedTiff(path, w, h, rowsPerStrip, 1);
    const Image frame = fullImage(photoAt(path), {w, h});
    const RowSource rows = photoRows(photoAt(path), {w, h});
    ASSERT_TRUE(rows);
    auto band = Bitmap::tryCreate(w, 40, PixelFormat::rgbaFloat, linearSRGB());
    ASSERT_TRUE(band);
    const auto check = [&](int y0, int y1) {
        rows(*band, y0, y1);
        for (int y = y0; y < y1; ++y)
            ASSERT_EQ(std::memcmp(band->row(y - y0), frame.row(y), 16 * std::size_t(w)), 0)
                << "band " << y0 << " to " << y1 << ", row " << y;
    };
    for (const int step : {5, 16, 23, 40})
        for (int y0 = 0; y0 < h; y0 += step) check(y0, std::min(h, y0 + step));
    // Backwards, again, and a band that reaches back into the strip kept before it.
    for (int y0 = h - 7; y0 >= 0; y0 -= 7) check(y0, y0 + 7);
    check(30, 36), check(30, 36), check(36, 50), check(33, 40), check(0, 40);
}

TEST_F(Source, SixteenBitTiffKeepsItsPrecision) {
    const vips::VImage ramp = makeImage<std::uint16_t>(
        256, 4, 3, [](int x, int, int b) { return x * 256 + b * 37 + 11; });
    ramp.tiffsave((folder / "ramp.tif").c_str());
    const Image frame = fullImage(photoAt(folder / "ramp.tif"), {256, 4});
    for (int x = 0; x < 256; x += 15) {
        const double expected = decodeSRGB((x * 256 + 11) / 65535.0);
        EXPECT_NEAR(floatAt(frame, x, 2).r, expected, 2e-6 + expected * 1e-5) << x;
    }
}

TEST_F(Source, AlphaArrivesPremultiplied) {
    // Opaque, half-transparent and transparent columns of white.
    const auto alphaAt = [](int x) { return x < 3 ? 1.0 : x < 6 ? 0.5 : 0.0; };
    makeImage<std::uint8_t>(9, 4, 4, [&](int x, int, int b) {
        return b == 3 ? 255 * alphaAt(x) : 255;
    }).pngsave((folder / "alpha.png").c_str());
    makeImage<std::uint16_t>(9, 4, 4, [&](int x, int, int b) {
        return b == 3 ? 65535 * alphaAt(x) : 65535;
    }).tiffsave((folder / "alpha.tif").c_str());
    for (const char* name : {"alpha.png", "alpha.tif"}) {
        const Image frame = fullImage(photoAt(folder / name), {9, 4});
        for (const int x : {1, 4, 7}) {
            EXPECT_NEAR(floatAt(frame, x, 1).a, alphaAt(x), 0.003) << name << " " << x;
            EXPECT_NEAR(floatAt(frame, x, 1).r, alphaAt(x), 0.003) << name << " " << x;
        }
    }
}

// The frames of one render may reuse each other's memory: a photo's transparent pixels must
// not show the frame decoded before it.
TEST_F(Source, TransparentPixelsInARenderShowNoEarlierFrame) {
    constexpr int w = 640, h = 480;  // frames large enough for their memory to be reused
    const auto save = [&](const char* name, int bands, std::uint16_t r, std::uint16_t g) {
        makeImage<std::uint16_t>(w, h, bands, [&](int, int, int b) {
            return b == 0 ? r : b == 1 ? g : 0;  // the alpha band, when there is one, is 0
        }).tiffsave((folder / name).c_str());
        return photoAt(folder / name);
    };
    const InputPhoto photos[] = {save("red.tif", 3, 65535, 0), save("green.tif", 3, 0, 65535),
                                 save("clear.tif", 4, 65535, 65535)};
    const Image composite = render({w, h}, {100, 100, 100}, [&](int k) {
        return fullImage(photos[k], {w, h});
    });
    for (const int y : {0, h / 2, h - 1}) {
        EXPECT_NEAR(floatAt(composite, w / 2, y).r, 0.5, 1e-5) << y;
        EXPECT_NEAR(floatAt(composite, w / 2, y).g, 0.5, 1e-5) << y;
    }
}

std::vector<std::uint8_t> adobeRGBProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

TEST_F(Source, EmbeddedProfilesAreHonoured) {
    // An Adobe RGB JPEG patch: converted through its profile, not read as sRGB.
    vips::VImage patch = makeImage<std::uint8_t>(32, 32, 3, [](int, int, int b) {
        const int c[3] = {60, 170, 90};
        return c[b];
    });
    setProfile(patch, adobeRGBProfile());
    patch.jpegsave(
        (folder / "adobe.jpg").c_str(),
        vips::VImage::option()->set("Q", 100)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
    const RGBA p = floatAt(fullImage(photoAt(folder / "adobe.jpg"), {32, 32}), 16, 16);
    // What lcms2 makes of the patch; read as sRGB its red would be +0.045, not negative.
    const auto adobe = adobeRGBProfile();
    const auto& linear = linearSRGB()->iccProfile();
    cmsHPROFILE from = cmsOpenProfileFromMem(adobe.data(), cmsUInt32Number(adobe.size()));
    cmsHPROFILE to = cmsOpenProfileFromMem(linear.data(), cmsUInt32Number(linear.size()));
    cmsHTRANSFORM transform =
        cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    const std::uint8_t in[3] = {60, 170, 90};
    float expected[3];
    cmsDoTransform(transform, in, expected, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    EXPECT_LT(expected[0], -0.05f);
    EXPECT_NEAR(p.r, expected[0], 0.004);
    EXPECT_NEAR(p.g, expected[1], 0.004);
    EXPECT_NEAR(p.b, expected[2], 0.004);

    // Display P3 red in a 16-bit TIFF lies outside sRGB: it survives as extended values.
    vips::VImage red =
        makeImage<std::uint16_t>(4, 4, 3, [](int, int, int b) { return b == 0 ? 65535 : 0; });
    setProfile(red, displayP3()->iccProfile());
    red.tiffsave((folder / "p3.tif").c_str());
    const RGBA q = floatAt(fullImage(photoAt(folder / "p3.tif"), {4, 4}), 1, 1);
    EXPECT_NEAR(q.r, 1.2249, 2e-3);
    EXPECT_NEAR(q.g, -0.0420, 2e-3);
    EXPECT_NEAR(q.b, -0.0197, 2e-3);
}

TEST_F(Source, ThumbnailsAreBoundedAndKeepColour) {
    makeImage<std::uint8_t>(800, 600, 3, [](int, int, int b) {
        const int c[3] = {200, 100, 50};
        return c[b];
    }).jpegsave((folder / "big.jpg").c_str(), vips::VImage::option()->set("Q", 100));
    const Image preview = thumbnail(photoAt(folder / "big.jpg"), 100);
    EXPECT_EQ(preview.width(), 100);
    EXPECT_EQ(preview.height(), 75);
    EXPECT_EQ(preview.format(), PixelFormat::rgbaFloat);
    const RGBA p = floatAt(preview, 50, 37);
    EXPECT_NEAR(p.r, decodeSRGB(200 / 255.0), 0.01);
    EXPECT_NEAR(p.g, decodeSRGB(100 / 255.0), 0.01);
    EXPECT_NEAR(p.b, decodeSRGB(50 / 255.0), 0.01);
    // Never enlarged.
    EXPECT_EQ(thumbnail(photoAt(folder / "big.jpg"), 5000).width(), 800);
}

// A TIFF's thumbnail is read a band of rows at a time, never decoded whole, and has the pixels
// of the whole photo drawn at the thumbnail's size: the same ones when the photo is stored
// upright, the same up to rounding when it is turned. Strips of 8 rows put seams in every band;
// tiles are read through libvips, signed samples (strips libvips reads) whole; the alpha and
// the detail show a band that drops or doubles a row.
TEST_F(Source, ATiffThumbnailHasTheWholePhotosPixels) {
    const vips::VImage detail = makeImage<std::uint16_t>(301, 203, 4, [](int x, int y, int b) {
        return b == 3 ? (x + y) % 7 == 0 ? 0 : 65535 - y * 100
                      : (x * 211 + y * 97 + b * 7919) % 65536;
    });
    struct Case {
        const char* name;
        vips::VImage image;
        vips::VOption* (*options)();
        bool libtiff;  // read by the libtiff decoder rather than libvips
    };
    const Case cases[] = {
        {"strips of 8 rows", detail, [] { return vips::VImage::option()->set("tile_height", 8); },
         true},
        {"16 x 16 tiles", detail,
         [] {
             return vips::VImage::option()
                 ->set("tile", true)
                 ->set("tile_width", 16)
                 ->set("tile_height", 16);
         },
         false},
        {"signed, strips of 8 rows", (detail - 20000).cast(VIPS_FORMAT_SHORT),
         [] { return vips::VImage::option()->set("tile_height", 8); }, false},
    };
    for (const Case& c : cases)
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(orientation));
            const fs::path path = folder / "photo.tif";
            withOrientation(c.image, orientation).tiffsave(path.c_str(), c.options());
            EXPECT_EQ(Composite::Decoder::openStripReader(path) != nullptr, c.libtiff);
            const InputPhoto photo = photoAt(path);
            const Image preview = thumbnail(photo, 64);
            const Size size = resized(sourceSize(photo), 64);
            ASSERT_EQ(preview.size(), size);
            auto whole = Bitmap::tryCreate(int(size.width), int(size.height),
                                           PixelFormat::rgbaFloat, linearSRGB());
            drawView(Composite::Decoder::decode(path, 64, 0).view, *whole,
                     {0, 0, size.width, size.height}, 1.0);
            const float tolerance = orientation == 1 ? 0 : 1e-5f;
            for (int y = 0; y < whole->height(); ++y) {
                const auto* a = reinterpret_cast<const float*>(preview.row(y));
                const auto* b = reinterpret_cast<const float*>(whole->row(y));
                for (int i = 0; i < whole->width() * 4; ++i)
                    ASSERT_NEAR(a[i], b[i], tolerance) << "row " << y << ", sample " << i;
            }
        }
}

TEST(Fit, CoverScalingCropsEquallyAndSkipsResamplingAtOne) {
    // Pixel values carry their source column and row.
    const Image wide = floatImage(400, 300, [](int x, int y) {
        return RGBA{float(x), float(y), 0, 1};
    });
    const Image square = fit(wide, {300, 300}, "wide");
    ASSERT_EQ(square.width(), 300);
    ASSERT_EQ(square.height(), 300);
    for (int y : {0, 150, 299}) {
        EXPECT_EQ(floatAt(square, 0, y).r, 50);  // 50 columns cut on each side, exactly
        EXPECT_EQ(floatAt(square, 299, y).r, 349);
        EXPECT_EQ(floatAt(square, 0, y).g, y);
    }

    // 30 x 20 onto 60 x 30 scales by 2 (not 1.5), so 5 scaled rows go at the top and bottom.
    const Image small = floatImage(30, 20, [](int x, int y) {
        return RGBA{float(x), float(y), 0, 1};
    });
    const Image banner = fit(small, {60, 30}, "small");
    ASSERT_EQ(banner.width(), 60);
    ASSERT_EQ(banner.height(), 30);
    // Frame row j samples source row (j + 5 + 0.5) / 2 - 0.5; Lanczos keeps a ramp.
    for (int j : {0, 15, 29}) EXPECT_NEAR(floatAt(banner, 30, j).g, (j + 5.5) / 2 - 0.5, 0.02);
    EXPECT_NEAR(floatAt(banner, 30, 10).r, 30.5 / 2 - 0.5, 0.02);

    // Already fitted frames are shared, not copied.
    EXPECT_EQ(fit(square, {300, 300}, "square"), square);
    EXPECT_EQ(messageOf([&] { fit(Image(), {10, 10}, "none"); }), "Cannot render none.");
    EXPECT_EQ(messageOf([&] { fit(square, {0, 10}, "flat"); }), "Cannot render flat.");
}

TEST(Fit, ResizedRoundsHalvesAwayFromZeroAndNeverEnlarges) {
    struct Case {
        Size size;
        double longEdge;
        Size expected;
    };
    for (const Case& c : std::vector<Case>{{{6000, 4000}, 1100, {1100, 733}},
                                           {{800, 600}, 1100, {800, 600}},
                                           {{10000, 3}, 256, {256, 1}},
                                           {{1000, 25}, 100, {100, 3}},
                                           {{4000, 6000}, 1100, {733, 1100}}})
        EXPECT_EQ(resized(c.size, c.longEdge), c.expected)
            << c.size.width << " x " << c.size.height << " at " << c.longEdge;
}

// The mosaic made here, through LibRaw: the camera's white balance and matrix give the scene's
// colours back, in every orientation the picture comes out upright, and a preview decoded at
// half size (no demosaicing) agrees.
TEST(CameraRaw, AMosaicDecodesToItsSceneUprightInEveryOrientation) {
    TempFolder folder;
    constexpr int w = MosaicScene::width, h = MosaicScene::height;
    for (int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const fs::path path = folder / ("mosaic" + std::to_string(orientation) + ".dng");
        writeMosaicDNG(path, {.orientation = orientation});
        const InputPhoto photo = photoAt(path);
        const Size size = sourceSize(photo);
        ASSERT_EQ(size, (Size{w, h}));
        const Image frame = fullImage(photo, size);
        const Image preview = thumbnail(photo, w / 2);
        ASSERT_EQ(preview.size(), (Size{w / 2, h / 2}));
        for (int q = 0; q < 4; ++q) {
            // The middle of quadrant q, away from the demosaicing's seams between quadrants.
            const int x = (q % 2) * w / 2 + w / 4, y = (q / 2) * h / 2 + h / 4;
            const MosaicScene::Colour& expected = MosaicScene::quadrants[q];
            for (const auto& [image, scale] : {std::pair{&frame, 1}, std::pair{&preview, 2}}) {
                const RGBA p = floatAt(*image, x / scale, y / scale);
                EXPECT_NEAR(p.r, expected[0], 0.004) << "quadrant " << q << " at 1/" << scale;
                EXPECT_NEAR(p.g, expected[1], 0.004) << "quadrant " << q << " at 1/" << scale;
                EXPECT_NEAR(p.b, expected[2], 0.004) << "quadrant " << q << " at 1/" << scale;
            }
        }
    }
}

TEST(CameraRaw, DecodesTheColourChartLinearlyAndUpright) {
    const fs::path path = TestSupport::testDataFile("colorchart.dng");
    TESSARY_REQUIRE_TEST_FILE(path);
    const InputPhoto photo = photoAt(path);
    const Size size = sourceSize(photo);
    EXPECT_EQ(size, (Size{1734, 1156}));
    const Image frame = fullImage(photo, size);
    double sum = 0;
    int negative = 0;
    for (int y = 0; y < frame.height(); y += 7)
        for (int x = 0; x < frame.width(); x += 7) {
            const RGBA p = floatAt(frame, x, y);
            ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b));
            sum += p.g;
            negative += p.r < 0 || p.g < 0 || p.b < 0;
        }
    const double mean = sum / ((frame.height() / 7 + 1) * (frame.width() / 7 + 1));
    // Linear, not brightened: a chart photo averages well below mid grey in linear light.
    EXPECT_GT(mean, 0.005);
    EXPECT_LT(mean, 0.5);
    // The camera matrix runs in float, so saturated patches keep components below 0.
    EXPECT_GT(negative, 0);

    const Image preview = thumbnail(photo, 400);
    EXPECT_EQ(preview.width(), 400);
    EXPECT_EQ(preview.height(), 267);
}

TEST(CameraRaw, ATruncatedRawFileIsRefused) {
    const fs::path path = TestSupport::testDataFile("colorchart.dng");
    TESSARY_REQUIRE_TEST_FILE(path);
    TempFolder folder;
    auto bytes = readBytes(path);
    bytes.resize(bytes.size() * 6 / 10);
    writeBytes(folder / "cut.dng", bytes);
    EXPECT_EQ(messageOf([&] {
                  fullImage(photoAt(folder / "cut.dng"), {1734, 1156});
              }),
              "Cannot open cut.dng.\n\nCorrupted data or unexpected EOF");
    EXPECT_EQ(messageOf([&] { thumbnail(photoAt(folder / "cut.dng"), 400); }),
              "Cannot preview cut.dng.\n\nCorrupted data or unexpected EOF");
}

}  // namespace
