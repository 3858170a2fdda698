// SPDX-License-Identifier: GPL-3.0-or-later
// Metadata::carry: read the described photo's metadata, rewrite the encoded file's bytes in
// memory with it and check the result; on any failure the bytes stay as the encoder made them.

#include "output/codecs/metadata.h"

#include <mutex>

#include "engine/platform/decoder.h"
#include "output/codecs/metadata_rules.h"

// Exiv2 0.27's API hands out std::auto_ptr (Image::AutoPtr), which C++17 deprecates; there is no
// other way to hold what it returns.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace Metadata {

namespace {

namespace fs = std::filesystem;

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);  // a save shows no library chatter
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);  // CR3 and HEIF originals
    });
}

struct Found {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
};

// The metadata of one file, or none when it cannot be read. The file is opened as a plain
// path: a name that looks like a URL is never fetched.
std::optional<Found> readFile(const fs::path& file) {
    if (file.empty()) return std::nullopt;
    try {
        // Exiv2 opens the file blocking: a FIFO or a device must not get that far.
        Composite::Decoder::requireRegularFile(file);
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(file.string()));
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        return Found{image->exifData(), image->xmpData(), image->iptcData()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The photo's metadata from the decoded file, else from its original: an exported copy may
// have been written without any.
std::optional<Found> readPhoto(const PhotoFiles& photo) {
    auto found = readFile(photo.decoded);
    const auto empty = [](const std::optional<Found>& f) {
        return !f || (f->exif.empty() && f->xmp.empty() && f->iptc.empty());
    };
    if (empty(found) && photo.original != photo.decoded) found = readFile(photo.original);
    if (empty(found)) return std::nullopt;
    return found;
}

std::optional<Exiv2::URational> exposureTime(const PhotoFiles& photo) {
    for (const fs::path& file : {photo.decoded, photo.original}) {
        const auto found = readFile(file);
        if (!found) continue;
        const auto it = found->exif.findKey(Exiv2::ExifKey("Exif.Photo.ExposureTime"));
        if (it == found->exif.end() || it->count() < 1) continue;
        const Exiv2::Rational time = it->toRational(0);
        if (time.first > 0 && time.second > 0)
            return Exiv2::URational(std::uint32_t(time.first), std::uint32_t(time.second));
    }
    return std::nullopt;
}

// One exposure time per visible photo, or none when any of them lacks one.
std::optional<std::vector<Exiv2::URational>> exposureTimes(const std::vector<PhotoFiles>& photos) {
    std::vector<Exiv2::URational> times;
    for (const PhotoFiles& photo : photos) {
        const auto time = exposureTime(photo);
        if (!time) return std::nullopt;
        times.push_back(*time);
    }
    return times;
}

// Exiv2 can read back what it wrote, and the picture kept its size.
bool readsBack(const Exiv2::byte* bytes, long size, long width, long height) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes, size);
    if (!image.get()) return false;
    image->readMetadata();
    return image->pixelWidth() == width && image->pixelHeight() == height;
}

bool rewrite(std::vector<std::uint8_t>& encoded, OutputFormat format, const Found& source,
             const std::vector<PhotoFiles>& visible, const StackSettings& stack,
             const std::optional<AlignmentRecord>& aligned) {
    if (encoded.empty()) return false;
    // Exiv2 works on its own copy of the bytes.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(encoded.data(), long(encoded.size()));
    if (!image.get()) return false;
    image->readMetadata();
    if (image->byteOrder() == Exiv2::invalidByteOrder) image->setByteOrder(Exiv2::littleEndian);

    Rules::CompositeFacts facts;
    facts.width = image->pixelWidth();
    facts.height = image->pixelHeight();
    if (facts.width <= 0 || facts.height <= 0) return false;
    facts.format = format;
    facts.visibleCount = visible.size();
    facts.exposures = exposureTimes(visible);
    facts.byteOrder = image->byteOrder();
    facts.stack = stack;
    facts.aligned = aligned;

    Exiv2::ExifData exif = image->exifData();
    Exiv2::XmpData xmp = image->xmpData();
    Rules::copyCaptureExif(source.exif, exif, format);
    Rules::copyDescriptiveXmp(source.xmp, xmp);
    Rules::describeComposite(facts, exif, xmp);
    image->setExifData(exif);
    image->setXmpData(xmp);
    image->setIptcData(source.iptc);
    image->writeMetadata();

    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return false;
    const long size = io.size();
    const Exiv2::byte* bytes = io.mmap();
    if (!bytes || size <= 0 || !readsBack(bytes, size, facts.width, facts.height)) return false;
    encoded.assign(bytes, bytes + size);
    return true;
}

// A TIFF type code of Exiv2's, or none for Exiv2's own value types; a comment is stored as
// UNDEFINED.
std::optional<LinearDNG::Type> tiffType(Exiv2::TypeId type) {
    if (type == Exiv2::comment) return LinearDNG::Type::Undefined;
    if (type >= Exiv2::unsignedByte && type <= Exiv2::tiffDouble) return LinearDNG::Type(type);
    return std::nullopt;
}

// The datum as the entry of a little-endian directory.
std::optional<LinearDNG::Tag> entryOf(const Exiv2::Exifdatum& datum) {
    const auto type = tiffType(datum.typeId());
    if (!type || datum.size() <= 0) return std::nullopt;
    LinearDNG::Bytes data(std::size_t(datum.size()));
    datum.copy(data.data(), Exiv2::littleEndian);
    const bool bytes = *type == LinearDNG::Type::Byte || *type == LinearDNG::Type::Ascii ||
                       *type == LinearDNG::Type::SByte || *type == LinearDNG::Type::Undefined;
    return LinearDNG::Tag{datum.tag(), *type,
                          bytes ? std::uint32_t(data.size()) : std::uint32_t(datum.count()),
                          std::move(data)};
}

// The composite has something of its own to record in Tessary's namespace.
bool recordsItself(const StackSettings& stack, const std::optional<AlignmentRecord>& aligned) {
    return stack.mode != StackMode::mean || stack.matchesExposures() || aligned.has_value();
}

}  // namespace

CompositeSources sourcesOf(const Manifest& manifest, std::optional<int> reference,
                           const std::vector<int>& blendOrder,
                           const std::vector<double>& layerWeights) {
    const auto files = [&](int index) {
        const InputPhoto& photo = manifest.inputs.at(std::size_t(index));
        return PhotoFiles{photo.path, photo.original};
    };
    CompositeSources sources;
    sources.described = files(reference.value_or(0));
    for (std::size_t k = 0; k < blendOrder.size() && k < layerWeights.size(); ++k)
        if (layerWeights[k] > 0) sources.visible.push_back(files(blendOrder[k]));
    return sources;
}

bool worthCarrying(OutputFormat format, const CompositeSources& sources, const StackSettings& stack,
                   const std::optional<AlignmentRecord>& aligned) noexcept {
    // The DNG keeps exactly the tag layout its writer lays out.
    if (format == OutputFormat::dng) return false;
    if (recordsItself(stack, aligned)) return true;
    try {
        initialiseOnce();
        return readPhoto(sources.described).has_value();
    } catch (...) {
        return false;
    }
}

LinearDNG::Exif dngExif(const CompositeSources& sources, long width, long height,
                        const StackSettings& stack,
                        const std::optional<AlignmentRecord>& aligned) noexcept {
    try {
        initialiseOnce();
        const auto source = readPhoto(sources.described);
        const bool capture = source && !source->exif.empty();
        if (!capture && !recordsItself(stack, aligned)) return {};
        Rules::CompositeFacts facts;
        facts.width = width;
        facts.height = height;
        facts.format = OutputFormat::dng;
        facts.visibleCount = sources.visible.size();
        facts.exposures = exposureTimes(sources.visible);
        facts.byteOrder = Exiv2::littleEndian;
        facts.stack = stack;
        facts.aligned = aligned;
        Exiv2::ExifData exif;
        Exiv2::XmpData xmp;
        if (capture) Rules::copyCaptureExif(source->exif, exif, OutputFormat::dng);
        if (source) Rules::copyDescriptiveXmp(source->xmp, xmp);
        Rules::describeComposite(facts, exif, xmp);
        LinearDNG::Exif directories;
        // Without the photo's EXIF, only the XMP packet says what the composite is.
        for (const Exiv2::Exifdatum& datum : capture ? exif : Exiv2::ExifData()) {
            const auto entry = entryOf(datum);
            if (!entry || Rules::isDirectoryPointer(datum)) continue;
            const std::string group = datum.groupName();
            if (group == "Image" && entry->number != LinearDNG::Tag::XMLPacket)
                directories.image.push_back(*entry);
            if (group == "Photo") directories.photo.push_back(*entry);
            if (group == "GPSInfo") directories.gps.push_back(*entry);
        }
        // A plain mean's DNG keeps the layout it always had: EXIF, no packet.
        std::string packet;
        if (recordsItself(stack, aligned) && !xmp.empty() &&
            Exiv2::XmpParser::encode(packet, xmp) == 0 && !packet.empty())
            directories.image.push_back({LinearDNG::Tag::XMLPacket, LinearDNG::Type::Byte,
                                         std::uint32_t(packet.size()),
                                         LinearDNG::Bytes(packet.begin(), packet.end())});
        return directories;
    } catch (...) {
        return {};
    }
}

bool carry(std::vector<std::uint8_t>& encoded, OutputFormat format, const CompositeSources& sources,
           const StackSettings& stack, const std::optional<AlignmentRecord>& aligned) noexcept {
    if (format == OutputFormat::dng) return false;
    try {
        initialiseOnce();
        const auto source = readPhoto(sources.described);
        // Without the photo's metadata only what the composite says of itself is worth a
        // rewrite.
        if (!source && !recordsItself(stack, aligned)) return false;
        return rewrite(encoded, format, source ? *source : Found{}, sources.visible, stack,
                       aligned);
    } catch (...) {
        // Metadata Exiv2 cannot place never costs the photographer the composite: the bytes
        // stay as encoded. (Nothing here writes a file, so no disk failure is hidden.)
        return false;
    }
}

}  // namespace Metadata
