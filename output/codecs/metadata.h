// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The composite's metadata: what a photographer's host needs to file it beside its photos.
//
// Principles: the EXIF, XMP and IPTC of one source photo are copied into the encoded TIFF or
// JPEG while it is still in memory, before the save writes it (SaveOptions::rewrite), and then
// made true for the composite: its pixels are upright and have their own size, nothing of the
// source's previews, maker notes, develop settings or identity remains, the software is Tessary
// and the EXIF composite tags describe the blend. Only the source photos are read here and
// nothing is written, so a failing disk fails the save's own write, never this step; a source
// without metadata, metadata that cannot be read, or an encoded file Exiv2 cannot rewrite
// leaves the bytes exactly as they were encoded. The image data and the ICC profile stay the
// encoder's; DNG files are never touched: dngExif hands the DNG writer the same EXIF and XMP,
// which it lays out in its own directories. Runs on the save's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/align/alignment.h"
#include "job/job.h"
#include "job/stack_mode.h"
#include "output/dng_layout.h"

namespace Metadata {

// A photo's files: metadata is read from the one Tessary decoded and, when that has none,
// from the photo's original.
struct PhotoFiles {
    std::filesystem::path decoded;
    std::filesystem::path original;
};

struct CompositeSources {
    PhotoFiles described;             // the photo whose metadata the composite carries
    std::vector<PhotoFiles> visible;  // every photo with weight above 0, in blend order
};

// The photos of a composite that were lined up with the canvas photo before they were combined.
struct AlignmentRecord {
    AlignmentModel model = AlignmentModel::similarity;
    std::size_t moved = 0;  // visible photos moved by their placement (never the canvas photo)
};

// The sources of a save: the reference photo in effect (photo 0 without one) is described;
// visible are the photos of blendOrder whose layerWeights entry is above 0.
CompositeSources sourcesOf(const Manifest& manifest, std::optional<int> reference,
                           const std::vector<int>& blendOrder,
                           const std::vector<double>& layerWeights);

// Whether carry could find anything to write: format TIFF or JPEG, and a described photo whose
// metadata can be read, a stacking mode other than the mean or an alignment. Lets a save with
// nothing to carry stream its file instead of holding it in memory.
bool worthCarrying(OutputFormat format, const CompositeSources& sources,
                   const StackSettings& stack = {},
                   const std::optional<AlignmentRecord>& aligned = {}) noexcept;

// Copies the described photo's metadata into encoded, the bytes of an encoded TIFF or JPEG of
// the composite, and corrects it (see above); a stacking mode other than the mean is recorded
// in Tessary's own XMP namespace (Xmp.tessary.StackMode, and Xmp.tessary.Kappa for the mean
// without outliers), and so is an alignment (Xmp.tessary.Aligned, AlignmentModel and
// AlignedPhotos), even when the photo has no metadata. stack is how the visible photos were
// combined, aligned how they were lined up (nothing: not at all). Returns true when encoded now
// carries it, false when it was left as encoded (format DNG, nothing to write, or any failure).
// Never throws.
bool carry(std::vector<std::uint8_t>& encoded, OutputFormat format, const CompositeSources& sources,
           const StackSettings& stack = {},
           const std::optional<AlignmentRecord>& aligned = {}) noexcept;

// The EXIF a DNG of the composite (width x height) carries in its own directories: the described
// photo's capture EXIF under the rules carry follows for a TIFF, made true for the composite in
// the same way, and in IFD 0, when the composite records something of itself, the XMP packet
// a TIFF of it carries (XMLPacket: the photo's descriptive XMP, the stacking mode, exposures
// and alignment). No EXIF when the photo has
// none that can be read; nothing at all when it has none and the composite records nothing
// of itself. Never throws.
LinearDNG::Exif dngExif(const CompositeSources& sources, long width, long height,
                        const StackSettings& stack = {},
                        const std::optional<AlignmentRecord>& aligned = {}) noexcept;

}  // namespace Metadata
