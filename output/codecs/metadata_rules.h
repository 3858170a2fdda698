// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What of a source photo's metadata the composite keeps, and what it says about itself.
// Internal to output/codecs/metadata.cpp, which with this file is all that includes Exiv2.

#include <exiv2/exiv2.hpp>

#include <cstddef>
#include <optional>
#include <vector>

#include "job/job.h"
#include "job/stack_mode.h"
#include "output/codecs/metadata.h"

namespace Metadata::Rules {

// Adds to target the source's EXIF that describes the capture: IFD0's descriptive tags, the
// Exif and GPS directories. Left out: the file structure of the source (sizes, strips,
// compression, resolution, ICC profile, DNG and sub-image tags), thumbnails, maker notes
// (their lens name is kept as LensModel), what names or locates pixels of the source only, and
// in a TIFF or DNG the tags that only a JPEG may have (its components and compression). A GPS
// directory gets the GPSVersionID it must have.
void copyCaptureExif(const Exiv2::ExifData& source, Exiv2::ExifData& target, OutputFormat format);

// The offset of another directory (Exif, GPS, interoperability): the writer places its own.
bool isDirectoryPointer(const Exiv2::Exifdatum& datum);

// Adds to target the source's XMP without develop settings, document identity, embedded
// images and the source's structure and colour tags.
void copyDescriptiveXmp(const Exiv2::XmpData& source, Exiv2::XmpData& target);

struct CompositeFacts {
    long width = 0;  // the composite's pixels, from the encoded file
    long height = 0;
    OutputFormat format = OutputFormat::tiff;
    std::size_t visibleCount = 0;  // photos with weight above 0
    std::optional<std::vector<Exiv2::URational>>
        exposures;                                     // one per visible photo, if all have one
    Exiv2::ByteOrder byteOrder = Exiv2::littleEndian;  // of the file's EXIF
    StackSettings stack;                               // the stacking mode of the composite
    std::optional<AlignmentRecord> aligned;            // how its photos were lined up, if at all
};

// Makes the EXIF and XMP true for the composite: upright, its own size (in a JPEG; a TIFF has
// its own tags for it) and colour space, the EXIF and Flashpix versions, the software
// "Tessary", and the composite tags; a stacking mode other than the mean and an alignment go
// into Xmp.tessary.
void describeComposite(const CompositeFacts& facts, Exiv2::ExifData& exif, Exiv2::XmpData& xmp);

// The SourceExposureTimesOfCompositeImage record for exposures taken in one sequence.
std::vector<Exiv2::byte> exposureTimesRecord(const std::vector<Exiv2::URational>& exposures,
                                             Exiv2::ByteOrder byteOrder);

}  // namespace Metadata::Rules
