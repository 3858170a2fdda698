// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The job a host hands to Tessary, and the enumerations the editor, the engine and the window
// share. Plain immutable values.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct InputPhoto {
    std::string path;                      // the exported copy that Tessary decodes
    std::string name;                      // display name; engine messages quote it
    std::string original;                  // the photo's original file; its stem names the output
    std::optional<std::string> catalogID;  // last tie-break of the stable photo order

    // The file as a plain path, never parsed as a URL.
    std::filesystem::path url() const { return std::filesystem::path(path); }

    bool operator==(const InputPhoto&) const = default;
};

struct Manifest {
    std::vector<InputPhoto> inputs;  // a photo's position here is its photo index
    std::string receipt;             // where the saved path is handed back
    std::string directory;           // the folder "Save to Lightroom" writes into

    bool operator==(const Manifest&) const = default;
};

// The largest manifest Tessary reads; a job of a thousand photos takes about 300 KB.
inline constexpr std::uintmax_t maximumManifestBytes = std::uintmax_t(32) << 20;

// The whole manifest file. Throws std::system_error whose what() names the path and the reason
// (a folder gives EISDIR), or TessaryError for a file above maximumManifestBytes, before it is
// read.
std::string readManifestFile(const std::filesystem::path& path);

// Decodes a manifest, all or nothing. Throws nlohmann::json's exceptions; their what() names
// the key path that failed. A path field (path, original, receipt, directory) holding a NUL
// character is refused.
Manifest decodeManifest(std::string_view json);

enum class OutputFormat { tiff, dng, jpeg };

namespace OutputFormats {
inline constexpr std::array<OutputFormat, 3> allCases{OutputFormat::tiff, OutputFormat::dng,
                                                      OutputFormat::jpeg};
std::string_view rawValue(OutputFormat);       // "TIFF (16-bit)", "DNG (linear)", "JPEG"
std::string_view fileExtension(OutputFormat);  // "tif", "dng", "jpg"
std::string_view type(OutputFormat);        // "public.tiff", "com.adobe.raw-image", "public.jpeg"
std::string_view nameFilter(OutputFormat);  // file-dialog filter, e.g. "TIFF image (*.tif *.tiff)"
std::optional<OutputFormat> fromRawValue(std::string_view label);  // exact, case-sensitive
// True when extension (without its point, any case) is one that files of the format carry:
// "tif" or "tiff", "dng", "jpg" or "jpeg", the extensions of the format's nameFilter.
bool hasFileExtension(OutputFormat, std::string_view extension);
}  // namespace OutputFormats

enum class WhiteEdgeFill { off, reference, nearby };

namespace WhiteEdgeFills {
inline constexpr std::array<WhiteEdgeFill, 3> allCases{WhiteEdgeFill::off, WhiteEdgeFill::reference,
                                                       WhiteEdgeFill::nearby};
std::string_view rawValue(WhiteEdgeFill);  // "Off", "Use reference photo", "Extend nearby pixels"
std::optional<WhiteEdgeFill> fromRawValue(std::string_view label);
}  // namespace WhiteEdgeFills
