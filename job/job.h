// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The job a host hands to Tessary, and the enumerations the editor, the engine and the window
// share. Plain immutable values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "job/alignment_model.h"
#include "job/choices.h"
#include "job/stack_mode.h"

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
    // Optional choices of the host, with which the job starts ("mode": a stacking mode's
    // command-line name; "align": an alignment model's); absent, the mean, unaligned.
    std::optional<StackMode> mode;
    std::optional<AlignmentModel> align;
    std::optional<std::string> host;  // the application that started the job (job/host.h)

    bool operator==(const Manifest&) const = default;
};

// The largest manifest Tessary reads; a job of a thousand photos takes about 300 KB.
inline constexpr std::uintmax_t maximumManifestBytes = std::uintmax_t(32) << 20;

// The whole manifest file. Throws std::system_error whose what() names the path and the reason
// (a folder gives EISDIR), or TessaryError for a file above maximumManifestBytes, before it is
// read.
std::string readManifestFile(const std::filesystem::path& path);

// Decodes a manifest, all or nothing, its paths as they stand. Throws nlohmann::json's
// exceptions, whose what() names the key path that failed (a "mode" or "align" that names no
// mode or model among them), and TessaryError, naming the key path too, for a path field (path,
// original, receipt, directory) that is empty or holds a NUL character.
Manifest decodeManifest(std::string_view json);

// manifest with every relative path field (path, original, receipt, directory) taken relative
// to folder, so that a job means the same whatever the current folder is.
Manifest resolvedAgainst(Manifest manifest, const std::filesystem::path& folder);

// The manifest at path, read and decoded, its relative paths resolved against the manifest's
// own folder. Throws what readManifestFile and decodeManifest throw.
Manifest loadManifest(const std::filesystem::path& path);

enum class OutputFormat { tiff, dng, jpeg };

struct OutputFormatInfo {
    OutputFormat value;
    std::string_view commandLineName;  // tessary-compose --format
    std::string_view label;            // the format menu; also the raw value
    std::string_view type;             // uniform type identifier of the saved file
    std::string_view extension;        // of the suggested file name, without the dot
    std::string_view nameFilter;       // the save dialog's filter
};

namespace OutputFormats {
inline constexpr std::array<OutputFormatInfo, 3> table{{
    {OutputFormat::tiff, "tiff", "TIFF (16-bit)", "public.tiff", "tif",
     "TIFF image (*.tif *.tiff)"},
    {OutputFormat::dng, "dng", "DNG (linear)", "com.adobe.raw-image", "dng", "DNG image (*.dng)"},
    {OutputFormat::jpeg, "jpeg", "JPEG", "public.jpeg", "jpg", "JPEG image (*.jpg *.jpeg)"},
}};
static_assert(Choices::inDeclarationOrder(table));
inline constexpr auto allCases = Choices::values(table);

constexpr std::string_view rawValue(OutputFormat format) {
    return Choices::at(table, format).label;
}
constexpr std::string_view fileExtension(OutputFormat format) {
    return Choices::at(table, format).extension;
}
constexpr std::string_view type(OutputFormat format) {
    return Choices::at(table, format).type;
}
constexpr std::string_view nameFilter(OutputFormat format) {
    return Choices::at(table, format).nameFilter;
}
constexpr std::optional<OutputFormat> fromRawValue(std::string_view label) {
    return Choices::find(table, &OutputFormatInfo::label, label);
}
constexpr std::optional<OutputFormat> fromCommandLineName(std::string_view name) {
    return Choices::find(table, &OutputFormatInfo::commandLineName, name);
}
// True when extension (without its point, any case) is one that files of the format carry:
// "tif" or "tiff", "dng", "jpg" or "jpeg", the extensions of the format's nameFilter.
bool hasFileExtension(OutputFormat, std::string_view extension);
}  // namespace OutputFormats

enum class WhiteEdgeFill { off, reference, nearby };

struct WhiteEdgeFillInfo {
    WhiteEdgeFill value;
    std::string_view commandLineName;  // tessary-compose --white-edges
    std::string_view label;            // the white-edge menu; also the raw value
};

namespace WhiteEdgeFills {
inline constexpr std::array<WhiteEdgeFillInfo, 3> table{{
    {WhiteEdgeFill::off, "off", "Off"},
    {WhiteEdgeFill::reference, "reference", "Use reference photo"},
    {WhiteEdgeFill::nearby, "nearby", "Extend nearby pixels"},
}};
static_assert(Choices::inDeclarationOrder(table));
inline constexpr auto allCases = Choices::values(table);

constexpr std::string_view rawValue(WhiteEdgeFill fill) {
    return Choices::at(table, fill).label;
}
constexpr std::optional<WhiteEdgeFill> fromRawValue(std::string_view label) {
    return Choices::find(table, &WhiteEdgeFillInfo::label, label);
}
constexpr std::optional<WhiteEdgeFill> fromCommandLineName(std::string_view name) {
    return Choices::find(table, &WhiteEdgeFillInfo::commandLineName, name);
}
}  // namespace WhiteEdgeFills
