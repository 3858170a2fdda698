#pragma once
// Decoding photo files: libvips for JPEG, PNG, TIFF, HEIF and WebP, LibRaw for camera raw
// files. Only the loaders named here are used; libvips' untrusted loaders are blocked. Every
// failure (unreadable, truncated or corrupt data, a file that is no image, a frame too large
// for this machine's memory) is a DecodeFailure; the operations above turn it into their
// sentence.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "engine/pixel_rows.h"

namespace Composite::Decoder {

class DecodeFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the file's header says, without decoding pixels.
struct Header {
    int width = 0;        // as stored
    int height = 0;       // as stored
    int orientation = 1;  // EXIF orientation 1...8

    bool transposed() const { return orientation >= 5 && orientation <= 8; }
};

Header readHeader(const std::filesystem::path& path);

// Decoded pixels, with the file's orientation carried by the view. `pixels` owns the memory.
struct Decoded {
    PixelView view;
    std::shared_ptr<const void> pixels;
};

// Decodes the whole image. When longEdge > 0, formats that can decode at a reduced size
// (JPEG, WebP, camera raw) do so, never below longEdge on the longer side. extraBytes is what
// the caller will allocate beside the decoded pixels; both together must fit in memory.
Decoded decode(const std::filesystem::path& path, int longEdge, std::size_t extraBytes);

// Makes sure libvips is initialised (once, thread-safely) with the untrusted loaders blocked
// and its operation cache off; tests and benchmarks that use libvips directly call it first.
void initialiseVips();

}  // namespace Composite::Decoder
