// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The byte layout of a linear DNG, separate from its pixels: the quantities of one write, the
// directory entries and their serialisation. Everything before the preview pixels follows from
// the image's width and height alone (output/linear_dng.cpp streams the pixels after it).
//
// File: header (8 bytes), IFD 0 (preview and DNG tags) at 8, the raw IFD at E, the Exif and GPS
// IFDs when there is EXIF to carry, the preview pixels at T, one pad byte when their count is
// odd, the image strips at R. Little-endian.
//
// The image is unsigned 16-bit, white at 65535, uncompressed; or, for a composite that holds
// values above white, 16-bit floating point (white at 1.0) with the floating-point predictor
// and Deflate, each strip compressed on its own. A compressed strip's size is known only once
// it is written, but no directory's size depends on the values in it: the head is written with
// placeholder counts, and again over itself once every strip is in the file.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace LinearDNG {

using Bytes = std::vector<std::uint8_t>;

// The TIFF field types this writer stores, by their codes in the TIFF 6.0 specification.
enum class Type : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
};

// One directory entry; data holds the values exactly as stored, little-endian.
struct Tag {
    // The tags this writer stores, by their numbers in TIFF 6.0 and DNG 1.4 (TIFF-EP for
    // SubIFDs), in ascending order.
    enum Number : std::uint16_t {
        NewSubfileType = 254,
        ImageWidth = 256,
        ImageLength = 257,
        BitsPerSample = 258,
        Compression = 259,
        PhotometricInterpretation = 262,
        Make = 271,
        Model = 272,
        StripOffsets = 273,
        Orientation = 274,
        SamplesPerPixel = 277,
        RowsPerStrip = 278,
        StripByteCounts = 279,
        PlanarConfiguration = 284,
        Software = 305,
        Predictor = 317,
        XMLPacket = 700,  // XMP
        SubIFDs = 330,
        SampleFormat = 339,
        ExifIFD = 34665,
        GPSInfo = 34853,
        DNGVersion = 50706,
        DNGBackwardVersion = 50707,
        UniqueCameraModel = 50708,
        WhiteLevel = 50717,
        DefaultCropOrigin = 50719,
        DefaultCropSize = 50720,
        ColorMatrix1 = 50721,
        AsShotNeutral = 50728,
        CalibrationIlluminant1 = 50778,
        ActiveArea = 50829,
        ProfileName = 50936,
        ProfileToneCurve = 50940,
        PreviewColorSpace = 50970,
        DefaultBlackRender = 51110,
    };

    std::uint16_t number = 0;
    Type type = Type::Byte;
    std::uint32_t count = 0;
    Bytes data;

    // 32-bit integers of type (LONG, RATIONAL halves, FLOAT bit patterns); count defaults to
    // the number of integers and is given only where one value is made of several.
    static Tag integers(std::uint16_t number, Type type, const std::vector<std::uint32_t>& values,
                        std::optional<std::uint32_t> count = std::nullopt);
    // SHORT values.
    static Tag integers(std::uint16_t number, const std::vector<std::uint16_t>& values);
    // ASCII: the text and one zero byte.
    static Tag ascii(std::uint16_t number, std::string_view text);
};

// Values of the tags above that have names of their own.
namespace Value {
inline constexpr std::uint32_t reducedResolution = 1;  // NewSubfileType of the preview
inline constexpr std::uint32_t mainImage = 0;          // NewSubfileType of the raw image
inline constexpr std::uint16_t uncompressed = 1;       // Compression
inline constexpr std::uint16_t deflate = 8;            // Compression: zlib (Adobe Deflate)
inline constexpr std::uint16_t floatingPoint = 3;      // Predictor, SampleFormat
inline constexpr std::uint16_t rgb = 2;                // PhotometricInterpretation
inline constexpr std::uint16_t linearRaw = 34892;      // PhotometricInterpretation
inline constexpr std::uint16_t topLeft = 1;            // Orientation: upright
inline constexpr std::uint16_t interleaved = 1;        // PlanarConfiguration (chunky)
inline constexpr std::uint16_t d65 = 21;               // CalibrationIlluminant1
inline constexpr std::uint32_t previewSRGB = 2;        // PreviewColorSpace
inline constexpr std::uint32_t renderNoBlack = 1;      // DefaultBlackRender: none
}  // namespace Value

// The photo's EXIF (and the composite's XMP) that a DNG of the composite carries, each entry as
// stored (little-endian).
struct Exif {
    std::vector<Tag> image;  // IFD 0's: camera, date, artist, the XMP packet; the writer's own win
    std::vector<Tag> photo;  // the Exif IFD: exposure, capture time, lens, the composite tags
    std::vector<Tag> gps;    // the GPS IFD
    bool operator==(const Exif&) const = default;
};

// The serialised directory for file offset: sorted entries, next-IFD offset 0, then the
// out-of-line values, each on an even offset. Its size never depends on offset.
Bytes directory(std::vector<Tag> tags, std::uint32_t offset);

// Everything one write needs to know about the file before writing it.
struct Layout {
    std::uint32_t width = 0;         // W
    std::uint32_t height = 0;        // H
    bool floating = false;           // half-float samples, predicted and deflated
    std::uint64_t rowBytes = 0;      // W * 6: three 16-bit samples per pixel
    std::uint64_t imageBytes = 0;    // rowBytes * H, before compression
    std::uint32_t rowsPerStrip = 0;  // strips of at most 256 KiB, at least one row, at most H
    std::uint32_t stripCount = 0;
    std::uint32_t previewWidth = 0;  // at most 256 on the long edge, never enlarged
    std::uint32_t previewHeight = 0;
    std::uint32_t previewBytes = 0;   // 3 bytes per preview pixel
    std::uint32_t pad = 0;            // 1 when previewBytes is odd
    std::uint32_t rawIFDOffset = 0;   // E
    std::uint32_t exifIFDOffset = 0;  // of the Exif IFD, when exif.photo has entries
    std::uint32_t gpsIFDOffset = 0;   // of the GPS IFD, when exif.gps has entries
    std::uint32_t previewOffset = 0;  // T
    std::uint32_t imageOffset = 0;    // R: where the first strip starts
    Exif exif;                        // carried in IFD 0 and its Exif and GPS IFDs

    std::uint32_t rowsInStrip(std::uint32_t strip) const;
};

// The largest image data this writer stores: every offset must fit in 32 bits with 4 MiB and a
// byte to spare for the header, the directories and the preview.
inline constexpr std::uint64_t maximumImageBytes = 4290772990;

// The layout of a width x height image carrying exif, its samples floating point or not.
// Throws TessaryError "The composite is too large for this DNG encoder. Choose TIFF or JPEG."
// when the image data would exceed maximumImageBytes (uncompressed: compressed strips hardly
// ever grow, and the writer refuses one that would take an offset past 32 bits).
Layout layout(int width, int height, Exif exif = {}, bool floating = false);

// The byte count of each strip of a floating-point image, in order; empty for the integer
// image, whose strips are all of their uncompressed size (and for measuring).
using StripBytes = std::vector<std::uint32_t>;

// IFD 0's 24 entries (and exif's: its image tags that the writer does not set, the pointers to
// the Exif and GPS IFDs; for floating point Make and Model where exif has none, without which
// darktable's raw loader refuses the file) and the raw IFD's 16 (18 for floating point:
// Predictor and SampleFormat, and WhiteLevel 1). Compressed strips follow each other from
// imageOffset without gaps.
std::vector<Tag> previewDirectory(const Layout& layout, std::uint32_t rawIFD,
                                  std::uint32_t thumbnailOffset);
std::vector<Tag> rawDirectory(const Layout& layout, std::uint32_t imageOffset,
                              const StripBytes& compressed = {});

// The header, IFD 0, the raw IFD and the Exif and GPS IFDs: the file's first
// layout.previewOffset bytes.
Bytes head(const Layout& layout, const StripBytes& compressed = {});

}  // namespace LinearDNG
