// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The TIFF and JPEG encoders of Composite::save. Each writes a whole file from its start into
// a new file, through FileSystem, or into memory; the caller flushes the file to storage. A
// failing file operation throws its std::system_error; a failure inside the encoder itself
// throws TessaryError "Cannot encode the output file." ("Cannot create the output file." when
// it cannot start).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/image.h"

namespace Encoders {

// Where an encoder writes: into memory when it is set (the file's bytes replace its content),
// otherwise into fd, a new empty file open for reading and writing (the TIFF encoder seeks in
// it), which messages call name.
struct Destination {
    int fd = -1;
    std::filesystem::path name;
    std::vector<std::uint8_t>* memory = nullptr;
};

// 16-bit RGB (the ignored fourth component dropped), LZW with horizontal prediction,
// 300 pixels per inch, the bitmap's colour space embedded as its ICC profile.
void writeTIFF(const Composite::Bitmap& rgbx16, const Destination& destination);

// 8-bit RGB, quality 95, the bitmap's colour space embedded as its ICC profile.
void writeJPEG(const Composite::Bitmap& rgbx8, const Destination& destination);

}  // namespace Encoders
