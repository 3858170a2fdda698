// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Striped 8 and 16-bit RGB or grey TIFFs (integers, and half floats widened to 32 bits)
// decoded on all cores with libtiff.

#include <optional>

#include "engine/platform/decoder.h"

namespace Composite::Decoder {

// True when the file starts as a TIFF or BigTIFF does: the test libvips' TIFF loader makes, so
// such a file needs no libvips to know its format. False for a file that cannot be read.
bool startsAsTiff(const std::filesystem::path& path);

// True when the first image of the TIFF at path is stored in tiles; false for strips and for
// files libtiff cannot read.
bool isTiledTiff(const std::filesystem::path& path);

// The header of a TIFF whose layout this decoder reads, from libtiff alone; nothing for other
// layouts and for files libtiff reports any error in. Throws DecodeFailure with libtiff's
// reason when it cannot read the file's first directory (nor could libvips, which reads TIFFs
// with libtiff).
std::optional<Header> readTiffHeader(const std::filesystem::path& path);

// The whole first image of the file, orientation carried by the view; nothing when the file
// has a layout this decoder leaves to libvips. Throws DecodeFailure for unreadable, corrupt or
// truncated data and for images that cannot fit in memory beside extraBytes.
std::optional<Decoded> decodeTiffInParallel(const std::filesystem::path& path,
                                            std::size_t extraBytes);

// The stored strips of the first image handed to consume as workers finish them: several at
// a time, from the workers' threads, in no particular order, each strip's memory lasting until
// its call returns. False, with nothing consumed, for layouts this decoder leaves to libvips
// and for files of one or a few very large strips. Throws DecodeFailure as above, or the
// exception of a consume call (the other workers stop at their next strip).
bool decodeTiffStripsInParallel(const std::filesystem::path& path, std::size_t extraBytes,
                                const StripConsumer& consume);

// Random access to the strips of a TIFF that decodeTiffStripsInParallel reads, or nullptr for
// other layouts. Each thread that reads takes an open handle of the reader's own (opened on
// first need and kept while the reader lives). Throws DecodeFailure when the file cannot be
// opened.
std::shared_ptr<const StripReader> openTiffStripReader(const std::filesystem::path& path);

}  // namespace Composite::Decoder
