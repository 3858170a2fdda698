// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The TIFF and JPEG encoders of Composite::save. Each writes a whole file into a new file,
// through FileSystem (the JPEG encoder also into memory); the caller flushes the file to
// storage. A
// failing file operation throws its std::system_error; a failure inside the encoder itself
// throws TessaryError "Cannot encode the output file." ("Cannot create the output file." when
// it cannot start).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/image/image.h"

namespace Encoders {

// Where an encoder writes: into memory when it is set (the file's bytes replace its content),
// otherwise into fd, a new empty file open for reading and writing (the TIFF encoder seeks in
// it), which messages call name.
struct Destination {
    int fd = -1;
    std::filesystem::path name;
    std::vector<std::uint8_t>* memory = nullptr;
};

// Changes the metadata of an encoded file in its bytes; what it throws fails the encoding.
using Rewrite = std::function<void(std::vector<std::uint8_t>& encoded)>;

// image converted into space as 16-bit RGB (from an rgbx16 image in space, the ignored fourth
// component dropped), LZW with horizontal prediction, 300 pixels per inch, space embedded as
// its ICC profile; written into destination's fd (never into memory). The conversion runs strip
// by strip as the strips are compressed, so no converted copy of the image is made. rewrite,
// when set, runs before any pixel is encoded, on the file's directories: a whole TIFF of the
// same fields whose strips are one placeholder byte each; the strips are pointed at the real
// ones afterwards.
void writeTIFF(const Composite::Image& image, const Composite::ColorSpaceRef& space,
               const Destination& destination, const Rewrite& rewrite);

// 8-bit RGB, quality 95, the bitmap's colour space embedded as its ICC profile.
void writeJPEG(const Composite::Bitmap& rgbx8, const Destination& destination);

}  // namespace Encoders
