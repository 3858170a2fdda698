// SPDX-License-Identifier: GPL-3.0-or-later
// The linear DNG writer's files, read back through LibRaw (pixels, colour) and libtiff
// (directories, preview, strips).

#include <libraw/libraw.h>
#include <tiffio.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "composite_fixtures.h"
#include "engine/image/half_float.h"
#include "output/dng_layout.h"
#include "output/file_system.h"
#include "output/linear_dng.h"
#include "output_test_support.h"

namespace {

namespace fs = std::filesystem;
using FileSystem::Call;
using OutputTest::RGB;

using TIFFHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;

TIFFHandle openTIFF(const fs::path& file) {
    // The setting holds for the whole process. A file that cannot be opened gives a null handle,
    // for which TIFFClose is not called; callers assert on the handle before use.
    TIFFSetWarningHandler(nullptr);
    return TIFFHandle(TIFFOpen(file.c_str(), "rc"), TIFFClose);  // no strip chopping
}

// A gradient over a 300 x 200 frame, so that a swapped row, strip or channel shows.
RGB gradient(int x, int y) {
    return {float(x) / 299.0f, float(y) / 199.0f, 0.25f};
}

// Over 1000 x 600 (43 rows per strip): several bands of strips, the last band and the last
// strip both partial.
RGB largeGradient(int x, int y) {
    // Green repeats every 7 rows while a strip has 43, one more than 6 x 7, so neighbouring strips
    // start at different greens and a misplaced one shows. A row takes 6000 bytes, so 256 KiB
    // holds 43 whole rows; 600 rows make 14 strips, the last of 41. No channel goes above 1, which
    // keeps the file integer.
    return {float(x) / 999.0f, 0.5f * float(y % 7) / 6.0f, float(y) / 599.0f};
}

class LinearDNGFile : public OutputTest::ScratchFolder {
  protected:
    fs::path file() const { return folder() / "out.dng"; }
};

TEST_F(LinearDNGFile, LibRawReadsTheLinearRec2020Samples) {
    LinearDNG::write(OutputTest::makeComposite(1000, 600, largeGradient), file());
    LibRaw raw;
    ASSERT_EQ(raw.open_file(file().c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    EXPECT_EQ(raw.imgdata.idata.dng_version, 0x01040000u);
    EXPECT_EQ(raw.imgdata.idata.colors, 3);
    // LibRaw keeps three-sample linear data in four-component pixels.
    ASSERT_NE(raw.imgdata.rawdata.color4_image, nullptr);
    EXPECT_EQ(raw.imgdata.sizes.raw_width, 1000);
    EXPECT_EQ(raw.imgdata.sizes.raw_height, 600);
    // raw_pitch is in bytes and a pixel is four 16-bit values, thus 8 bytes. Rows are stepped by
    // the pitch, since it may be wider than the picture.
    const std::size_t pitch = raw.imgdata.sizes.raw_pitch / 8;  // pixels per row
    // One maximum over 1.8 million samples gives one message instead of a flood of them.
    int worst = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1000; ++x) {
            const RGB expected = OutputTest::srgbToRec2020(largeGradient(x, y));
            const auto* px = raw.imgdata.rawdata.color4_image[std::size_t(y) * pitch + x];
            for (int c = 0; c < 3; ++c)
                worst =
                    std::max(worst, std::abs(int(px[c]) - int(std::lround(expected[c] * 65535))));
        }
    EXPECT_LE(worst, 2) << "largest difference in 16-bit steps";
}

// The developed picture, 16-bit linear sRGB, as LibRaw makes it of file.
struct Developed {
    std::vector<std::uint16_t> samples;  // R, G, B, row by row
    int width = 0;
    std::string make;  // the camera maker LibRaw took the file for
};

// Follows LibRaw's order: open, unpack, settings, process, then the finished picture in memory.
// Failures are noted with EXPECT, as ASSERT cannot be used in a function that returns a value. An
// empty result means that LibRaw gave no three-colour picture, so callers check the samples before
// using them.
Developed developed(const fs::path& file) {
    LibRaw raw;
    EXPECT_EQ(raw.open_file(file.c_str()), LIBRAW_SUCCESS);
    EXPECT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    auto& params = raw.imgdata.params;
    params.output_color = 1;                // sRGB primaries
    params.gamm[0] = params.gamm[1] = 1.0;  // linear
    // Automatic brightening and the adjusting of the white level (adjust_maximum_thr) depend on
    // the picture's contents; with them on, the samples could not be compared with the colours
    // that were saved.
    params.no_auto_bright = 1;
    params.use_camera_wb = 1;
    params.output_bps = 16;
    params.adjust_maximum_thr = 0;
    EXPECT_EQ(raw.dcraw_process(), LIBRAW_SUCCESS);
    int error = 0;
    // LibRaw allocates the picture and expects dcraw_clear_mem to free it. The samples are copied
    // into the vector before that happens.
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
        raw.dcraw_make_mem_image(&error), LibRaw::dcraw_clear_mem);
    if (!image || image->colors != 3) return {};
    const auto* samples = reinterpret_cast<const std::uint16_t*>(image->data);
    return {{samples, samples + image->data_size / 2}, image->width, raw.imgdata.idata.make};
}

TEST_F(LinearDNGFile, LibRawDevelopsTheColourBack) {
    // The colour matrix must lead from the Rec. 2020 data back to the colour that was saved.
    const RGB colour{0.40f, 0.20f, 0.05f};
    LinearDNG::write(OutputTest::uniformComposite(64, 48, colour), file());
    const Developed picture = developed(file());
    ASSERT_EQ(picture.samples.size(), 64u * 48u * 3u);
    // Column 32 of row 24, the centre: (24 x 64 + 32) x 3 = sample 4704, away from any effect of
    // the borders.
    const std::uint16_t* px = picture.samples.data() + (std::size_t(24) * picture.width + 32) * 3;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c] / 65535.0, colour[c], 0.01) << c;
}

// A camera's name in the file must not make LibRaw take it for that camera's raw data: the
// picture develops exactly as without the EXIF.
TEST_F(LinearDNGFile, CarriedExifIsReadAndChangesNoPixel) {
    const Composite::Image image = OutputTest::makeComposite(300, 200, gradient);
    const fs::path plain = folder() / "plain.dng";
    LinearDNG::write(image, plain);
    const std::vector<std::uint16_t> expected = developed(plain).samples;
    // Two failed developments would both be empty and compare as equal.
    ASSERT_FALSE(expected.empty());
    // Cameras LibRaw knows by name (their own colour matrices and black levels in its tables).
    const std::pair<const char*, const char*> cameras[] = {{"Canon", "Canon EOS 5D Mark II"},
                                                           {"Canon", "Canon EOS Kiss X4"},
                                                           {"NIKON CORPORATION", "NIKON D700"},
                                                           {"SONY", "ILCE-7M3"}};
    for (const auto& [maker, model] : cameras) {
        SCOPED_TRACE(model);
        LinearDNG::Exif exif;
        exif.image = {LinearDNG::Tag::ascii(271, maker), LinearDNG::Tag::ascii(272, model),
                      LinearDNG::Tag::ascii(306, "2024:05:01 10:20:30"),
                      // The writer's own tags win over the photo's.
                      LinearDNG::Tag::ascii(LinearDNG::Tag::Software, "Camera firmware 1.0")};
        // 33434 is EXIF's exposure time, a fraction stored as the pair 1 and 125. 36867 is the
        // original date, read back below by its libtiff name.
        exif.photo = {LinearDNG::Tag::integers(33434, LinearDNG::Type::Rational, {1, 125}),
                      LinearDNG::Tag::ascii(36867, "2024:05:01 10:20:30")};
        exif.gps = {LinearDNG::Tag{0, LinearDNG::Type::Byte, 4, {2, 3, 0, 0}},
                    LinearDNG::Tag::ascii(1, "N")};
        LinearDNG::write(image, file(), exif);
        const Developed picture = developed(file());
        EXPECT_TRUE(picture.samples == expected) << "the EXIF changed the pixels";
        EXPECT_FALSE(picture.make.empty());

        TIFFHandle tif = openTIFF(file());
        ASSERT_TRUE(tif);
        char* software = nullptr;
        ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_SOFTWARE, &software));
        EXPECT_STREQ(software, "Tessary");
        toff_t exifOffset = 0, gpsOffset = 0;
        ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &exifOffset));
        ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_GPSIFD, &gpsOffset));
        // TIFF wants a directory to begin at an even offset.
        EXPECT_EQ(exifOffset % 2, 0u);
        EXPECT_EQ(gpsOffset % 2, 0u);
        // This makes the EXIF directory the current one, so the fields of the main directory have
        // to be read before it.
        ASSERT_TRUE(TIFFReadEXIFDirectory(tif.get(), exifOffset));
        char* taken = nullptr;
        ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_DATETIMEORIGINAL, &taken));
        EXPECT_STREQ(taken, "2024:05:01 10:20:30");
    }
}

TEST_F(LinearDNGFile, PreviewIsEightBitSRGB) {
    const RGB colour{0.5f, 0.2f, 0.05f};
    LinearDNG::write(OutputTest::uniformComposite(1000, 500, colour), file());
    TIFFHandle tif = openTIFF(file());
    ASSERT_TRUE(tif);
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    // The longer side is brought down to 256 and the other follows: 1000 x 500 gives 256 x 128.
    ASSERT_EQ(width, 256u);
    ASSERT_EQ(height, 128u);
    std::vector<std::uint8_t> pixels(256 * 128 * 3);
    ASSERT_EQ(TIFFReadEncodedStrip(tif.get(), 0, pixels.data(), tmsize_t(pixels.size())),
              tmsize_t(pixels.size()));
    // The first pixel, one near the middle and the last. Each index is a multiple of 3 (98304 / 2
    // + 3 = 49155), so c = 0 is red.
    for (std::size_t i : {std::size_t(0), pixels.size() / 2 + 3, pixels.size() - 3})
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixels[i + c], OutputTest::srgbEncode(colour[c]) * 255, 1.0) << i;
}

TEST_F(LinearDNGFile, OddPreviewIsFollowedByOneZeroByte) {
    // 255 x 171 x 3 = 130815 bytes, an odd number, so one more byte is needed to bring the raw
    // image to an even offset. White makes the zero pad stand out from its neighbours.
    LinearDNG::write(OutputTest::uniformComposite(255, 171, {1, 1, 1}), file());
    const std::string bytes = OutputTest::readFile(file());
    const LinearDNG::Layout l = LinearDNG::layout(255, 171);
    ASSERT_EQ(bytes.size(), l.imageOffset + l.imageBytes);
    TIFFHandle tif = openTIFF(file());
    ASSERT_TRUE(tif);
    std::uint64_t* previewOffsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &previewOffsets));
    const std::uint64_t preview = previewOffsets[0];        // the array goes with the directory
    EXPECT_EQ(std::uint8_t(bytes[preview + 130814]), 255);  // last preview byte: white
    EXPECT_EQ(bytes[preview + 130815], 0);                  // the pad byte
    ASSERT_TRUE(TIFFSetSubDirectory(tif.get(), l.rawIFDOffset));
    std::uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets));
    EXPECT_EQ(offsets[0], preview + 130816);
    EXPECT_EQ(std::uint8_t(bytes[offsets[0]]), 0xFF);  // white: 65535
}

TEST_F(LinearDNGFile, WidePictureHasOneRowPerStrip) {
    // Rows differ so that a strip written twice or out of order shows.
    LinearDNG::write(OutputTest::makeComposite(50000, 3,
                                               [](int, int y) {
                                                   return RGB{0.25f * float(y + 1), 0, 0};
                                               }),
                     file());
    TIFFHandle tif = openTIFF(file());
    ASSERT_TRUE(tif);
    ASSERT_TRUE(TIFFSetSubDirectory(tif.get(), LinearDNG::layout(50000, 3).rawIFDOffset));
    // A row takes 50000 x 6 = 300000 bytes, more than the 262144 meant for a strip. A strip still
    // holds one whole row, so three rows make three strips.
    ASSERT_EQ(TIFFNumberOfStrips(tif.get()), 3u);
    std::vector<std::uint16_t> row(50000 * 3);
    for (std::uint32_t strip = 0; strip < 3; ++strip) {
        // A raw read returns the stored bytes without decoding, so the samples must be stored
        // uncompressed to match. The checks below look at the last pixel, where a row cut short
        // would show.
        ASSERT_EQ(TIFFReadRawStrip(tif.get(), strip, row.data(), 300000), 300000);
        const RGB expected = OutputTest::srgbToRec2020({0.25f * float(strip + 1), 0, 0});
        EXPECT_NEAR(row[49999 * 3], expected[0] * 65535, 2) << strip;
        EXPECT_NEAR(row[49999 * 3 + 1], expected[1] * 65535, 2) << strip;
    }
}

// A composite far below one strip's 256 KiB (LibRaw takes nothing under 22 pixels a side): its
// single strip is exactly the image's height, which libtiff reports as it is stored and LibRaw
// decodes to the composite's pixels.
TEST_F(LinearDNGFile, TinyCompositeIsOneStripOfItsHeight) {
    // 40 x 30 x 6 = 7200 bytes. At 240 bytes a row, 256 KiB would hold 1092 rows, so the row count
    // has to be cut to the 30 there are.
    const auto tiny = [](int x, int y) { return RGB{float(x) / 39.0f, float(y) / 29.0f, 0.5f}; };
    LinearDNG::write(OutputTest::makeComposite(40, 30, tiny), file());
    {
        TIFFHandle tif = openTIFF(file());
        ASSERT_TRUE(tif);
        ASSERT_TRUE(TIFFSetSubDirectory(tif.get(), LinearDNG::layout(40, 30).rawIFDOffset));
        std::uint32_t rowsPerStrip = 0;
        ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip));
        EXPECT_EQ(rowsPerStrip, 30u);
        EXPECT_EQ(TIFFNumberOfStrips(tif.get()), 1u);
    }
    LibRaw raw;
    ASSERT_EQ(raw.open_file(file().c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    ASSERT_NE(raw.imgdata.rawdata.color4_image, nullptr);
    ASSERT_EQ(raw.imgdata.sizes.raw_width, 40);
    ASSERT_EQ(raw.imgdata.sizes.raw_height, 30);
    const std::size_t pitch = raw.imgdata.sizes.raw_pitch / 8;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const RGB expected = OutputTest::srgbToRec2020(tiny(x, y));
            const auto* px = raw.imgdata.rawdata.color4_image[std::size_t(y) * pitch + x];
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(px[c], expected[c] * 65535, 2) << x << ", " << y << ", " << c;
        }
}

TEST_F(LinearDNGFile, ShortWritesGiveTheSameFile) {
    const Composite::Image image = OutputTest::makeComposite(300, 200, gradient);
    LinearDNG::write(image, file());
    const std::string normal = OutputTest::readFile(file());
    {
        FileSystem::Faults faults;
        // 777 is odd and a sample has two bytes, so writes break off in the middle of a sample.
        // The writer must resume at the byte, not at the pixel or row.
        faults.limitWrites(777);
        LinearDNG::write(image, file());  // truncates and writes again
        // Only the file is flushed here; the folder's flush, the second one counted for
        // Composite::save, is not the writer's.
        EXPECT_EQ(faults.count(Call::fsync), 1);
    }
    EXPECT_EQ(OutputTest::readFile(file()), normal);
}

TEST_F(LinearDNGFile, FileErrorsTravelWithTheirNumber) {
    const Composite::Image image = OutputTest::makeComposite(300, 200, gradient);
    // The second write fails when part of the file is already out. Only the error number is
    // tested, not what remains at file().
    const struct {
        Call call;
        int nth;
        int error;
    } cases[] = {{Call::open, 1, EACCES},
                 {Call::write, 1, ENOSPC},
                 {Call::write, 2, EFBIG},
                 {Call::fsync, 1, EIO}};
    for (const auto& c : cases) {
        FileSystem::Faults faults;
        faults.fail(c.call, c.nth, c.error);
        try {
            LinearDNG::write(image, file());
            ADD_FAILURE() << "no failure for call " << int(c.call);
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error);
        }
    }
}

// Scene values up to 16 times white, as a merge of bracketed exposures holds: the file keeps
// them as half floats, which libtiff's predictor and Deflate decode back to the composite's
// values in BT.2020 (to half precision), strip after strip.
RGB brightGradient(int x, int y) {
    // Red exceeds 1 from column 63 on and reaches 16 at the last, which is what makes the writer
    // choose floating point; a composite within 0 to 1 stays integer, as the last test shows.
    return {16.0f * float(x) / 999.0f, 0.5f * float(y % 7) / 6.0f, 0.001f + float(y) / 599.0f};
}

class FloatDNGFile : public LinearDNGFile {
  protected:
    static constexpr int width = 1000, height = 600;
    void SetUp() override {
        LinearDNGFile::SetUp();
        LinearDNG::write(OutputTest::makeComposite(width, height, brightGradient), file());
    }
    static void expectNear(float value, float expected, const char* what) {
        // Half floats keep 11 significant bits, a rounding error of at most about 0.0005 of the
        // value, so 0.001 leaves room for the conversion: at 16 the margin is 0.016. The fixed
        // 1e-6 serves values near zero, where a relative margin vanishes. A negative expectation
        // is taken as 0.
        EXPECT_NEAR(value, std::max(expected, 0.0f), 1e-3f * std::fabs(expected) + 1e-6f) << what;
    }
};

TEST_F(FloatDNGFile, LibTIFFDecodesTheSceneValues) {
    TIFFHandle tif = openTIFF(file());
    ASSERT_TRUE(tif);
    // The final true asks for the layout of a floating-point file; the directory's offset is taken
    // from there rather than searched for.
    ASSERT_TRUE(
        TIFFSetSubDirectory(tif.get(), LinearDNG::layout(width, height, {}, true).rawIFDOffset));
    std::uint16_t format = 0, predictor = 0, compression = 0, bits = 0;
    TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif.get(), TIFFTAG_PREDICTOR, &predictor);
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(predictor, PREDICTOR_FLOATINGPOINT);
    EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(bits, 16);
    std::uint32_t rowsPerStrip = 0;
    TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    ASSERT_EQ(rowsPerStrip, 43u);
    // Sized for a full strip. The last one fills only 41 rows, hence the byte count returned by
    // the read decides how many pixels are compared.
    std::vector<std::uint16_t> strip(std::size_t(rowsPerStrip) * width * 3);
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); ++s) {
        const tmsize_t bytes = TIFFReadEncodedStrip(tif.get(), s, strip.data(), -1);
        ASSERT_GT(bytes, 0) << s;
        for (std::size_t i = 0; i < std::size_t(bytes) / 6; ++i) {
            // i counts pixels within the strip: in strip 2, i = 1500 is x = 500, y = 2 x 43 + 1 =
            // 87.
            const int x = int(i % width), y = int(s * rowsPerStrip + i / width);
            const RGB expected = OutputTest::srgbToRec2020(brightGradient(x, y));
            for (int c = 0; c < 3; ++c)
                expectNear(Composite::HalfFloat::toFloat(strip[3 * i + std::size_t(c)]),
                           expected[std::size_t(c)], "pixel");
            // Stops at the first bad pixel instead of reporting up to 600000 of them.
            if (HasFailure()) return;
        }
    }
}

TEST_F(FloatDNGFile, IsForDNGReadersOfVersionOnePointFour) {
    // DNGBackwardVersion's four bytes stand inline in its entry of IFD 0, at 8.
    const std::string bytes = OutputTest::readFile(file());
    const auto at16 = [&](std::size_t i) {
        // The low byte comes first. char may be signed, so each byte goes through uint8_t, or
        // values from 0x80 on would be extended with ones.
        return unsigned(std::uint8_t(bytes[i])) | unsigned(std::uint8_t(bytes[i + 1])) << 8;
    };
    bool found = false;
    for (std::size_t e = 0; e < at16(8); ++e) {
        // The directory opens with a two-byte count at 8, so entries begin at 10, 12 bytes each.
        // The value stands 8 bytes in, after tag (2), type (2) and count (4).
        const std::size_t entry = 10 + 12 * e;
        if (at16(entry) != LinearDNG::Tag::DNGBackwardVersion) continue;
        found = true;
        EXPECT_EQ(bytes.substr(entry + 8, 4), std::string("\x01\x04\x00\x00", 4));
    }
    EXPECT_TRUE(found);
}

TEST_F(FloatDNGFile, LibRawDecodesTheSceneValues) {
    LibRaw raw;
    ASSERT_EQ(raw.open_file(file().c_str()), LIBRAW_SUCCESS);
    EXPECT_EQ(raw.imgdata.idata.dng_version, 0x01040000u);
    EXPECT_EQ(raw.imgdata.sizes.raw_width, width);
    EXPECT_EQ(raw.imgdata.sizes.raw_height, height);
    // Debian's LibRaw is built without zlib: it identifies the file but cannot inflate it.
    raw.imgdata.params.raw_processing_options &= ~LIBRAW_PROCESSING_CONVERTFLOAT_TO_INT;
    // A failure here leads to a skip, as it depends on how LibRaw was built; the version and the
    // size have been checked by then.
    const int unpacked = raw.unpack();
    if (unpacked != LIBRAW_SUCCESS)
        GTEST_SKIP() << "this LibRaw cannot decode floating-point DNGs: "
                     << libraw_strerror(unpacked);
    ASSERT_NE(raw.imgdata.rawdata.float3_image, nullptr);
    const std::size_t pitch = raw.imgdata.sizes.raw_pitch / 12;
    for (int y = 0; y < height; y += 7)
        for (int x = 0; x < width; x += 3) {
            const RGB expected = OutputTest::srgbToRec2020(brightGradient(x, y));
            const float* px = raw.imgdata.rawdata.float3_image[std::size_t(y) * pitch + x];
            for (int c = 0; c < 3; ++c) expectNear(px[c], expected[std::size_t(c)], "pixel");
            if (HasFailure()) return;
        }
}

TEST_F(FloatDNGFile, ShortWritesGiveTheSameFile) {
    const std::string normal = OutputTest::readFile(file());
    {
        FileSystem::Faults faults;
        faults.limitWrites(777);
        LinearDNG::write(OutputTest::makeComposite(width, height, brightGradient), file());
    }
    EXPECT_EQ(OutputTest::readFile(file()), normal);
}

TEST_F(LinearDNGFile, CompositeWithinWhiteStaysInteger) {
    // Exactly 1.0 is the limit case and still counts as within white.
    LinearDNG::write(OutputTest::uniformComposite(64, 48, {1.0f, 0.0f, 1.0f}), file());
    TIFFHandle tif = openTIFF(file());
    ASSERT_TRUE(tif);
    ASSERT_TRUE(TIFFSetSubDirectory(tif.get(), LinearDNG::layout(64, 48).rawIFDOffset));
    std::uint16_t format = 0;
    // TIFFGetFieldDefaulted gives the standard's default, unsigned integer, if the tag is absent,
    // so either form passes.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    EXPECT_EQ(format, SAMPLEFORMAT_UINT);
}

}  // namespace
