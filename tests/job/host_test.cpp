// SPDX-License-Identifier: GPL-3.0-or-later
// The manifest's optional "host" and the names the texts give it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "job/host.h"

namespace {

// Follows the manifest's optional "host" from JSON text through decodeManifest to the Host
// functions: absent, null and empty give the default names, while "tessary-open" gives none and
// counts as standalone. The helper pastes its argument in as raw JSON, so a string value must
// bring its own quotes, and a null pointer leaves the key out.
Manifest withHost(const char* host) {
    return decodeManifest(std::string(R"({"inputs": [], "receipt": "r", "directory": "d")") +
                          (host ? std::string(R"(, "host": )") + host : std::string()) + "}");
}

}  // namespace

TEST(Host, OptionalKeyNamesTheApplication) {
    struct Case {
        const char* json;  // the value of "host", or none for no key
        std::optional<std::string> host;
        std::optional<std::string> name, fullName;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, "Lightroom", "Lightroom Classic"},
        {"null", std::nullopt, "Lightroom", "Lightroom Classic"},
        {R"("")", "", "Lightroom", "Lightroom Classic"},
        {R"("darktable")", "darktable", "darktable", "darktable"},
        {R"("tessary-open")", "tessary-open", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const Manifest manifest = withHost(c.json);
        const char* label = c.json ? c.json : "no key";
        EXPECT_EQ(manifest.host, c.host) << label;
        EXPECT_EQ(Host::name(manifest), c.name) << label;
        EXPECT_EQ(Host::fullName(manifest), c.fullName) << label;
        EXPECT_EQ(Host::isStandalone(manifest), !c.name) << label;
    }
    // An unquoted 7 is well-formed JSON, so the error comes from the type check, not from parsing.
    EXPECT_THROW(withHost("7"), nlohmann::json::type_error);
}
