// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

std::string describe(std::exception_ptr failure) {
    const std::string unexpected = "Tessary stopped at an unexpected internal error.";
    if (!failure) return unexpected;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describe(error);
    } catch (...) {
        return unexpected;
    }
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

// A path field as the system will be handed it. Where names the field in the document, as a
// JSON pointer ("/inputs/2/path"). A path is handed to the system as a C string, which ends at
// the first NUL: "a.png\u0000.x" would name a.png; and an empty one would name the current
// folder, not one the host chose.
std::string requiredPath(const json& object, const char* key, const std::string& where) {
    std::string path = requiredString(object, key);
    if (path.empty()) throw TessaryError("The job manifest\u2019s " + where + " is empty.");
    if (path.find('\0') != std::string::npos)
        throw TessaryError("The job manifest\u2019s " + where + " contains a NUL character.");
    return path;
}

// An optional choice given by its command-line name; null counts as absent.
template <class Row, std::size_t n>
auto optionalChoice(const json& object, const char* key, const std::array<Row, n>& table)
    -> std::optional<decltype(Row::value)> {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (auto value = Choices::find(table, &Row::commandLineName, it->get<std::string>()))
        return value;
    throw json::other_error::create(501, "must be " + Choices::commandLineNames(table), &*it);
}

InputPhoto decodePhoto(const json& object, std::size_t index) {
    requireType(object.is_object(), "object", object);
    const std::string where = "/inputs/" + std::to_string(index) + "/";
    InputPhoto photo;
    photo.path = requiredPath(object, "path", where + "path");
    photo.name = requiredString(object, "name");
    photo.original = requiredPath(object, "original", where + "original");
    if (auto it = object.find("catalogID"); it != object.end() && !it->is_null())
        photo.catalogID = it->get<std::string>();
    return photo;
}

// Closes the manifest's descriptor on every exit.
struct ManifestFile {
    int fd;
    ~ManifestFile() { ::close(fd); }
};

}  // namespace

std::string readManifestFile(const std::filesystem::path& path) {
    const auto fail = [&](int error) {
        throw std::system_error(error ? error : EIO, std::generic_category(),
                                "Cannot read the job manifest " + path.string());
    };
    const auto tooLarge = [&] {
        return TessaryError("The job manifest " + path.string() + " is larger than " +
                            std::to_string(maximumManifestBytes >> 20) + " MiB.");
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno);
    const ManifestFile file{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) fail(errno);
    if (S_ISDIR(status.st_mode)) fail(EISDIR);
    // A file's size is refused before anything is read; a pipe, which has none, is cut off
    // once it has delivered more than the limit.
    if (S_ISREG(status.st_mode) && std::uintmax_t(status.st_size) > maximumManifestBytes)
        throw tooLarge();
    std::string contents;
    if (S_ISREG(status.st_mode)) contents.reserve(std::size_t(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(errno);
        if (got == 0) break;
        if (contents.size() + std::size_t(got) > maximumManifestBytes) throw tooLarge();
        contents.append(buffer, std::size_t(got));
    }
    return contents;
}

Manifest decodeManifest(std::string_view text) {
    const json document = json::parse(text);
    requireType(document.is_object(), "object", document);
    Manifest manifest;
    const json& inputs = document.at("inputs");
    requireType(inputs.is_array(), "array", inputs);
    for (const json& element : inputs)
        manifest.inputs.push_back(decodePhoto(element, manifest.inputs.size()));
    manifest.receipt = requiredPath(document, "receipt", "/receipt");
    manifest.directory = requiredPath(document, "directory", "/directory");
    manifest.mode = optionalChoice(document, "mode", stackModes);
    manifest.align = optionalChoice(document, "align", alignmentModels);
    if (auto it = document.find("host"); it != document.end() && !it->is_null())
        manifest.host = it->get<std::string>();
    return manifest;
}

Manifest resolvedAgainst(Manifest manifest, const std::filesystem::path& folder) {
    const auto resolve = [&](std::string& path) {
        if (std::filesystem::path(path).is_relative()) path = (folder / path).string();
    };
    for (InputPhoto& photo : manifest.inputs) {
        resolve(photo.path);
        resolve(photo.original);
    }
    resolve(manifest.receipt);
    resolve(manifest.directory);
    return manifest;
}

Manifest loadManifest(const std::filesystem::path& path) {
    return resolvedAgainst(decodeManifest(readManifestFile(path)),
                           std::filesystem::absolute(path).parent_path());
}

namespace OutputFormats {

bool hasFileExtension(OutputFormat format, std::string_view extension) {
    // The filter lists each extension once, as "*.tif"; reading them from there keeps one list.
    const std::string_view filter = nameFilter(format);
    for (std::size_t at = filter.find("*."); at != std::string_view::npos;
         at = filter.find("*.", at + 2)) {
        const std::size_t start = at + 2;
        const std::size_t end = filter.find_first_of(" )", start);
        const std::string_view listed = filter.substr(start, end - start);
        if (listed.size() == extension.size() &&
            std::equal(listed.begin(), listed.end(), extension.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

}  // namespace OutputFormats
