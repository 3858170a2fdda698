// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The composite's metadata: what a photographer's host needs to file it beside its photos.
//
// Principles: the EXIF, XMP and IPTC of one source photo are copied into the encoded, not yet
// published TIFF or JPEG file, and then made true for the composite: its pixels are upright and
// have their own size, nothing of the source's previews, maker notes, develop settings or
// identity remains, the software is Tessary and the EXIF composite tags describe the blend.
// This never fails a save: a source without metadata, metadata that cannot be read, or a file
// that cannot be rewritten leaves the file exactly as it was encoded. The image data and the
// ICC profile stay the encoder's; DNG files are never touched. Runs on the save's thread.

#include <filesystem>
#include <optional>
#include <vector>

#include "job/job.h"
#include "job/stack_mode.h"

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

// The sources of a save: the reference photo in effect (photo 0 without one) is described;
// visible are the photos of blendOrder whose layerWeights entry is above 0.
CompositeSources sourcesOf(const Manifest& manifest, std::optional<int> reference,
                           const std::vector<int>& blendOrder,
                           const std::vector<double>& layerWeights);

// Copies the described photo's metadata into file, an encoded TIFF or JPEG of the composite,
// and corrects it (see above); a stacking mode other than the mean is recorded in Tessary's
// own XMP namespace (Xmp.tessary.StackMode, and Xmp.tessary.Kappa for the mean without
// outliers), even when the photo has no metadata. Returns true when the file now carries it,
// false when it was left as encoded (format DNG, nothing to write, or any failure). Never
// throws.
// stack is how the visible photos were combined.
bool carry(const std::filesystem::path& file, OutputFormat format, const CompositeSources& sources,
           const StackSettings& stack = {}) noexcept;

}  // namespace Metadata
