// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// LinearDNG: Tessary's own writer of linear DNG 1.4 files: uncompressed 16-bit linear BT.2020
// RGB in one sub-IFD, an 8-bit sRGB preview of at most 256 pixels in IFD 0. The image data is
// streamed strip by strip through one reused buffer, so memory does not grow with the height.

#include <filesystem>

#include "engine/image/image.h"
#include "output/dng_layout.h"

namespace LinearDNG {

// Writes (creates or truncates) url. Throws TessaryError "The composite is too large for this
// DNG encoder. Choose TIFF or JPEG." before anything is written, "Cannot allocate the output
// image.", or the file operation's std::system_error (the file then stays incomplete). exif is
// the photo's EXIF the file carries (none by default).
void write(const Composite::Image& image, const std::filesystem::path& url, const Exif& exif = {});

// The same into fd, a new empty file that messages call name, without flushing it: the caller
// flushes it before publishing it. exif is the photo's EXIF the file carries (none by default).
void write(const Composite::Image& image, int fd, const std::filesystem::path& name,
           const Exif& exif = {});

}  // namespace LinearDNG
