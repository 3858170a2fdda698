// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Camera raw files through LibRaw: camera white balance, linear 16-bit output, no automatic
// brightening, demosaiced camera colours carried into the working space by the camera's own
// matrix in float, so nothing outside sRGB is clipped.

#include "engine/platform/decoder.h"

namespace Composite::Decoder {

// LibRaw cannot open the file as a camera raw file (with its reason).
class NotRaw : public DecodeFailure {
  public:
    using DecodeFailure::DecodeFailure;
};

Header readRawHeader(const std::filesystem::path& path);
Decoded decodeRaw(const std::filesystem::path& path, int longEdge, std::size_t extraBytes);

}  // namespace Composite::Decoder
