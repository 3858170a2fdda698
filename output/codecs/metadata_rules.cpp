// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/codecs/metadata_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace Metadata::Rules {

namespace {

// IFD0 tags of the first TIFF range that describe the capture rather than the file's layout.
constexpr std::uint16_t descriptiveLayoutRangeTags[] = {
    0x010d,  // DocumentName
    0x010e,  // ImageDescription
    0x010f,  // Make
    0x0110,  // Model
    0x0131,  // Software
    0x0132,  // DateTime
    0x013b,  // Artist
    0x013c,  // HostComputer
};

// How the source's pixels are stored or which file they form (in IFD0), and what a raw file of
// the TIFF/EP layout notes there about its own capture: never true of the composite, and for a
// TIFF the encoder's own values must stand.
bool isSourceFileStructure(std::uint16_t tag) {
    if (tag >= 0x00fe && tag <= 0x015b)
        return std::find(std::begin(descriptiveLayoutRangeTags),
                         std::end(descriptiveLayoutRangeTags),
                         tag) == std::end(descriptiveLayoutRangeTags);
    if (tag >= 0x0200 && tag <= 0x0214) return true;  // JPEG tables, YCbCr
    switch (tag) {
        case 0x0112:  // Orientation: the composite's pixels are upright
        case 0x02bc:  // XMP packet: written from the XMP data
        case 0x828d:  // CFA repeat pattern and pattern
        case 0x828e:
        case 0x828f:  // TIFF/EP BatteryLevel
        case 0x8290:  // a Kodak raw file's own directory, whose offset would point into ours
        case 0x83bb:  // IPTC: written from the IPTC data
        case 0x8649:  // Photoshop resources, which may hold a thumbnail
        case 0x8773:  // ICC profile: the encoder's stays
        case 0x882b:  // TIFF/EP SelfTimerMode
        case 0x9211:  // TIFF/EP ImageNumber
        case 0x9216:  // TIFF/EP conformance, a raw file's claim
        case 0x9217:  // TIFF/EP SensingMethod (EXIF has its own, 0xa217)
            return true;
        default:
            return tag >= 0xc612;  // DNG and later raw-file tags, padding
    }
}

// Exif-directory tags that are not true of the composite or are set afresh for it.
bool isSourceOnlyCaptureTag(std::uint16_t tag) {
    switch (tag) {
        case 0x9000:  // ExifVersion
        case 0x927c:  // MakerNote (with its previews)
        case 0x9214:  // SubjectArea, in the source's pixel grid
        case 0xa001:  // ColorSpace
        case 0xa002:  // PixelXDimension
        case 0xa003:  // PixelYDimension
        case 0xa005:  // Interoperability directory (not copied)
        case 0xa20e:  // FocalPlaneXResolution, in the source's pixels
        case 0xa20f:
        case 0xa210:
        case 0xa214:  // SubjectLocation
        case 0xa420:  // ImageUniqueID: the composite is another image
        case 0xa460:  // composite tags
        case 0xa461:
        case 0xa462:
            return true;
        default:
            return false;
    }
}

// Text that some cameras leave as blanks or zero bytes says nothing.
bool isBlankText(const Exiv2::Exifdatum& datum) {
    if (datum.typeId() != Exiv2::asciiString) return false;
    const std::string text = datum.toString();
    return text.find_first_not_of(std::string(" \0", 2)) == std::string::npos;
}

// Exif-directory tags that describe a JPEG's compressed data: a TIFF may not carry them.
bool isJPEGOnlyTag(std::uint16_t tag) {
    return tag == 0x9101      // ComponentsConfiguration
           || tag == 0x9102;  // CompressedBitsPerPixel
}

bool keepsExif(const Exiv2::Exifdatum& datum, OutputFormat format) {
    if (isBlankText(datum)) return false;
    const std::string group = datum.groupName();
    if (group == "Image") return !isSourceFileStructure(datum.tag());
    if (group == "Photo")
        return !isSourceOnlyCaptureTag(datum.tag()) &&
               (format == OutputFormat::jpeg || !isJPEGOnlyTag(datum.tag()));
    return group == "GPSInfo";
}

// An undefined value of four version characters ("0232").
Exiv2::DataValue versionValue(const char* version) {
    Exiv2::DataValue value(Exiv2::undefined);
    value.read(reinterpret_cast<const Exiv2::byte*>(version), 4);
    return value;
}

void set(Exiv2::ExifData& exif, const Exiv2::Exifdatum& datum) {
    const auto it = exif.findKey(Exiv2::ExifKey(datum.key()));
    if (it == exif.end())
        exif.add(datum);
    else
        it->setValue(&datum.value());
}

// A text padded with zero bytes ends at the first: readers (libtiff) refuse the padding.
void setText(Exiv2::ExifData& exif, const Exiv2::Exifdatum& datum) {
    Exiv2::AsciiValue text;
    text.read(datum.toString());  // with the one closing zero byte
    Exiv2::Exifdatum trimmed(Exiv2::ExifKey(datum.key()), &text);
    set(exif, trimmed);
}

// The Exif-directory tag that a TIFF/EP raw file (Kodak's, older Nikon's) keeps in IFD 0
// under the same number (ExposureTime, FNumber, Flash, FocalLength, ...), if there is one.
std::optional<Exiv2::ExifKey> exifDirectoryKey(const Exiv2::Exifdatum& datum) {
    if (datum.groupName() != "Image") return {};
    Exiv2::ExifKey key(datum.tag(), "Photo");
    if (key.tagName().rfind("0x", 0) == 0) return {};  // not an Exif-directory tag
    return key;
}

// A lens name that the maker note knows and the Exif directory does not, as the maker note
// itself is left behind. Unknown lens numbers print as "(123)" or similar and are not names.
std::optional<std::string> makerNoteLens(const Exiv2::ExifData& source) {
    if (source.findKey(Exiv2::ExifKey("Exif.Photo.LensModel")) != source.end()) return {};
    const auto it = Exiv2::lensName(source);
    if (it == source.end()) return {};
    const std::string name = it->print(&source);
    const bool hasLetter =
        std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isalpha(c); });
    if (!hasLetter || name.front() == '(' || name == "Unknown" || name == "n/a") return {};
    return name;
}

// XMP keys by prefix: develop settings (which a host would apply once more to developed pixels),
// the source document's identity and history, images embedded in the packet, and values that
// describe the source's file or pixel grid.
constexpr std::string_view droppedXmpPrefixes[] = {
    "Xmp.crs.",
    "Xmp.crss.",
    "Xmp.darktable.",
    "Xmp.xmpMM.",
    "Xmp.xmp.Thumbnails",
    "Xmp.GDepth.",
    "Xmp.GImage.",
    "Xmp.GCamera.",
    "Xmp.hdrgm.",
    "Xmp.photoshop.ICCProfile",
    "Xmp.photoshop.ColorMode",
    "Xmp.exif.NativeDigest",
    "Xmp.exif.ColorSpace",
    "Xmp.exif.PixelXDimension",
    "Xmp.exif.PixelYDimension",
    "Xmp.exif.SubjectArea",
    "Xmp.exif.SubjectLocation",
    "Xmp.exif.FocalPlane",
    "Xmp.exif.ImageUniqueID",
    "Xmp.exifEX.ImageUniqueID",
};

// tiff: properties that describe the capture; the rest mirror the source file's layout.
constexpr std::string_view keptTiffXmp[] = {
    "Xmp.tiff.Make",      "Xmp.tiff.Model",    "Xmp.tiff.Artist",
    "Xmp.tiff.Copyright", "Xmp.tiff.DateTime", "Xmp.tiff.ImageDescription",
};

bool keepsXmp(const std::string& key) {
    for (std::string_view prefix : droppedXmpPrefixes)
        if (key.compare(0, prefix.size(), prefix) == 0) return false;
    if (key.rfind("Xmp.tiff.", 0) == 0)
        return std::find(std::begin(keptTiffXmp), std::end(keptTiffXmp), key) !=
               std::end(keptTiffXmp);
    return true;
}

// Exact sums and comparisons of exposure times; a sum that would not fit is rounded to
// microseconds.
struct Ratio {
    std::uint64_t n = 0;
    std::uint64_t d = 1;
};

Ratio reduced(Ratio r) {
    const std::uint64_t g = std::gcd(r.n, r.d);
    return g > 1 ? Ratio{r.n / g, r.d / g} : r;
}

Ratio sum(const std::vector<Exiv2::URational>& values) {
    Ratio total{0, 1};
    for (const auto& [n, d] : values) {
        std::uint64_t a = 0, b = 0, denominator = 0;
        if (__builtin_mul_overflow(total.n, std::uint64_t(d), &a) ||
            __builtin_mul_overflow(std::uint64_t(n), total.d, &b) ||
            __builtin_mul_overflow(total.d, std::uint64_t(d), &denominator) ||
            __builtin_add_overflow(a, b, &a)) {
            double seconds = 0;
            for (const auto& [vn, vd] : values) seconds += double(vn) / double(vd);
            return reduced({std::uint64_t(seconds * 1e6 + 0.5), 1000000});
        }
        total = reduced({a, denominator});
    }
    return total;
}

Exiv2::URational fitted(Ratio r) {
    while (r.n > 0xffffffffu || r.d > 0xffffffffu) {
        r.n = (r.n + 1) / 2;
        r.d = (r.d + 1) / 2;
    }
    return {std::uint32_t(r.n), std::uint32_t(r.d)};
}

bool shorter(const Exiv2::URational& a, const Exiv2::URational& b) {
    return std::uint64_t(a.first) * b.second < std::uint64_t(b.first) * a.second;
}

void appendRational(std::vector<Exiv2::byte>& out, const Exiv2::URational& value,
                    Exiv2::ByteOrder byteOrder) {
    Exiv2::byte bytes[8];
    Exiv2::ur2Data(bytes, value, byteOrder);
    out.insert(out.end(), bytes, bytes + 8);
}

void appendShort(std::vector<Exiv2::byte>& out, std::uint16_t value, Exiv2::ByteOrder byteOrder) {
    Exiv2::byte bytes[2];
    Exiv2::us2Data(bytes, value, byteOrder);
    out.insert(out.end(), bytes, bytes + 2);
}

}  // namespace

void copyCaptureExif(const Exiv2::ExifData& source, Exiv2::ExifData& target, OutputFormat format) {
    for (const Exiv2::Exifdatum& datum : source) {
        if (!keepsExif(datum, format)) continue;
        if (const auto key = exifDirectoryKey(datum)) {
            // Where EXIF keeps it, unless the Exif directory has its own.
            Exiv2::Exifdatum moved(*key, &datum.value());
            if (source.findKey(*key) == source.end() && keepsExif(moved, format))
                set(target, moved);
        } else if (datum.typeId() == Exiv2::asciiString) {
            setText(target, datum);
        } else {
            set(target, datum);
        }
    }
    // EXIF stores these texts as undefined bytes behind an eight-byte character code; phones
    // that write plain ASCII make readers (libtiff among them) drop the tag with a warning.
    for (const char* key :
         {"Exif.GPSInfo.GPSProcessingMethod", "Exif.GPSInfo.GPSAreaInformation"}) {
        const auto it = target.findKey(Exiv2::ExifKey(key));
        if (it == target.end() || it->typeId() != Exiv2::asciiString) continue;
        Exiv2::CommentValue comment;
        comment.read("charset=Ascii " + it->toString());
        it->setValue(&comment);
    }
    if (const auto lens = makerNoteLens(source)) target["Exif.Photo.LensModel"] = *lens;
    // A GPS directory without its version is not a valid one; cameras that leave it out write
    // version 2.3's tags.
    const bool hasGPS = std::any_of(target.begin(), target.end(), [](const Exiv2::Exifdatum& d) {
        return d.groupName() == "GPSInfo";
    });
    const Exiv2::ExifKey gpsVersion("Exif.GPSInfo.GPSVersionID");
    if (hasGPS && target.findKey(gpsVersion) == target.end()) {
        Exiv2::DataValue version(Exiv2::unsignedByte);
        const Exiv2::byte bytes[] = {2, 3, 0, 0};
        version.read(bytes, 4);
        target.add(gpsVersion, &version);
    }
}

bool isDirectoryPointer(const Exiv2::Exifdatum& datum) {
    switch (datum.tag()) {
        case 0x014a:  // SubIFDs
        case 0x8769:  // ExifTag
        case 0x8825:  // GPSTag
        case 0xa005:  // InteroperabilityTag
            return true;
        default:
            return false;
    }
}

void copyDescriptiveXmp(const Exiv2::XmpData& source, Exiv2::XmpData& target) {
    for (const Exiv2::Xmpdatum& datum : source) {
        if (!keepsXmp(datum.key())) continue;
        const auto it = target.findKey(Exiv2::XmpKey(datum.key()));
        if (it == target.end())
            target.add(datum);
        else
            it->setValue(&datum.value());
    }
}

void describeComposite(const CompositeFacts& facts, Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
    exif["Exif.Image.Orientation"] = std::uint16_t(1);
    exif["Exif.Image.Software"] = "Tessary " TESSARY_VERSION;
    exif["Exif.Photo.ExifVersion"] = versionValue("0232");
    if (exif.findKey(Exiv2::ExifKey("Exif.Photo.FlashpixVersion")) == exif.end())
        exif["Exif.Photo.FlashpixVersion"] = versionValue("0100");
    // The size of a JPEG's compressed picture; a TIFF states its own and may not repeat it here.
    for (const char* key : {"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension"})
        if (const auto it = exif.findKey(Exiv2::ExifKey(key)); it != exif.end()) exif.erase(it);
    if (facts.format == OutputFormat::jpeg) {
        exif["Exif.Photo.PixelXDimension"] = std::uint32_t(facts.width);
        exif["Exif.Photo.PixelYDimension"] = std::uint32_t(facts.height);
    }
    // The JPEG is sRGB; the TIFF's Display P3 has no EXIF colour-space value.
    exif["Exif.Photo.ColorSpace"] = std::uint16_t(facts.format == OutputFormat::jpeg ? 1 : 0xffff);

    exif["Exif.Photo.CompositeImage"] = std::uint16_t(2);  // a general composite
    Exiv2::UShortValue counts;
    counts.value_ = {std::uint16_t(std::min<std::size_t>(facts.visibleCount, 0xffff)),
                     std::uint16_t(std::min<std::size_t>(facts.visibleCount, 0xffff))};
    exif["Exif.Photo.SourceImageNumberOfCompositeImage"] = counts;
    if (facts.exposures && !facts.exposures->empty()) {
        const std::vector<Exiv2::byte> record =
            exposureTimesRecord(*facts.exposures, facts.byteOrder);
        Exiv2::DataValue times(Exiv2::undefined);
        times.read(record.data(), long(record.size()));
        exif["Exif.Photo.SourceExposureTimesOfCompositeImage"] = times;
    }

    // Our own namespace: what no standard property says, for a later Tessary or a script.
    if (facts.stack.mode != StackMode::mean || facts.stack.matchesExposures() || facts.aligned)
        Exiv2::XmpProperties::registerNs("http://ns.tessary.org/1.0/", "tessary");
    if (facts.stack.mode != StackMode::mean) {
        xmp["Xmp.tessary.StackMode"] =
            std::string(StackModes::info(facts.stack.mode).commandLineName);
        if (facts.stack.mode == StackMode::clipped) {
            std::ostringstream kappa;
            kappa << facts.stack.kappa;
            xmp["Xmp.tessary.Kappa"] = kappa.str();
        }
    }
    if (facts.stack.matchesExposures()) xmp["Xmp.tessary.MatchExposure"] = "True";
    if (facts.stack.scalesExposure() && !facts.stack.gains.empty()) {
        // Each layer's exposure relative to the canvas photo, in EV, in blend order.
        Exiv2::XmpArrayValue exposures(Exiv2::xmpSeq);
        for (double gain : facts.stack.gains) {
            std::ostringstream ev;
            ev << std::fixed << std::setprecision(2) << (gain > 0 ? 0.0 - std::log2(gain) : 0.0);
            exposures.read(ev.str());
        }
        xmp.add(Exiv2::XmpKey("Xmp.tessary.Exposures"), &exposures);
    }
    if (facts.aligned) {
        xmp["Xmp.tessary.Aligned"] = "True";
        xmp["Xmp.tessary.AlignmentModel"] =
            std::string(Choices::at(alignmentModels, facts.aligned->model).commandLineName);
        xmp["Xmp.tessary.AlignedPhotos"] = std::to_string(facts.aligned->moved);
    }
    if (xmp.empty()) return;
    xmp["Xmp.xmp.CreatorTool"] = "Tessary";
    xmp["Xmp.tiff.Orientation"] = "1";
    xmp["Xmp.exif.PixelXDimension"] = std::to_string(facts.width);
    xmp["Xmp.exif.PixelYDimension"] = std::to_string(facts.height);
}

std::vector<Exiv2::byte> exposureTimesRecord(const std::vector<Exiv2::URational>& exposures,
                                             Exiv2::ByteOrder byteOrder) {
    const Exiv2::URational total = fitted(sum(exposures));
    const auto [shortest, longest] =
        std::minmax_element(exposures.begin(), exposures.end(), shorter);
    std::vector<Exiv2::byte> record;
    // The period from first to last capture is not known; the summed exposure is its lower
    // bound. Every source image is used, so the totals, maxima and minima come in equal pairs.
    appendRational(record, total, byteOrder);
    appendRational(record, total, byteOrder);
    appendRational(record, total, byteOrder);
    appendRational(record, *longest, byteOrder);
    appendRational(record, *longest, byteOrder);
    appendRational(record, *shortest, byteOrder);
    appendRational(record, *shortest, byteOrder);
    appendShort(record, 1, byteOrder);  // one sequence
    appendShort(record, std::uint16_t(std::min<std::size_t>(exposures.size(), 0xffff)), byteOrder);
    for (const Exiv2::URational& exposure : exposures) appendRational(record, exposure, byteOrder);
    return record;
}

}  // namespace Metadata::Rules
