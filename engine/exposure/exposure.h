// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Exposure: how much light each photo of a job gathered, relative to the canvas photo's, in EV
// (stops: +1 is twice the light, so its linear values are twice as high). The principles of
// the engine hold (engine/README.md).
//
// A photo's exposure comes from its capture settings (exposure time x ISO / f-number^2) when
// they are complete and agree with the other evidence; otherwise, and for a photo whose pixels
// say otherwise by more than contradictionLimit (a photo brightened or darkened after the
// capture, a phone's processing), it is fitted on the pixels it and another photo both expose
// well, in linear light, after alignment.

#include <functional>
#include <optional>
#include <vector>

#include "engine/image/image.h"
#include "job/job.h"

namespace Composite::Exposure {

// What a photo's file says of its exposure.
struct Metered {
    std::optional<double> ev;    // log2(exposure time x ISO / f-number^2); none if incomplete
    std::optional<double> bias;  // the camera's exposure compensation, EV
    bool operator==(const Metered&) const = default;
};

// Pixel fits and capture settings further apart than this contradict each other, EV.
inline constexpr double contradictionLimit = 0.5;

// The photo's capture settings, read from its file; nothing when it has none (never throws).
Metered metered(const InputPhoto& photo);

// The exposure of frame relative to reference in EV, fitted on the pixels both expose well
// (every channel of both between the noise floor and the shoulder of clipping, both covering
// the pixel: alpha above 0) as the robust mean of the log ratios of their values. None when
// fewer than a few hundred values qualify. Frames of the same pixel size, rgbaFloat in
// linearSRGB.
std::optional<double> fitted(const Image& frame, const Image& reference);

// Where a photo's exposure came from.
enum class Source { reference, metadata, pixels, none };

struct Relative {
    std::vector<double> ev;       // by photo index; 0 for the canvas photo
    std::vector<Source> sources;  // by photo index
};

// The exposures of count photos relative to canvasPhoto: from metering (by photo index) where
// complete and consistent; from the pixels (frameOf: the photo's frame aligned onto the canvas
// photo's, all of one size; empty: none) where not, or where the pixels contradict it. A
// photo far from the canvas photo is fitted through the photos between (in order of their
// brightness), so that every fit is between photos that share well-exposed pixels. A photo
// that neither can place counts as 0 EV. frameOf may be empty.
Relative relative(const std::vector<Metered>& metering, int canvasPhoto,
                  const std::function<Image(int index)>& frameOf);

// The gain that brings a photo of ev to the canvas photo's exposure, 2^-ev.
double gain(double ev);

}  // namespace Composite::Exposure
