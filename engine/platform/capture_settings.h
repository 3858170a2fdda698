// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The exposure settings a camera recorded in a photo's EXIF: through LibRaw for camera raw
// files, libtiff's EXIF directory for TIFFs, libvips' EXIF fields for the other formats. Never
// throws: a file that cannot be read, or has no EXIF, reports nothing.

#include <filesystem>
#include <optional>

namespace Composite::Decoder {

struct CaptureSettings {
    std::optional<double> exposureTime;  // seconds, above 0
    std::optional<double> fNumber;       // above 0
    std::optional<double> iso;           // above 0
    std::optional<double> exposureBias;  // EV, as the camera's exposure compensation
};

CaptureSettings readCaptureSettings(const std::filesystem::path& path);

}  // namespace Composite::Decoder
