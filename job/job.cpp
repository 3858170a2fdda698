// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/job.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "job/tessary_error.h"

std::string describe(const std::exception& error) {
    if (auto* tessary = dynamic_cast<const TessaryError*>(&error))
        return tessary->errorDescription.value_or(tessary->what());
    if (auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().message();
    return error.what();
}

namespace {

using nlohmann::json;

// The same error, with the value's path, that get<>() gives for a value of the wrong type.
void requireType(bool matches, const char* expected, const json& value) {
    if (!matches)
        throw json::type_error::create(
            302, std::string("type must be ") + expected + ", but is " + value.type_name(), &value);
}

// at() throws out_of_range naming the missing key; get<std::string>() throws type_error naming
// the path of the value, because JSON_DIAGNOSTICS is on.
std::string requiredString(const json& object, const char* key) {
    return object.at(key).get<std::string>();
}

InputPhoto decodePhoto(const json& object) {
    requireType(object.is_object(), "object", object);
    InputPhoto photo;
    photo.path = requiredString(object, "path");
    photo.name = requiredString(object, "name");
    photo.original = requiredString(object, "original");
    if (auto it = object.find("catalogID"); it != object.end() && !it->is_null())
        photo.catalogID = it->get<std::string>();
    return photo;
}

}  // namespace

std::string readManifestFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    if (file) contents << file.rdbuf();
    if (!file || file.bad()) {
        const int error = errno ? errno : EIO;
        throw std::system_error(error, std::generic_category(),
                                "Cannot read the job manifest " + path.string());
    }
    return contents.str();
}

Manifest decodeManifest(std::string_view text) {
    const json document = json::parse(text);
    requireType(document.is_object(), "object", document);
    Manifest manifest;
    const json& inputs = document.at("inputs");
    requireType(inputs.is_array(), "array", inputs);
    for (const json& element : inputs) manifest.inputs.push_back(decodePhoto(element));
    manifest.receipt = requiredString(document, "receipt");
    manifest.directory = requiredString(document, "directory");
    return manifest;
}

namespace OutputFormats {

std::string_view rawValue(OutputFormat format) {
    switch (format) {
        case OutputFormat::tiff:
            return "TIFF (16-bit)";
        case OutputFormat::dng:
            return "DNG (linear)";
        case OutputFormat::jpeg:
            return "JPEG";
    }
    return {};
}

std::string_view fileExtension(OutputFormat format) {
    switch (format) {
        case OutputFormat::tiff:
            return "tif";
        case OutputFormat::dng:
            return "dng";
        case OutputFormat::jpeg:
            return "jpg";
    }
    return {};
}

std::string_view type(OutputFormat format) {
    switch (format) {
        case OutputFormat::tiff:
            return "public.tiff";
        case OutputFormat::dng:
            return "com.adobe.raw-image";
        case OutputFormat::jpeg:
            return "public.jpeg";
    }
    return {};
}

std::string_view nameFilter(OutputFormat format) {
    switch (format) {
        case OutputFormat::tiff:
            return "TIFF image (*.tif *.tiff)";
        case OutputFormat::dng:
            return "DNG image (*.dng)";
        case OutputFormat::jpeg:
            return "JPEG image (*.jpg *.jpeg)";
    }
    return {};
}

std::optional<OutputFormat> fromRawValue(std::string_view label) {
    for (OutputFormat format : allCases)
        if (rawValue(format) == label) return format;
    return std::nullopt;
}

}  // namespace OutputFormats

namespace WhiteEdgeFills {

std::string_view rawValue(WhiteEdgeFill fill) {
    switch (fill) {
        case WhiteEdgeFill::off:
            return "Off";
        case WhiteEdgeFill::reference:
            return "Use reference photo";
        case WhiteEdgeFill::nearby:
            return "Extend nearby pixels";
    }
    return {};
}

std::optional<WhiteEdgeFill> fromRawValue(std::string_view label) {
    for (WhiteEdgeFill fill : allCases)
        if (rawValue(fill) == label) return fill;
    return std::nullopt;
}

}  // namespace WhiteEdgeFills
