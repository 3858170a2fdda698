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

// Named choices: each enumeration below has one table, a row per enumerator in declaration
// order, holding everything the program says about that choice. The command-line parser, the
// menus, the save dialog and the suggested file name all read the rows; output/export.cpp pairs
// each output format's row with its encoder. A new output format is a row here and an encoder
// there.
namespace Choices {

// Whether the rows list the enumerators in declaration order, as `at` expects.
template <class Row, std::size_t n>
constexpr bool inDeclarationOrder(const std::array<Row, n>& table) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::size_t(table[i].value) != i) return false;
    return true;
}

// The row of value.
template <class Row, std::size_t n, class Value>
constexpr const Row& at(const std::array<Row, n>& table, Value value) {
    return table[std::size_t(value)];
}

// The value of the row whose field equals key, exactly (case-sensitive), or nothing.
template <class Row, std::size_t n>
constexpr auto find(const std::array<Row, n>& table, std::string_view Row::*field,
                    std::string_view key) -> std::optional<decltype(Row::value)> {
    for (const Row& row : table)
        if (row.*field == key) return row.value;
    return std::nullopt;
}

// The values of a table, in order.
template <class Row, std::size_t n>
constexpr auto values(const std::array<Row, n>& table) {
    std::array<decltype(Row::value), n> result{};
    for (std::size_t i = 0; i < n; ++i) result[i] = table[i].value;
    return result;
}

// The command-line names of a table as "a, b or c" (separator "|": "a|b|c").
template <class Row, std::size_t n>
std::string commandLineNames(const std::array<Row, n>& table, std::string_view separator = ", ") {
    std::string names;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) names += separator == ", " && i + 1 == n ? " or " : separator;
        names += table[i].commandLineName;
    }
    return names;
}

}  // namespace Choices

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
