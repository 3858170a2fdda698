// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application that started a job, as the editor's texts name it. A manifest without a
// "host" comes from Lightroom Classic; tessary-open's jobs name no application, since their
// composite is simply saved beside the photos.

#include <optional>
#include <string>
#include <string_view>

#include "job/job.h"

namespace Host {

// The "host" tessary-open writes.
inline constexpr std::string_view standalone = "tessary-open";

// No application receives the composite: it stays beside the photos.
inline bool isStandalone(const Manifest& manifest) {
    return manifest.host == standalone;
}

// The host as a sentence names it ("Lightroom", "darktable"); none for tessary-open.
inline std::optional<std::string> name(const Manifest& manifest) {
    if (isStandalone(manifest)) return std::nullopt;
    if (manifest.host && !manifest.host->empty()) return *manifest.host;
    return "Lightroom";
}

// The host's full name where a text introduces it ("Lightroom Classic"); none for tessary-open.
inline std::optional<std::string> fullName(const Manifest& manifest) {
    if (!manifest.host || manifest.host->empty()) return "Lightroom Classic";
    return name(manifest);
}

}  // namespace Host
