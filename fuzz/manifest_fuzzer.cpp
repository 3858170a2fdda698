// SPDX-License-Identifier: GPL-3.0-or-later
// Manifest decoding on arbitrary bytes: every input is either a manifest or one of the JSON
// library's exceptions (which the entry turns into a message); nothing else may escape, and a
// decoded manifest survives being written out and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "job/job.h"
#include "job/tessary_error.h"

namespace {

nlohmann::json encoded(const Manifest& manifest) {
    nlohmann::json inputs = nlohmann::json::array();
    for (const InputPhoto& photo : manifest.inputs) {
        nlohmann::json object{
            {"path", photo.path}, {"name", photo.name}, {"original", photo.original}};
        if (photo.catalogID) object["catalogID"] = *photo.catalogID;
        inputs.push_back(std::move(object));
    }
    return {{"inputs", inputs}, {"receipt", manifest.receipt}, {"directory", manifest.directory}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Manifest manifest;
    try {
        manifest = decodeManifest(text);
    } catch (const nlohmann::json::exception&) {
        return 0;  // rejected with a message naming the key path
    } catch (const TessaryError&) {
        return 0;  // an empty path or one with a NUL, named by its key path
    }
    // Strings are kept as decoded: replacing invalid UTF-8 would change the paths.
    const std::string again =
        encoded(manifest).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    if (decodeManifest(again) != manifest) std::abort();
    return 0;
}
