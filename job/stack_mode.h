// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the layers of a composite are combined at each pixel: one row per mode, read by the
// command line, the window and the composite's metadata alike.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "job/choices.h"

enum class StackMode { mean, median, clipped, lighten, darken, focus, fuse, hdr };

// Whether a mode brings each layer to the canvas photo's exposure before it combines them.
enum class ExposureScaling {
    chosen,  // when "Match exposures" is on
    always,  // the merge to HDR, which combines exposures by nature
    never,   // the merges that weigh each place by its detail or how well it is exposed
};

struct StackModeInfo {
    StackMode value;
    std::string_view commandLineName;  // tessary-compose --mode, and the metadata value
    std::string_view label;            // the window's "Blend" picker
    std::string_view hint;             // one sentence under the picker
    ExposureScaling exposures = ExposureScaling::chosen;
};

inline constexpr std::array<StackModeInfo, 8> stackModes{{
    {StackMode::mean, "mean", "Mean", "Averages the photos by their opacities: the least noise."},
    {StackMode::median, "median", "Median",
     "Takes the middle value at each pixel, each photo weighted by its opacity: removes what "
     "passes through photos holding less than half of the total opacity."},
    {StackMode::clipped, "clipped", "Mean without outliers",
     "Averages the values that lie near the median: removes passers-by, keeps most of the "
     "mean\u2019s noise reduction."},
    {StackMode::lighten, "lighten", "Lighten",
     "Keeps the brightest value at each pixel: star trails and light paintings."},
    {StackMode::darken, "darken", "Darken",
     "Keeps the darkest value at each pixel: removes bright passers-by from a dark scene."},
    {StackMode::focus, "focus", "Focus stack",
     "Takes each place from the photo in which it is sharpest: near and far in focus at once.",
     ExposureScaling::never},
    {StackMode::fuse, "fuse", "Fuse exposures",
     "Takes each place from the photos that expose it best: the highlights of the darker "
     "frames, the shadows of the brighter ones.",
     ExposureScaling::never},
    {StackMode::hdr, "hdr", "Merge to HDR",
     "Merges bracketed exposures into one image of the whole range: each value counts by how "
     "well its photo exposed it.",
     ExposureScaling::always},
}};

// The rejection threshold of the mean without outliers, in robust standard deviations.
inline constexpr double defaultKappa = 2.5;
inline constexpr double minimumKappa = 1.0;
inline constexpr double maximumKappa = 10.0;

// The combination the user chose; kappa matters only for the mean without outliers.
struct StackSettings {
    StackMode mode = StackMode::mean;
    double kappa = defaultKappa;
    // Each layer is scaled to the canvas photo's exposure before it is combined.
    bool matchExposure = false;
    // Filled in for a render, never chosen: the factor that brings the layer at each blend
    // position to the canvas photo's exposure (empty: 1 for all), and the canvas photo's blend
    // position (-1: none), against whose values the HDR merge leaves ghosts out.
    std::vector<double> gains{};
    int referenceLayer = -1;
    bool operator==(const StackSettings&) const = default;

    // Whether the layers' values are scaled by their gains before they are combined; when not,
    // every mode combines exactly as without exposures.
    bool scalesExposure() const;
    // Whether "Match exposures" is on for a mode it applies to.
    bool matchesExposures() const;
    // Whether the blend's running mean makes this composite (the layers taken as they are).
    bool blendsAsMean() const { return mode == StackMode::mean && !matchExposure; }
    double gainAt(std::size_t position) const {
        return scalesExposure() && position < gains.size() ? gains[position] : 1.0;
    }
};

namespace StackModes {

static_assert(Choices::inDeclarationOrder(stackModes));

constexpr const StackModeInfo& info(StackMode mode) {
    return Choices::at(stackModes, mode);
}
constexpr std::optional<StackMode> fromCommandLineName(std::string_view name) {
    return Choices::find(stackModes, &StackModeInfo::commandLineName, name);
}
constexpr std::optional<StackMode> fromLabel(std::string_view label) {
    return Choices::find(stackModes, &StackModeInfo::label, label);
}

}  // namespace StackModes

inline bool StackSettings::matchesExposures() const {
    return matchExposure && StackModes::info(mode).exposures == ExposureScaling::chosen;
}

inline bool StackSettings::scalesExposure() const {
    return StackModes::info(mode).exposures == ExposureScaling::always || matchesExposures();
}
