// SPDX-License-Identifier: GPL-3.0-or-later
// The DNG byte layout, checked from the bytes and through libtiff, without any pixels: the head
// is written with a sparse (all-zero) image area behind it.

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "job/tessary_error.h"
#include "output/dng_layout.h"
#include "output_test_support.h"

namespace {

namespace fs = std::filesystem;
using LinearDNG::Bytes;
using LinearDNG::Tag;
using LinearDNG::Type;

std::uint32_t u32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16(const Bytes& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

struct Entry {
    std::uint16_t number, type;
    std::uint32_t count, value;  // value: the inline bytes as a number, or the offset
    std::size_t size;            // bytes of data
};

// The entries of the directory at offset, read straight from the bytes.
std::vector<Entry> entries(const Bytes& b, std::size_t offset) {
    static const std::size_t typeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    std::vector<Entry> out;
    for (std::size_t i = 0, n = u16(b, offset); i < n; ++i) {
        const std::size_t at = offset + 2 + 12 * i;
        Entry e{u16(b, at), u16(b, at + 2), u32(b, at + 4), u32(b, at + 8), 0};
        e.size = typeSize[e.type] * e.count;
        out.push_back(e);
    }
    return out;
}

const Entry& find(const std::vector<Entry>& list, std::uint16_t number) {
    for (const Entry& e : list)
        if (e.number == number) return e;
    throw std::runtime_error("no tag " + std::to_string(number));
}

TEST(DNGLayout, DirectorySerialisation) {
    // Unsorted input, one inline value, two out-of-line values of odd length (270 is
    // ImageDescription, which the writer itself never stores).
    const Bytes bytes = LinearDNG::directory(
        {Tag::ascii(Tag::Software, "abcd"), Tag::integers(Tag::ImageWidth, Type::Long, {7}),
         Tag::ascii(270, "xyz12")},
        100);
    const Bytes expected = {
        3,    0,                                          // three entries, sorted by number
        0x00, 1,   4,   0,   1,   0, 0, 0, 7,   0, 0, 0,  // 256 LONG 1 = 7, inline
        0x0E, 1,   2,   0,   6,   0, 0, 0, 142, 0, 0, 0,  // 270 ASCII 6 at 100 + 2 + 36 + 4
        0x31, 1,   2,   0,   5,   0, 0, 0, 148, 0, 0, 0,  // 305 ASCII 5 at 142 + 6
        0,    0,   0,   0,                                // no next IFD
        'x',  'y', 'z', '1', '2', 0,                      // even length: no pad
        'a',  'b', 'c', 'd', 0,   0,                      // odd length: padded to even
    };
    EXPECT_EQ(bytes, expected);
}

// A 6000 x 4000 composite: the figures every reader of the format can check.
TEST(DNGLayout, SixThousandByFourThousand) {
    const LinearDNG::Layout l = LinearDNG::layout(6000, 4000);
    EXPECT_EQ(l.rowBytes, 36000u);
    EXPECT_EQ(l.rowsPerStrip, 7u);
    EXPECT_EQ(l.stripCount, 572u);
    EXPECT_EQ(l.rowsInStrip(571), 3u);
    EXPECT_EQ(l.previewWidth, 256u);
    EXPECT_EQ(l.previewHeight, 171u);
    EXPECT_EQ(l.previewBytes, 131328u);
    EXPECT_EQ(l.pad, 0u);
    EXPECT_EQ(l.previewOffset - l.rawIFDOffset, 4824u);  // raw IFD: 198 + 4626 bytes
    EXPECT_EQ(l.imageOffset, l.previewOffset + 131328u);

    const Bytes head = LinearDNG::head(l);
    ASSERT_EQ(head.size(), l.previewOffset);
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 8), (Bytes{0x49, 0x49, 0x2A, 0, 8, 0, 0, 0}));
    const auto ifd0 = entries(head, 8);
    const auto raw = entries(head, l.rawIFDOffset);
    ASSERT_EQ(ifd0.size(), 24u);
    ASSERT_EQ(raw.size(), 16u);
    EXPECT_EQ(find(ifd0, Tag::SubIFDs).value, l.rawIFDOffset);
    EXPECT_EQ(find(ifd0, Tag::StripOffsets).value, l.previewOffset);
    EXPECT_EQ(find(ifd0, Tag::StripByteCounts).value, 131328u);
    EXPECT_EQ(find(raw, Tag::StripOffsets).count, 572u);

    // Every value too long for its entry lies out of line on an even offset, and the two
    // directories end with the next-IFD offset 0.
    for (const auto& [list, offset] : {std::pair{ifd0, 8u}, std::pair{raw, l.rawIFDOffset}}) {
        for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].number, list[i].number);
        for (const Entry& e : list) {
            if (e.size > 4) {
                EXPECT_EQ(e.value % 2, 0u) << e.number;
            }
        }
        EXPECT_EQ(u32(head, offset + 2 + 12 * list.size()), 0u);
    }
    // Out-of-line sizes of the raw IFD: 6 + 2288 + 2288 + 12 + 8 + 8 + 16 = 4626.
    std::size_t outOfLine = 0;
    for (const Entry& e : raw)
        if (e.size > 4) outOfLine += e.size;
    EXPECT_EQ(outOfLine, 4626u);

    // The colour matrix numerators and denominators as stored.
    const Entry& matrix = find(ifd0, Tag::ColorMatrix1);
    EXPECT_EQ(matrix.type, std::uint16_t(Type::SRational));
    EXPECT_EQ(matrix.count, 9u);
    const std::int32_t numerators[] = {1716651, -355671, -253366, -666684, 1616481,
                                       15769,   17640,   -42771,  942103};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(std::int32_t(u32(head, matrix.value + 8 * i)), numerators[i]) << i;
        EXPECT_EQ(u32(head, matrix.value + 8 * i + 4), 1000000u);
    }
    const Entry& curve = find(ifd0, Tag::ProfileToneCurve);
    EXPECT_EQ(curve.type, std::uint16_t(Type::Float));
    EXPECT_EQ(u32(head, curve.value + 8), 0x3F800000u);
    EXPECT_EQ(find(ifd0, Tag::DNGVersion).value, 0x00000401u);          // bytes 1, 4, 0, 0
    EXPECT_EQ(find(ifd0, Tag::DNGBackwardVersion).value, 0x00000101u);  // bytes 1, 1, 0, 0
}

TEST(DNGLayout, OddPreviewGetsAPadByteAndWidePicturesOneRowPerStrip) {
    const LinearDNG::Layout small = LinearDNG::layout(255, 171);
    EXPECT_EQ(small.previewWidth, 255u);  // never enlarged
    EXPECT_EQ(small.previewHeight, 171u);
    EXPECT_EQ(small.previewBytes, 130815u);
    EXPECT_EQ(small.pad, 1u);
    EXPECT_EQ(small.imageOffset, small.previewOffset + 130816u);
    EXPECT_EQ(small.imageOffset % 2, 0u);

    const LinearDNG::Layout wide = LinearDNG::layout(50000, 30);
    EXPECT_EQ(wide.rowBytes, 300000u);
    EXPECT_EQ(wide.rowsPerStrip, 1u);
    EXPECT_EQ(wide.stripCount, 30u);
    EXPECT_EQ(wide.previewWidth, 256u);
    EXPECT_EQ(wide.previewHeight, 1u);  // at least one pixel
}

// A small image is one strip, and that strip is no taller than the image: raw loaders that
// size their buffers by RowsPerStrip refuse a strip of more rows than the image has.
TEST(DNGLayout, SmallImageIsOneStripOfItsOwnHeight) {
    const LinearDNG::Layout l = LinearDNG::layout(40, 30);
    ASSERT_EQ(l.stripCount, 1u);
    EXPECT_EQ(l.rowsPerStrip, 30u);
    const Bytes head = LinearDNG::head(l);
    const auto raw = entries(head, l.rawIFDOffset);
    EXPECT_EQ(find(raw, Tag::StripOffsets).value, l.imageOffset);
    EXPECT_EQ(find(raw, Tag::StripByteCounts).value, 40u * 30u * 6u);
    EXPECT_EQ(find(raw, Tag::RowsPerStrip).value, 30u);
    EXPECT_EQ(LinearDNG::layout(1, 1).rowsPerStrip, 1u);
    EXPECT_EQ(LinearDNG::layout(43690, 2).rowsPerStrip, 1u);  // 262140 bytes a row: one per strip
    EXPECT_EQ(LinearDNG::layout(21845, 5).rowsPerStrip, 2u);  // two rows fit 256 KiB
}

TEST(DNGLayout, SizeLimit) {
    const struct {
        int width, height;
        bool fits;
    } cases[] = {
        {2942917, 243, true},       // 715128831 pixels: 4290772986 bytes
        {715128831, 1, true},       //
        {43648, 16384, false},      // 715128832 pixels: 4290772992 bytes
        {715128832, 1, false},      //
        {INT_MAX, INT_MAX, false},  // far beyond, without overflowing
    };
    for (const auto& c : cases) {
        if (c.fits) {
            const LinearDNG::Layout l = LinearDNG::layout(c.width, c.height);
            // Every strip offset and the end of the data fit in 32 bits.
            EXPECT_LE(std::uint64_t(l.imageOffset) + l.imageBytes, 0xFFFFFFFFu);
        } else {
            try {
                LinearDNG::layout(c.width, c.height);
                ADD_FAILURE() << c.width << " x " << c.height << " was accepted";
            } catch (const TessaryError& error) {
                EXPECT_STREQ(error.what(),
                             "The composite is too large for this DNG encoder. Choose TIFF or "
                             "JPEG.");
            }
        }
    }
}

class DNGStructure : public OutputTest::ScratchFolder {};

// libtiff reads the directories of a 6000 x 4000 file whose pixel area is left sparse.
TEST_F(DNGStructure, LibTIFFReadsBothDirectories) {
    const LinearDNG::Layout l = LinearDNG::layout(6000, 4000);
    const fs::path file = folder() / "layout.dng";
    {
        Bytes head = LinearDNG::head(l);
        std::string bytes(head.begin(), head.end());
        OutputTest::writeFile(file, bytes);
        fs::resize_file(file, l.imageOffset + l.imageBytes);
    }
    TIFFSetWarningHandler(nullptr);
    // "c": no strip chopping, so the strips are the file's own.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(file.c_str(), "rc"), TIFFClose);
    ASSERT_TRUE(tif);
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0, bits = 0, photometric = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(width, 256u);
    EXPECT_EQ(height, 171u);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(TIFFNumberOfStrips(tif.get()), 1u);

    std::uint16_t subCount = 0;
    std::uint64_t* subOffsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_SUBIFD, &subCount, &subOffsets));
    ASSERT_EQ(subCount, 1);
    EXPECT_EQ(subOffsets[0], l.rawIFDOffset);
    EXPECT_FALSE(TIFFReadDirectory(tif.get()));  // IFD 0 links to no further IFD
    ASSERT_TRUE(TIFFSetSubDirectory(tif.get(), l.rawIFDOffset));

    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(width, 6000u);
    EXPECT_EQ(height, 4000u);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(photometric, LinearDNG::Value::linearRaw);
    ASSERT_EQ(TIFFNumberOfStrips(tif.get()), 572u);
    std::uint64_t* counts = nullptr;
    std::uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts));
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets));
    EXPECT_EQ(counts[0], 252000u);
    EXPECT_EQ(counts[571], 108000u);
    EXPECT_EQ(offsets[0], l.imageOffset);
    for (std::uint32_t i = 1; i < 572; ++i) ASSERT_EQ(offsets[i], offsets[i - 1] + counts[i - 1]);
    EXPECT_EQ(offsets[571] + counts[571], fs::file_size(file));
}

}  // namespace
