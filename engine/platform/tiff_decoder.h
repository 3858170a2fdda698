#pragma once
// Striped 8 and 16-bit RGB or grey TIFFs decoded on all cores with libtiff.

#include <optional>

#include "engine/platform/decoder.h"

namespace Composite::Decoder {

// The whole first image of the file, orientation carried by the view; nothing when the file
// has a layout this decoder leaves to libvips. Throws DecodeFailure for unreadable, corrupt or
// truncated data and for images that cannot fit in memory beside extraBytes.
std::optional<Decoded> decodeTiffInParallel(const std::filesystem::path& path,
                                            std::size_t extraBytes);

}  // namespace Composite::Decoder
