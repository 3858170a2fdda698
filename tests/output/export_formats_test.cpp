// SPDX-License-Identifier: GPL-3.0-or-later
// The saved TIFF and JPEG files, read back with readers we did not write: libtiff and lcms2 for
// the TIFF, libvips and lcms2 for the JPEG.

#include <lcms2.h>
#include <tiffio.h>

#include <memory>
#include <vips/vips8>

#include "composite_fixtures.h"
#include "engine/platform/decoder.h"
#include "output/export.h"
#include "output_test_support.h"

namespace {

namespace fs = std::filesystem;
using OutputTest::RGB;

using Profile = std::unique_ptr<void, cmsBool (*)(cmsHPROFILE)>;

// Yields an empty pointer when lcms2 cannot read the bytes, so the callers assert on the result
// before using it. cmsCloseProfile is not called for an empty pointer.
Profile openProfile(const void* bytes, std::size_t size) {
    return Profile(cmsOpenProfileFromMem(bytes, cmsUInt32Number(size)), cmsCloseProfile);
}

std::string descriptionOf(cmsHPROFILE profile) {
    // Filled with zeros, so the result is an empty string if lcms2 finds no description.
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
}

// The pixel as encoded sRGB (0 to 1), converted from the file's own profile by lcms2.
RGB toSRGB(cmsHPROFILE profile, const std::uint16_t* pixel) {
    Profile srgb(cmsCreate_sRGBProfile(), cmsCloseProfile);
    // Takes 16-bit samples in and gives doubles from 0 to 1 out. Relative colorimetric intent maps
    // the white of one profile onto the white of the other, so neutral colours stay neutral.
    cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_RGB_16, srgb.get(), TYPE_RGB_DBL,
                                                 INTENT_RELATIVE_COLORIMETRIC, 0);
    double out[3] = {};
    cmsDoTransform(transform, pixel, out, 1);
    // The transform is a plain handle with no owner, unlike the profile above, so it has to be
    // released by hand.
    cmsDeleteTransform(transform);
    return {float(out[0]), float(out[1]), float(out[2])};
}

class SavedFormats : public OutputTest::ScratchFolder {
  protected:
    // Returns the path that Composite::save reports, and the tests open that one rather than
    // assuming that the requested name was used.
    fs::path saveAs(OutputFormat format) {
        const fs::path target =
            folder() / ("IMG_0042-Tessary." + std::string(OutputFormats::fileExtension(format)));
        return Composite::save(OutputTest::uniformComposite(40, 30, colour), target, format, {},
                               true);
    }
    // Three different values, so swapped channels show up. Encoded as sRGB they are about 0.735,
    // 0.537 and 0.349, or 187.5, 137 and 89 on the 8-bit scale.
    const RGB colour{0.5f, 0.25f, 0.1f};  // linear light
};

TEST_F(SavedFormats, TIFFIsSixteenBitRGBLZWAt300PPIInDisplayP3) {
    const fs::path file = saveAs(OutputFormat::tiff);
    TIFFSetWarningHandler(nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(file.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    // TIFFGetField takes untyped pointers, so each variable must have exactly the width libtiff
    // stores for its tag; a wrong type would corrupt memory without a compiler error.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, unit = 0;
    float xres = 0, yres = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yres);
    TIFFGetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    EXPECT_EQ(width, 40u);
    EXPECT_EQ(height, 30u);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(xres, 300.0f);
    EXPECT_EQ(yres, 300.0f);
    EXPECT_EQ(unit, RESUNIT_INCH);

    std::uint32_t profileSize = 0;
    void* profileBytes = nullptr;
    // The bytes belong to libtiff and stay valid only while the file is open, so they must not be
    // freed here.
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &profileSize, &profileBytes));
    Profile profile = openProfile(profileBytes, profileSize);
    ASSERT_TRUE(profile);
    EXPECT_EQ(descriptionOf(profile.get()), "Display P3");

    std::vector<std::uint16_t> row(40 * 3);
    // Each call overwrites the same buffer, so after the loop it holds the last row, which the
    // pixel check below relies on.
    for (std::uint32_t y = 0; y < 30; ++y)  // compressed strips are read in order
        ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), y), 1);
    const std::uint16_t* pixel = &row[39 * 3];  // bottom right
    const RGB p3 = OutputTest::srgbToDisplayP3(colour);
    const RGB back = toSRGB(profile.get(), pixel);
    for (int c = 0; c < 3; ++c) {
        // Two independent checks: this one compares the stored samples with the tests' own P3
        // arithmetic, the next one sends them through the embedded profile. Correct samples with a
        // wrong profile would pass the first and fail the second.
        EXPECT_NEAR(pixel[c] / 65535.0, OutputTest::srgbEncode(p3[c]), 0.001) << c;
        EXPECT_NEAR(back[c], OutputTest::srgbEncode(colour[c]), 0.002) << c;  // as lcms2 sees it
    }
}

// Many strips, compressed in several parallel batches: every pixel comes back in its place.
TEST_F(SavedFormats, TIFFStripsDecodeToTheImage) {
    // Red grows with x and blue with y, so a misplaced row or strip changes the colour. Green is a
    // hash of both, which leaves LZW little repetition to exploit; its products wrap modulo 2^32,
    // which is well defined for unsigned values.
    auto colour = [](int x, int y) {
        const std::uint32_t hash = (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u);
        return RGB{float(x) / 1999.0f, float(hash % 1000) / 1000.0f, float(y) / 799.0f};
    };
    const fs::path file = Composite::save(OutputTest::makeComposite(2000, 800, colour),
                                          folder() / "strips.tif", OutputFormat::tiff, {}, false);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(file.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    // More than 32 strips over 800 rows means that a strip holds at most 24 rows.
    ASSERT_GT(TIFFNumberOfStrips(tif.get()), 32u);
    std::vector<std::uint16_t> row(2000 * 3);
    // Keeps only the largest error, so a broken file gives one failure instead of up to 4.8
    // million.
    double worst = 0;
    for (int y = 0; y < 800; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), std::uint32_t(y)), 1);
        for (int x = 0; x < 2000; ++x) {
            const RGB p3 = OutputTest::srgbToDisplayP3(colour(x, y));
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(row[3 * x + c] / 65535.0 -
                                                 OutputTest::srgbEncode(std::max(p3[c], 0.0f))));
        }
    }
    EXPECT_LT(worst, 0.001);
}

// The sum of libjpeg's luminance table for a quality, from the standard table of the JPEG
// specification (Annex K) scaled as libjpeg scales it.
int luminanceTableSum(int quality) {
    static const int standard[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                     58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                     22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                     77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                     103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    // Quality must be at least 1, or the division fails. For 95 the scale is 200 - 190 = 10, so
    // the first entry becomes (16 * 10 + 50) / 100 = 2 and the last (99 * 10 + 50) / 100 = 10.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    int sum = 0;
    // The lower bound matters at quality 100, where the scale is 0 and each entry would otherwise
    // round down to 0, which is not a valid divisor.
    for (int q : standard) sum += std::clamp((q * scale + 50) / 100, 1, 255);
    return sum;
}

TEST_F(SavedFormats, JPEGIsEightBitRGBAtQuality95InSRGB) {
    Composite::Decoder::initialiseVips();
    const fs::path file = saveAs(OutputFormat::jpeg);
    vips::VImage image = vips::VImage::new_from_file(file.c_str());
    EXPECT_EQ(image.width(), 40);
    EXPECT_EQ(image.height(), 30);
    EXPECT_EQ(image.bands(), 3);
    EXPECT_EQ(image.format(), VIPS_FORMAT_UCHAR);
    // libvips keeps resolution in pixels per millimetre, so 72 per inch is stored as about 2.835.
    EXPECT_NEAR(image.xres() * 25.4, 72, 0.01);  // pixels per inch, as customary
    ASSERT_TRUE(vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME));
    std::size_t size = 0;
    const void* bytes = image.get_blob(VIPS_META_ICC_NAME, &size);
    Profile profile = openProfile(bytes, size);
    ASSERT_TRUE(profile);
    EXPECT_EQ(descriptionOf(profile.get()), "sRGB IEC61966-2.1");
    const std::vector<double> pixel = image.getpoint(20, 15);
    // JPEG is lossy, so each channel may be off by two of its 255 levels.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], OutputTest::srgbEncode(colour[c]) * 255, 2);

    // Quality: the first quantisation table (DQT segment, 8-bit, luminance).
    const std::string jpeg = OutputTest::readFile(file);
    const std::size_t dqt = jpeg.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    // The marker takes two bytes and the segment length two more, so this byte holds the precision
    // in its high half and the table number in its low half. The 64 entries follow from offset 5.
    ASSERT_EQ(jpeg[dqt + 4], 0);  // 8-bit precision, table 0
    int sum = 0;
    // char may be signed, so the cast keeps entries above 127 from counting as negative. The file
    // stores the table in zigzag order and luminanceTableSum uses rows, but a sum does not depend
    // on order.
    for (int i = 0; i < 64; ++i) sum += std::uint8_t(jpeg[dqt + 5 + i]);
    EXPECT_EQ(sum, luminanceTableSum(95));
}

}  // namespace
