// SPDX-License-Identifier: GPL-3.0-or-later
// What the decoders hand over for every sample layout they accept, compared with libvips
// reading the same file; TIFFs whose strips or tiles do not lie in the file; the decoder chosen
// by a file's content.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/image/source.h"
#include "fixture_files.h"
#include "job/tessary_error.h"

namespace {

using namespace EngineTest;
using Composite::PixelView;
namespace Decoder = Composite::Decoder;

// One layout of samples a TIFF can store.
struct Layout {
    int bits;       // 8, 16, 32
    bool floating;  // IEEE floats (16 or 32 bits) rather than unsigned integers
    int colors;     // 1 grey, 3 RGB
    int extras;     // samples after the colours: 0, alpha, or alpha and one unspecified
    bool planar;    // one plane per sample rather than chunky pixels
    bool signedIntegers = false;  // two's complement integers, stored from -1 to 1
    std::string name() const {
        return std::to_string(bits) +
               (floating         ? "f"
                : signedIntegers ? "i"
                                 : "u") +
               (colors == 1 ? " grey" : " rgb") + " +" + std::to_string(extras) +
               (planar ? " planar" : " chunky");
    }
};

// Sample b of pixel (x, y), in 0...1: a multiple of 1/64, which every depth holds exactly.
double sampleAt(int x, int y, int b) {
    return double((x * 7 + y * 13 + b * 5) % 61 + 1) / 64.0;
}

// v (a multiple of 1/64 in (0, 1]) as an IEEE half float.
std::uint16_t half(double v) {
    int exponent = 0;
    const double fraction = std::frexp(v, &exponent);  // v = fraction * 2^exponent, [0.5, 1)
    const auto mantissa = std::uint16_t(std::lround((fraction * 2 - 1) * 1024));
    return std::uint16_t((exponent - 1 + 15) << 10 | mantissa);
}

void putSample(std::vector<std::uint8_t>& row, std::size_t index, const Layout& l, double v) {
    const std::size_t bytes = std::size_t(l.bits / 8);
    std::uint8_t* at = row.data() + index * bytes;
    if (l.signedIntegers) {
        // v spread over -1...1, so that about half the samples are negative.
        const double full = std::ldexp(1.0, l.bits - 1) - 1;
        const auto s = std::int32_t(std::lround((2 * v - 1) * full));
        std::memcpy(at, &s, bytes);  // little-endian: the low bytes
    } else if (l.bits == 8) {
        *at = std::uint8_t(std::lround(v * 255));
    } else if (l.bits == 16) {
        const std::uint16_t s = l.floating ? half(v) : std::uint16_t(std::lround(v * 65535));
        std::memcpy(at, &s, 2);
    } else if (l.floating) {
        const auto s = float(v);
        std::memcpy(at, &s, 4);
    } else {
        const auto s = std::uint32_t(std::llround(v * 4294967295.0));
        std::memcpy(at, &s, 4);
    }
}

// A w x h TIFF of layout l, uncompressed unless compression says otherwise, in strips of two
// rows (or 16 x 16 tiles).
void writeTiff(const fs::path& path, const Layout& l, int w, int h,
               std::uint16_t compression = COMPRESSION_NONE, bool tiled = false) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    const int samples = l.colors + l.extras;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                 l.floating         ? SAMPLEFORMAT_IEEEFP
                 : l.signedIntegers ? SAMPLEFORMAT_INT
                                    : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 l.colors == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 l.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    if (l.extras > 0) {
        const std::uint16_t types[2] = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, l.extras, types);
    }
    const auto pixelsOf = [&](int x0, int y0, int cw, int ch, int plane) {
        const int perPixel = l.planar ? 1 : samples;
        std::vector<std::uint8_t> bytes(std::size_t(cw) * ch * perPixel * (l.bits / 8));
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                for (int b = 0; b < perPixel; ++b)
                    putSample(bytes, (std::size_t(y) * cw + x) * perPixel + b, l,
                              sampleAt(x0 + x, y0 + y, l.planar ? plane : b));
        return bytes;
    };
    const int planes = l.planar ? samples : 1;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < h; y += 16)
                for (int x = 0; x < w; x += 16) {
                    auto bytes = pixelsOf(x, y, 16, 16, plane);
                    ASSERT_GE(TIFFWriteTile(tiff, bytes.data(), std::uint32_t(x), std::uint32_t(y),
                                            0, std::uint16_t(plane)),
                              0);
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < h; ++y) {
                auto bytes = pixelsOf(0, y, w, 1, plane);
                ASSERT_EQ(
                    TIFFWriteScanline(tiff, bytes.data(), std::uint32_t(y), std::uint16_t(plane)),
                    1);
            }
    }
    TIFFClose(tiff);
}

// The samples of a view, each scaled to 0...1 as its depth reads.
std::vector<double> samplesOf(const PixelView& view) {
    std::vector<double> out;
    for (int y = 0; y < view.height; ++y) {
        const std::uint8_t* row = view.data + view.stride * std::size_t(y);
        for (int i = 0; i < view.width * view.bands; ++i) switch (view.sample) {
                case PixelView::Sample::u8:
                    out.push_back(row[i] / 255.0);
                    break;
                case PixelView::Sample::u16:
                    out.push_back(reinterpret_cast<const std::uint16_t*>(row)[i] / 65535.0);
                    break;
                case PixelView::Sample::f32:
                    out.push_back(reinterpret_cast<const float*>(row)[i]);
                    break;
            }
    }
    return out;
}

// libvips' reading of the file: its first `bands` samples of every pixel, scaled to 0...1 as
// their depth reads (signed integers: their positive range).
std::vector<double> libvipsSamples(const fs::path& path, int bands) {
    vips::VImage image = vips::VImage::new_from_file(path.c_str());
    const double scale = image.format() == VIPS_FORMAT_UCHAR    ? 255.0
                         : image.format() == VIPS_FORMAT_USHORT ? 65535.0
                         : image.format() == VIPS_FORMAT_UINT   ? 4294967295.0
                         : image.format() == VIPS_FORMAT_CHAR   ? 127.0
                         : image.format() == VIPS_FORMAT_SHORT  ? 32767.0
                         : image.format() == VIPS_FORMAT_INT    ? 2147483647.0
                                                                : 1.0;
    image = image.extract_band(0, vips::VImage::option()->set("n", bands)).cast(VIPS_FORMAT_DOUBLE);
    std::size_t size = 0;
    void* memory = image.write_to_memory(&size);
    std::vector<double> out(static_cast<const double*>(memory),
                            static_cast<const double*>(memory) + size / sizeof(double));
    g_free(memory);
    for (double& v : out) v /= scale;
    return out;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected,
                const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    int wrong = 0;
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= 1e-6) && wrong++ < 3)
            ADD_FAILURE() << what << ": sample " << i << " is " << actual[i] << ", libvips reads "
                          << expected[i];
}

class Decoding : public ::testing::Test {
  protected:
    void SetUp() override { Decoder::initialiseVips(); }
    TempFolder folder;
};

// Every depth and sample format, grey and RGB, without alpha, with alpha and with one more
// extra sample (dropped), chunky and planar: the decoder hands over what libvips reads, whole
// and strip by strip, with straight alpha, integers in sRGB or grey and floats linear. 32-bit
// integers once came out black and an extra sample after alpha was refused. Half floats, which
// libvips does not read, are read as written (chunky ones: the form other editors write).
// Signed integers read as libvips' values with negatives clipped to 0 and the positive range
// full scale (they once went through libvips' colour conversion and came out too dark).
TEST_F(Decoding, EverySampleLayoutReadsAsLibvipsReadsIt) {
    std::vector<Layout> layouts;
    for (const auto& [bits, format] :
         {std::pair{8, 'u'}, std::pair{16, 'u'}, std::pair{32, 'u'}, std::pair{16, 'f'},
          std::pair{32, 'f'}, std::pair{8, 'i'}, std::pair{16, 'i'}, std::pair{32, 'i'}})
        for (const int colors : {1, 3})
            for (const int extras : {0, 1, 2})
                for (const bool planar : {false, true})
                    layouts.push_back({bits, format == 'f', colors, extras, planar, format == 'i'});
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name());
        const fs::path path = folder / "layout.tif";
        writeTiff(path, l, 7, 9);
        const int bands = l.colors + (l.extras > 0 ? 1 : 0);
        std::vector<double> expected;
        if (l.floating && l.bits == 16) {
            // libvips reads no half floats: the values written are the oracle. Planar ones are
            // refused with a reason, never read as other pixels.
            EXPECT_THROW(libvipsSamples(path, bands), vips::VError);
            vips_error_clear();
            if (l.planar) {
                EXPECT_THROW(Decoder::decode(path, 0, 0), Decoder::DecodeFailure);
                continue;
            }
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 7; ++x)
                    for (int b = 0; b < bands; ++b) expected.push_back(sampleAt(x, y, b));
        } else {
            expected = libvipsSamples(path, bands);
            if (l.signedIntegers) {
                ASSERT_LT(*std::min_element(expected.begin(), expected.end()), -0.5);
                for (double& v : expected) v = std::max(v, 0.0);
            }
        }

        const Decoder::Decoded decoded = Decoder::decode(path, 0, 0);
        const PixelView& view = decoded.view;
        ASSERT_EQ(view.bands, bands) << l.name();
        EXPECT_EQ(view.colorBands, l.colors) << l.name();
        EXPECT_EQ(view.alpha, l.extras > 0 ? PixelView::Alpha::straight : PixelView::Alpha::none)
            << l.name();
        const auto& space = l.floating      ? Composite::linearSRGB()
                            : l.colors == 1 ? Composite::deviceGray()
                                            : Composite::sRGB();
        EXPECT_EQ(view.space->name(), space->name()) << l.name();
        expectNear(samplesOf(view), expected, l.name() + ", whole");

        std::vector<double> strips(expected.size());
        Decoder::decodeStrips(path, 0, [&](const PixelView& strip, int firstRow) {
            const std::vector<double> rows = samplesOf(strip);
            std::copy(rows.begin(), rows.end(),
                      strips.begin() + std::ptrdiff_t(firstRow) * strip.width * strip.bands);
        });
        expectNear(strips, expected, l.name() + ", in strips");

        if (const auto reader = Decoder::openStripReader(path)) {
            std::vector<double> bands(expected.size());
            for (int y = 0; y < 9; y += 4)
                reader->rows(
                    y, y + 4,
                    [&](const PixelView& strip, int firstRow) {
                        const std::vector<double> rows = samplesOf(strip);
                        std::copy(
                            rows.begin(), rows.end(),
                            bands.begin() + std::ptrdiff_t(firstRow) * strip.width * strip.bands);
                    },
                    true);
            expectNear(bands, expected, l.name() + ", in bands");
        }
    }
}

// A half-float photo opens as the same photo stored in 32-bit floats does, alpha included.
TEST_F(Decoding, HalfFloatsOpenAsTheirSingleFloatTwins) {
    for (const int extras : {0, 1}) {
        writeTiff(folder / "half.tif", {16, true, 3, extras, false}, 30, 20);
        writeTiff(folder / "single.tif", {32, true, 3, extras, false}, 30, 20);
        const Composite::Image half = Composite::fullImage(photoAt(folder / "half.tif"), {30, 20});
        const Composite::Image single =
            Composite::fullImage(photoAt(folder / "single.tif"), {30, 20});
        for (int y = 0; y < 20; ++y) {
            const auto* a = reinterpret_cast<const float*>(half.row(y));
            const auto* b = reinterpret_cast<const float*>(single.row(y));
            for (int i = 0; i < 30 * 4; ++i)
                ASSERT_EQ(a[i], b[i]) << "row " << y << ", sample " << i << ", extras " << extras;
        }
    }
}

// The offset of the out-of-line value of IFD entry `tag` in a little-endian classic TIFF, and
// the entry itself; libtiff writes the files here that way.
struct Entry {
    std::size_t at = 0;  // the entry's first byte
    std::uint32_t count = 0;
    std::uint32_t value = 0;  // the value, or its offset
};

std::uint32_t u32At(const std::vector<char>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
void putU32(std::vector<char>& bytes, std::size_t at, std::uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

Entry entryOf(const std::vector<char>& bytes, std::uint16_t tag) {
    const std::uint32_t ifd = u32At(bytes, 4);
    std::uint16_t count = 0;
    std::memcpy(&count, bytes.data() + ifd, 2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + i * 12;
        std::uint16_t t = 0;
        std::memcpy(&t, bytes.data() + at, 2);
        if (t == tag) return {at, u32At(bytes, at + 4), u32At(bytes, at + 8)};
    }
    ADD_FAILURE() << "no tag " << tag;
    return {};
}

// The list of `tag` (LONG values out of line) cut to its first entry, stored in the entry.
void keepFirst(std::vector<char>& bytes, std::uint16_t tag) {
    const Entry e = entryOf(bytes, tag);
    ASSERT_GT(e.count, 1u);
    putU32(bytes, e.at + 4, 1);
    putU32(bytes, e.at + 8, u32At(bytes, e.value));
}

// The last value of the list of `tag` set to v.
void setLast(std::vector<char>& bytes, std::uint16_t tag, std::uint32_t v) {
    const Entry e = entryOf(bytes, tag);
    putU32(bytes, e.value + 4 * (e.count - 1), v);
}

// A TIFF whose StripOffsets or StripByteCounts (TileOffsets, TileByteCounts) are cut short or
// point past the end of the file is refused, whichever decoder would read it and however it
// is read, with the reason; the file as written reads.
TEST_F(Decoding, StripsAndTilesOutsideTheFileAreRefused) {
    struct Case {
        const char* name;
        std::uint16_t compression;
        bool tiled;
        void (*damage)(std::vector<char>&, std::size_t offsets, std::size_t counts);
    };
    const Case cases[] = {
        {"offsets cut short", COMPRESSION_NONE, false,
         [](std::vector<char>& b, std::size_t o, std::size_t) { keepFirst(b, std::uint16_t(o)); }},
        {"byte counts cut short", COMPRESSION_NONE, false,
         [](std::vector<char>& b, std::size_t, std::size_t c) { keepFirst(b, std::uint16_t(c)); }},
        {"both cut short", COMPRESSION_NONE, false,
         [](std::vector<char>& b, std::size_t o, std::size_t c) {
             keepFirst(b, std::uint16_t(o));
             keepFirst(b, std::uint16_t(c));
         }},
        {"both cut short, LZW", COMPRESSION_LZW, false,
         [](std::vector<char>& b, std::size_t o, std::size_t c) {
             keepFirst(b, std::uint16_t(o));
             keepFirst(b, std::uint16_t(c));
         }},
        {"last strip past the end", COMPRESSION_NONE, false,
         [](std::vector<char>& b, std::size_t o, std::size_t) {
             setLast(b, std::uint16_t(o), std::uint32_t(b.size() + 64));
         }},
        {"last byte count past the end", COMPRESSION_LZW, false,
         [](std::vector<char>& b, std::size_t, std::size_t c) {
             setLast(b, std::uint16_t(c), std::uint32_t(b.size()));
         }},
        {"tile offsets cut short", COMPRESSION_NONE, true,
         [](std::vector<char>& b, std::size_t o, std::size_t c) {
             keepFirst(b, std::uint16_t(o));
             keepFirst(b, std::uint16_t(c));
         }},
        {"last tile past the end", COMPRESSION_LZW, true,
         [](std::vector<char>& b, std::size_t o, std::size_t) {
             setLast(b, std::uint16_t(o), std::uint32_t(b.size() + 64));
         }},
    };
    for (const Layout& l : {Layout{8, false, 3, 0, false}, Layout{16, false, 1, 1, false}})
        for (const Case& c : cases) {
            const std::string what = l.name() + ", " + c.name;
            const fs::path path = folder / "damaged.tif";
            writeTiff(path, l, 32, 32, c.compression, c.tiled);
            // As written, it reads.
            EXPECT_NO_THROW(Decoder::decode(path, 0, 0)) << what;
            auto bytes = readBytes(path);
            c.damage(bytes, c.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS,
                     c.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
            writeBytes(path, bytes);

            EXPECT_THROW(Decoder::decode(path, 0, 0), Decoder::DecodeFailure) << what;
            EXPECT_THROW(Decoder::decode(path, 16, 0), Decoder::DecodeFailure) << what;
            EXPECT_THROW(Decoder::decodeStrips(path, 0, [](const PixelView&, int) {}),
                         Decoder::DecodeFailure)
                << what;
            EXPECT_THROW(
                {
                    if (const auto reader = Decoder::openStripReader(path))
                        reader->rows(
                            0, 32, [](const PixelView&, int) {}, false);
                },
                Decoder::DecodeFailure)
                << what;
            const std::string message = messageOf([&] {
                Composite::fullImage(photoAt(path), {32, 32});
            });
            EXPECT_EQ(message.substr(0, message.find('\n')), "Cannot open damaged.tif.") << what;
            EXPECT_NE(message.find("\n\n"), std::string::npos) << what << ": " << message;
        }
}

// The strip check names the strip: the message's second line says why.
TEST_F(Decoding, ARefusedStripIsNamedInTheMessage) {
    const fs::path path = folder / "short.tif";
    writeTiff(path, {8, false, 3, 0, false}, 32, 32);
    auto bytes = readBytes(path);
    keepFirst(bytes, TIFFTAG_STRIPOFFSETS);
    keepFirst(bytes, TIFFTAG_STRIPBYTECOUNTS);
    writeBytes(path, bytes);
    EXPECT_EQ(messageOf([&] {
                  Composite::fullImage(photoAt(path), {32, 32});
              }),
              "Cannot open short.tif.\n\nStrip 2 of 16 is missing or lies outside the file");
}

// A file is decoded as what its content is, whatever its suffix says: a JPEG named as a camera
// raw file is a JPEG (it was refused); a file no decoder reads says so.
TEST_F(Decoding, TheContentChoosesTheDecoder) {
    const vips::VImage picture = makeImage<std::uint8_t>(
        40, 30, 3, [](int x, int y, int b) { return (x * 5 + y * 3 + b * 60) % 256; });
    picture.jpegsave((folder / "photo.jpg").c_str());
    fs::copy_file(folder / "photo.jpg", folder / "photo.nef");
    picture.pngsave((folder / "photo.cr2").c_str());
    const std::vector<double> jpeg = samplesOf(Decoder::decode(folder / "photo.jpg", 0, 0).view);
    EXPECT_EQ(samplesOf(Decoder::decode(folder / "photo.nef", 0, 0).view), jpeg);
    EXPECT_EQ(Composite::sourceSize(photoAt(folder / "photo.nef")), (Composite::Size{40, 30}));
    expectNear(samplesOf(Decoder::decode(folder / "photo.cr2", 0, 0).view),
               libvipsSamples(folder / "photo.cr2", 3), "PNG named .cr2");
    // A TIFF named as a raw file that LibRaw refuses stays refused, with LibRaw's reason: the
    // first image of a raw file LibRaw cannot read is most often its thumbnail.
    picture.tiffsave((folder / "photo.arw").c_str());
    EXPECT_EQ(messageOf([&] {
                  Composite::fullImage(photoAt(folder / "photo.arw"), {40, 30});
              }),
              "Cannot open photo.arw.\n\nUnsupported file format or not RAW file");

    writeText(folder / "notes.txt", "not a picture\n");
    EXPECT_EQ(messageOf([&] { Composite::sourceSize(photoAt(folder / "notes.txt")); }),
              "Cannot read notes.txt.\n\nNot a JPEG, PNG, TIFF, HEIF, WebP or camera raw file");
}

}  // namespace
