// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/dng_layout.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/image/fit.h"
#include "job/tessary_error.h"

namespace LinearDNG {

namespace {

constexpr std::uint64_t stripTarget = 262144;  // bytes of image data per strip, at most
constexpr double previewLongEdge = 256;
constexpr std::string_view software = "Tessary";
constexpr std::string_view profileName = "Tessary Linear RGB";

// From CIE XYZ (D65) to the linear BT.2020 RGB of the image data, row by row.
constexpr std::array<double, 9> colorMatrix{
    1.716651188,  -0.355670784, -0.253366281,  //
    -0.666684352, 1.616481237,  0.015768546,   //
    0.017639857,  -0.042770613, 0.942103121,
};

// Shifting, rather than copying memory, puts the low byte first whatever the host's byte order:
// 0x1234 becomes 34 12.
void append16(Bytes& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void append32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(v >> shift));
}

// count is in units of type, not in bytes, and nothing checks it against data, so the caller must
// keep the two in step.
Tag bytesTag(std::uint16_t number, Type type, std::uint32_t count, Bytes data) {
    return Tag{number, type, count, std::move(data)};
}

// IFD 0's own 24 entries.
std::vector<Tag> ownPreviewTags(const Layout& l, std::uint32_t rawIFD,
                                std::uint32_t thumbnailOffset);

Tag colorMatrixTag() {
    Bytes data;
    for (double value : colorMatrix) {
        // Each coefficient becomes a numerator over 1000000, rounded to the nearest integer:
        // -0.355670784 is stored as -355671/1000000. Passing through int32 before uint32 keeps the
        // two's complement bits that a signed rational needs.
        append32(data, std::uint32_t(std::int32_t(std::llround(value * 1e6))));
        append32(data, 1000000);
    }
    // The count is nine values although data holds 72 bytes, because each SRational is a pair of
    // 32-bit integers.
    return bytesTag(Tag::ColorMatrix1, Type::SRational, std::uint32_t(colorMatrix.size()),
                    std::move(data));
}

}  // namespace

Tag Tag::integers(std::uint16_t number, Type type, const std::vector<std::uint32_t>& values,
                  std::optional<std::uint32_t> count) {
    Bytes data;
    data.reserve(values.size() * 4);
    for (std::uint32_t v : values) append32(data, v);
    // AsShotNeutral shows why count can be overridden: its six integers are three rationals, and
    // the default count of 6 would declare 48 bytes where 24 are stored.
    return {number, type, count.value_or(std::uint32_t(values.size())), std::move(data)};
}

Tag Tag::integers(std::uint16_t number, const std::vector<std::uint16_t>& values) {
    Bytes data;
    for (std::uint16_t v : values) append16(data, v);
    return {number, Type::Short, std::uint32_t(values.size()), std::move(data)};
}

Tag Tag::ascii(std::uint16_t number, std::string_view text) {
    Bytes data(text.begin(), text.end());
    // The terminating zero is part of the count, so "Tessary" gives a count of 8.
    data.push_back(0);
    return {number, Type::Ascii, std::uint32_t(data.size()), std::move(data)};
}

// offset must be the position where the result will really lie in the file, since out-of-line
// values are referred to by absolute file offsets. tags is taken by value because it is sorted
// here.
Bytes directory(std::vector<Tag> tags, std::uint32_t offset) {
    // TIFF wants entries in ascending tag order. Sorting here lets callers append tags in whatever
    // order suits them; entries with equal numbers keep the order they were given in.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const Tag& a, const Tag& b) { return a.number < b.number; });
    // The values begin after the 2-byte entry count, 12 bytes per entry and the 4-byte next-IFD
    // offset. For 24 entries at offset 8 that is 8 + 2 + 288 + 4 = 302. The sum is even whenever
    // offset is, which the padding of values below relies on.
    const std::uint32_t valuesStart = offset + 2 + 12 * std::uint32_t(tags.size()) + 4;
    Bytes entries, values;
    append16(entries, std::uint16_t(tags.size()));
    for (const Tag& tag : tags) {
        append16(entries, tag.number);
        append16(entries, std::uint16_t(tag.type));
        append32(entries, tag.count);
        // A value of up to four bytes sits in the entry itself, left-aligned and zero-filled, so
        // one SHORT takes two bytes and two zeros. Three SHORTs need six bytes and go out of line.
        if (tag.data.size() <= 4) {
            entries.insert(entries.end(), tag.data.begin(), tag.data.end());
            entries.insert(entries.end(), 4 - tag.data.size(), 0);
        } else {
            // The offset must be computed before the insertion, while values.size() is still the
            // position where this tag's data will start.
            append32(entries, valuesStart + std::uint32_t(values.size()));
            values.insert(values.end(), tag.data.begin(), tag.data.end());
            // The 19 bytes of profileName with its zero are followed by one filler byte, while the
            // entry's count stays 19. The padding also makes the whole directory's size even, so a
            // directory placed right after one at an even offset starts on an even offset too.
            if (values.size() % 2) values.push_back(0);  // the next value starts on an even offset
        }
    }
    append32(entries, 0);  // no further IFD
    entries.insert(entries.end(), values.begin(), values.end());
    return entries;
}

// strip must be below stripCount; beyond it, height - first would wrap around to a huge value.
// With 3005 rows and 10 rows per strip, strip 300 starts at row 3000 and holds the remaining 5.
std::uint32_t Layout::rowsInStrip(std::uint32_t strip) const {
    const std::uint64_t first = std::uint64_t(strip) * rowsPerStrip;
    return std::uint32_t(std::min<std::uint64_t>(height - first, rowsPerStrip));
}

std::vector<Tag> previewDirectory(const Layout& l, std::uint32_t rawIFD,
                                  std::uint32_t thumbnailOffset) {
    std::vector<Tag> tags = ownPreviewTags(l, rawIFD, thumbnailOffset);
    if (!l.exif.photo.empty())
        tags.push_back(Tag::integers(Tag::ExifIFD, Type::Long, {l.exifIFDOffset}));
    if (!l.exif.gps.empty())
        tags.push_back(Tag::integers(Tag::GPSInfo, Type::Long, {l.gpsIFDOffset}));
    // The limit is fixed before the copying starts, so the photo's tags are compared only with the
    // writer's entries and pointers, not with each other.
    const std::size_t own = tags.size();
    for (const Tag& tag : l.exif.image)
        if (std::none_of(tags.begin(), tags.begin() + std::ptrdiff_t(own),
                         [&](const Tag& t) { return t.number == tag.number; }))
            tags.push_back(tag);
    const auto has = [&](std::uint16_t number) {
        return std::any_of(tags.begin(), tags.end(),
                           [&](const Tag& t) { return t.number == number; });
    };
    // This must follow the copying above, because has() also searches the photo's tags. A photo
    // with a Make but no Model keeps its Make and gets only the substitute Model.
    if (l.floating && !has(Tag::Make)) tags.push_back(Tag::ascii(Tag::Make, software));
    if (l.floating && !has(Tag::Model)) tags.push_back(Tag::ascii(Tag::Model, profileName));
    return tags;
}

namespace {

std::vector<Tag> ownPreviewTags(const Layout& l, std::uint32_t rawIFD,
                                std::uint32_t thumbnailOffset) {
    // The preview is a single strip, so its offset and byte count are one LONG each and fit in
    // their entries. The ProfileToneCurve integers are the float bit patterns of the points (0, 0)
    // and (1, 1), a straight line that leaves tones unchanged.
    return {
        Tag::integers(Tag::NewSubfileType, Type::Long, {Value::reducedResolution}),
        Tag::integers(Tag::ImageWidth, Type::Long, {l.previewWidth}),
        Tag::integers(Tag::ImageLength, Type::Long, {l.previewHeight}),
        Tag::integers(Tag::BitsPerSample, std::vector<std::uint16_t>{8, 8, 8}),
        Tag::integers(Tag::Compression, std::vector<std::uint16_t>{Value::uncompressed}),
        Tag::integers(Tag::PhotometricInterpretation, std::vector<std::uint16_t>{Value::rgb}),
        Tag::integers(Tag::StripOffsets, Type::Long, {thumbnailOffset}),
        Tag::integers(Tag::Orientation, std::vector<std::uint16_t>{Value::topLeft}),
        Tag::integers(Tag::SamplesPerPixel, std::vector<std::uint16_t>{3}),
        Tag::integers(Tag::RowsPerStrip, Type::Long, {l.previewHeight}),
        Tag::integers(Tag::StripByteCounts, Type::Long, {l.previewBytes}),
        Tag::integers(Tag::PlanarConfiguration, std::vector<std::uint16_t>{Value::interleaved}),
        Tag::ascii(Tag::Software, software),
        Tag::integers(Tag::SubIFDs, Type::Long, {rawIFD}),
        bytesTag(Tag::DNGVersion, Type::Byte, 4, {1, 4, 0, 0}),
        // Floating-point samples came with DNG 1.4: older readers must not try them.
        bytesTag(Tag::DNGBackwardVersion, Type::Byte, 4,
                 {1, std::uint8_t(l.floating ? 4 : 1), 0, 0}),
        Tag::ascii(Tag::UniqueCameraModel, profileName),
        colorMatrixTag(),
        Tag::integers(Tag::AsShotNeutral, Type::Rational, {1, 1, 1, 1, 1, 1}, 3),
        Tag::integers(Tag::CalibrationIlluminant1, std::vector<std::uint16_t>{Value::d65}),
        Tag::ascii(Tag::ProfileName, profileName),
        Tag::integers(Tag::ProfileToneCurve, Type::Float,
                      {0x00000000, 0x00000000, 0x3F800000, 0x3F800000}),
        Tag::integers(Tag::PreviewColorSpace, Type::Long, {Value::previewSRGB}),
        Tag::integers(Tag::DefaultBlackRender, Type::Long, {Value::renderNoBlack}),
    };
}

}  // namespace

std::vector<Tag> rawDirectory(const Layout& l, std::uint32_t imageOffset,
                              const StripBytes& compressed) {
    std::vector<std::uint32_t> offsets, counts;
    offsets.reserve(l.stripCount);
    counts.reserve(l.stripCount);
    std::uint64_t at = imageOffset;
    for (std::uint32_t i = 0; i < l.stripCount; ++i) {
        // An integer strip's size follows from its rows; a floating-point strip's size must come
        // from compressed. Where that has no entry, 0 stands in, yet the arrays still get
        // stripCount elements, so the directory has its final size.
        const std::uint64_t bytes = !l.floating             ? l.rowsInStrip(i) * l.rowBytes
                                    : i < compressed.size() ? compressed[i]
                                                            : 0;
        offsets.push_back(std::uint32_t(at));
        counts.push_back(std::uint32_t(bytes));
        // Each strip starts where the previous one ends: from 1000, strips of 300 and 200 bytes
        // get the offsets 1000 and 1300.
        at += bytes;
    }
    std::vector<Tag> tags{
        Tag::integers(Tag::NewSubfileType, Type::Long, {Value::mainImage}),
        Tag::integers(Tag::ImageWidth, Type::Long, {l.width}),
        Tag::integers(Tag::ImageLength, Type::Long, {l.height}),
        Tag::integers(Tag::BitsPerSample, std::vector<std::uint16_t>{16, 16, 16}),
        Tag::integers(
            Tag::Compression,
            std::vector<std::uint16_t>{l.floating ? Value::deflate : Value::uncompressed}),
        Tag::integers(Tag::PhotometricInterpretation, std::vector<std::uint16_t>{Value::linearRaw}),
        Tag::integers(Tag::StripOffsets, Type::Long, offsets),
        Tag::integers(Tag::Orientation, std::vector<std::uint16_t>{Value::topLeft}),
        Tag::integers(Tag::SamplesPerPixel, std::vector<std::uint16_t>{3}),
        Tag::integers(Tag::RowsPerStrip, Type::Long, {l.rowsPerStrip}),
        Tag::integers(Tag::StripByteCounts, Type::Long, counts),
        Tag::integers(Tag::PlanarConfiguration, std::vector<std::uint16_t>{Value::interleaved}),
    };
    // These two tags are appended out of numerical order, which is harmless because directory()
    // sorts.
    if (l.floating) {
        const std::uint16_t floats = Value::floatingPoint;
        tags.push_back(Tag::integers(Tag::Predictor, std::vector<std::uint16_t>{floats}));
        tags.push_back(
            Tag::integers(Tag::SampleFormat, std::vector<std::uint16_t>{floats, floats, floats}));
    }
    // White is 1.0 in floating point; readers that do not know that default to 2^16 - 1.
    const std::uint32_t white = l.floating ? 1 : 65535;
    tags.push_back(Tag::integers(Tag::WhiteLevel, Type::Long, {white, white, white}));
    tags.push_back(Tag::integers(Tag::DefaultCropOrigin, Type::Long, {0, 0}));
    tags.push_back(Tag::integers(Tag::DefaultCropSize, Type::Long, {l.width, l.height}));
    // ActiveArea is ordered top, left, bottom, right, so height comes before width, unlike in
    // DefaultCropSize.
    tags.push_back(Tag::integers(Tag::ActiveArea, Type::Long, {0, 0, l.height, l.width}));
    return tags;
}

Layout layout(int width, int height, Exif exif, bool floating) {
    Layout l;
    l.exif = std::move(exif);
    l.floating = floating;
    // A negative dimension is treated as zero, which leads to an image without strips.
    l.width = std::uint32_t(std::max(width, 0));
    l.height = std::uint32_t(std::max(height, 0));
    l.rowBytes = std::uint64_t(l.width) * 6;
    l.imageBytes = l.rowBytes * l.height;  // at most (2^31 * 6) * 2^31: no overflow in 64 bits
    if (l.imageBytes > maximumImageBytes)
        throw TessaryError("The composite is too large for this DNG encoder. Choose TIFF or JPEG.");
    // A strip never holds more rows than the image has: readers that size their buffers by
    // RowsPerStrip refuse a strip taller than the image.
    l.rowsPerStrip = std::uint32_t(std::clamp<std::uint64_t>(
        stripTarget / std::max<std::uint64_t>(l.rowBytes, 1), 1, std::max(l.height, 1u)));
    // Division rounded up, so that a partial last strip counts: 4000 pixels make rows of 24000
    // bytes, 10 rows per strip, and 3005 rows need 301 strips. A row longer than stripTarget still
    // gets a strip of its own. The 64-bit sum cannot wrap, and a height of 0 gives 0.
    l.stripCount = std::uint32_t((std::uint64_t(l.height) + l.rowsPerStrip - 1) / l.rowsPerStrip);

    const Composite::Size preview =
        Composite::resized({double(l.width), double(l.height)}, previewLongEdge);
    l.previewWidth = std::uint32_t(preview.width);
    l.previewHeight = std::uint32_t(preview.height);
    l.previewBytes = l.previewWidth * l.previewHeight * 3;
    // The directories end on an even offset, so one extra byte after an odd preview keeps the
    // first strip even as well: 255 x 171 pixels take 130815 bytes and need the pad.
    l.pad = l.previewBytes % 2;

    // Measure with zero offsets: a directory's size never depends on the offsets in it.
    const auto s0 = directory(previewDirectory(l, 0, 0), 8).size();
    // exifIFDOffset and gpsIFDOffset are still 0 during this measurement. That does no harm,
    // because previewDirectory() adds the pointers according to whether exif.photo and exif.gps
    // have entries, not according to the offsets.
    l.rawIFDOffset = std::uint32_t(8 + s0);
    // stripCount must be set by now, since it determines the length of the offset and count
    // arrays.
    const auto s1 = directory(rawDirectory(l, 0), l.rawIFDOffset).size();
    std::uint32_t next = std::uint32_t(l.rawIFDOffset + s1);
    if (!l.exif.photo.empty()) {
        l.exifIFDOffset = next;
        next += std::uint32_t(directory(l.exif.photo, next).size());
    }
    if (!l.exif.gps.empty()) {
        l.gpsIFDOffset = next;
        next += std::uint32_t(directory(l.exif.gps, next).size());
    }
    l.previewOffset = next;
    l.imageOffset = l.previewOffset + l.previewBytes + l.pad;
    return l;
}

Bytes head(const Layout& l, const StripBytes& compressed) {
    // The TIFF header: the little-endian byte-order mark, the number 42 and the offset 8 of IFD 0.
    Bytes out{0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    const Bytes ifd0 = directory(previewDirectory(l, l.rawIFDOffset, l.previewOffset), 8);
    const Bytes raw = directory(rawDirectory(l, l.imageOffset, compressed), l.rawIFDOffset);
    // The parts are joined without checking their positions. They land on the offsets written into
    // them only if l is unchanged since layout() measured it; a tag added to l.exif afterwards
    // would shift everything behind it.
    out.insert(out.end(), ifd0.begin(), ifd0.end());
    out.insert(out.end(), raw.begin(), raw.end());
    for (const auto& [tags, offset] :
         {std::pair{&l.exif.photo, l.exifIFDOffset}, std::pair{&l.exif.gps, l.gpsIFDOffset}})
        if (!tags->empty()) {
            // Exif comes before GPS, as in layout(). An empty list must be skipped here as it is
            // there, since even a directory without entries serialises to 6 bytes and would push
            // the preview off its offset.
            const Bytes serialised = directory(*tags, offset);
            out.insert(out.end(), serialised.begin(), serialised.end());
        }
    return out;
}

}  // namespace LinearDNG
