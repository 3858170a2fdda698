// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The TIFF and JPEG encoders of Composite::save. Each creates file exclusively and writes it
// through FileSystem; the caller flushes it to storage (once, after anything that rewrites the
// file before it is published). A failing file operation
// throws its std::system_error; a failure inside the encoder itself throws TessaryError
// "Cannot encode the output file." ("Cannot create the output file." when it cannot start).

#include <filesystem>

#include "engine/image.h"

namespace Encoders {

// 16-bit RGB (the ignored fourth component dropped), LZW with horizontal prediction,
// 300 pixels per inch, the bitmap's colour space embedded as its ICC profile.
void writeTIFF(const Composite::Bitmap& rgbx16, const std::filesystem::path& file);

// 8-bit RGB, quality 95, the bitmap's colour space embedded as its ICC profile.
void writeJPEG(const Composite::Bitmap& rgbx8, const std::filesystem::path& file);

}  // namespace Encoders
