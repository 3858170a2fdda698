// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decoding photo files: libvips for JPEG, PNG, TIFF, HEIF and WebP, LibRaw for camera raw
// files, chosen by the file's content. Only the loaders named here are used; libvips' untrusted
// loaders are blocked. Every failure (unreadable, truncated or corrupt data, a file that is no
// image, a frame too large for this machine's memory) is a DecodeFailure whose text is the
// reason, as libtiff, libvips or LibRaw give it or in our words; a file that cannot be opened
// at all fails with the system's error (too many open files). The operations above turn either
// into their sentence with the reason on a line of its own.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "engine/platform/pixel_view.h"

namespace Composite::Decoder {

class DecodeFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the file's header says, without decoding pixels.
struct Header {
    int width = 0;          // as stored
    int height = 0;         // as stored
    int orientation = 1;    // EXIF orientation 1...8
    bool alpha = false;     // the pixels may be transparent
    bool allCores = false;  // decode runs on all cores (TIFF), not on one
    bool eightBit = false;  // samples of 8 bits or fewer

    bool transposed() const { return orientation >= 5 && orientation <= 8; }
};

// Fails unless path names a regular file, found without blocking. A FIFO would block a decoder
// forever, a device such as /dev/zero feed it without end, a folder or socket fail obscurely:
// readHeader, decode and decodeStrips check it first.
void requireRegularFile(const std::filesystem::path& path);

Header readHeader(const std::filesystem::path& path);

// The failure for a photo of width x height pixels whose pixels do not fit in memory: "Not
// enough memory for a 100-megapixel photo".
DecodeFailure notEnoughMemory(double width, double height);

// Fails with notEnoughMemory unless `bytes` for the pixels of a photo of width x height (what
// its decoder allocates) and extraBytes beside them fit in memoryForPixels(). Called on the
// header, before anything is allocated.
void requireMemory(double width, double height, double bytes, std::size_t extraBytes);

// Whether path is decoded by LibRaw: a TIFF with a raw file's suffix, or a file no other loader
// here claims.
bool readsAsRaw(const std::filesystem::path& path);

// Decoded pixels, with the file's orientation carried by the view. `pixels` owns the memory.
struct Decoded {
    PixelView view;
    std::shared_ptr<const void> pixels;
};

// Decodes the whole image. When longEdge > 0, formats that can decode at a reduced size
// (JPEG, WebP, camera raw) do so, never below longEdge on the longer side. extraBytes is what
// the caller will allocate beside the decoded pixels; both together must fit in memory.
Decoded decode(const std::filesystem::path& path, int longEdge, std::size_t extraBytes);

// Decodes the image in strips of stored rows (orientation not applied; camera raw files come
// upright, in one strip). consume(strip, firstRow) is called once per strip, on helper threads
// while other strips decode: in order and one call at a time from the top, except for striped
// TIFFs, whose strips are decoded on all cores and handed over several at a time, in any order
// (consume must then be safe for calls on different rows at once). The strip's memory lasts
// until the call returns. Its exceptions end the decoding and are rethrown.
using StripConsumer = std::function<void(const PixelView& strip, int firstRow)>;
void decodeStrips(const std::filesystem::path& path, std::size_t extraBytes,
                  const StripConsumer& consume);

// A photo's stored rows read in any order, from several threads at once (striped TIFFs).
class StripReader {
  public:
    virtual ~StripReader() = default;
    // Decodes the strips that hold stored rows [first, end) and hands consume the part of each
    // that lies in that range (firstRow: its first stored row), in order, on the calling thread;
    // the strip's memory lasts until the call returns. Throws DecodeFailure for unreadable or
    // corrupt data, or what consume throws. series: the call is one band of a series read top
    // to bottom, each band starting where the last ended, so the strip it ends inside is kept
    // (one strip per reader) for the next band instead of being decoded again.
    virtual void rows(int first, int end, const StripConsumer& consume, bool series) const = 0;
};

// The reader of path's rows, or nullptr for files that are not read that way (any other
// format or layout). Throws DecodeFailure when a striped TIFF cannot be opened.
std::shared_ptr<const StripReader> openStripReader(const std::filesystem::path& path);

// The reader of a JPEG's, PNG's, WebP's or HEIF's stored rows, decoded once from the top: its
// rows must be asked for band after band, each band starting where the last one ended, one call
// at a time (series is implied). nullptr for other formats (TIFF: openStripReader; camera raw).
// Throws DecodeFailure when the file cannot be opened; its rows throw it for corrupt data.
std::shared_ptr<const StripReader> openSequentialReader(const std::filesystem::path& path);

// The reader of a TIFF's stored rows: openStripReader's, or for tiled TIFFs it leaves to
// libvips, libvips' reading of the tiles under the rows asked for; nullptr for other formats
// and layouts. Throws DecodeFailure when the file cannot be opened.
std::shared_ptr<const StripReader> openRowReader(const std::filesystem::path& path);

// Makes sure libvips is initialised (once, thread-safely) with the untrusted loaders blocked
// and its operation cache off; tests and benchmarks that use libvips directly call it first.
void initialiseVips();

}  // namespace Composite::Decoder
