// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment::estimate and the arithmetic of placements: grey copies of two fitted frames are
// handed to the registration of the platform layer (the canvas frame's prepared once), and its
// matrix comes back as a placement.

#include "engine/align/alignment.h"
#include "engine/image/draw.h"

#include <algorithm>
#include <cmath>

#include "engine/platform/feature_match.h"
#include "engine/platform/matrix3.h"
#include "engine/platform/parallel.h"

namespace Alignment {

namespace {

using Matrix = Composite::Matrix3;
using Composite::multiply;

float encodeSRGB(float linear) {
    const float v = std::clamp(linear, 0.0f, 1.0f);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// The grey values replaced by their ranks (histogram equalisation, interpolated within the
// bins): two exposures of one scene, a monotone map of each other wherever neither clips,
// become nearly the same picture, so that features and intensity matching find one another
// across a bracket. A single exposure changes little: its contrast is spread evenly.
void equalise(Composite::FeatureMatch::Grey& grey) {
    constexpr int bins = 4096;
    std::vector<double> cumulative(bins + 1, 0.0);
    const auto binOf = [](float v) { return std::clamp(v, 0.0f, 1.0f) * float(bins - 1); };
    for (const float v : grey.pixels) cumulative[std::size_t(binOf(v)) + 1] += 1;
    for (int b = 1; b <= bins; ++b) cumulative[std::size_t(b)] += cumulative[std::size_t(b) - 1];
    const double total = std::max(1.0, cumulative[bins]);
    for (float& v : grey.pixels) {
        const float f = binOf(v);
        const auto b = std::size_t(f);
        const double below = cumulative[b], within = cumulative[b + 1] - below;
        v = float((below + within * (f - float(b))) / total);
    }
}

// Luminance on the sRGB curve, equalised: features and intensity matching want perceptual
// contrast, so shadows count as much as highlights.
Composite::FeatureMatch::Grey greyOf(const Composite::Image& image) {
    const Composite::Image frame =
        Composite::converted(image, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    Composite::FeatureMatch::Grey grey;
    grey.width = frame.width();
    grey.height = frame.height();
    grey.pixels.resize(std::size_t(grey.width) * std::size_t(grey.height));
    Composite::parallelFor(grey.height, 16, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* p = reinterpret_cast<const float*>(frame.row(y));
            float* out = grey.pixels.data() + std::size_t(y) * std::size_t(grey.width);
            for (int x = 0; x < grey.width; ++x, p += 4) {
                const float a = p[3] > 0 ? p[3] : 1.0f;
                out[x] = encodeSRGB((0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / a);
            }
        }
    });
    equalise(grey);
    return grey;
}

}  // namespace

Placement Placement::scaledTo(Composite::Size other) const {
    if (other == canvas || !(canvas.width > 0) || !(canvas.height > 0)) {
        Placement same = *this;
        same.canvas = other;
        return same;
    }
    const double sx = other.width / canvas.width, sy = other.height / canvas.height;
    const Matrix to{sx, 0, 0, 0, sy, 0, 0, 0, 1};
    const Matrix from{1 / sx, 0, 0, 0, 1 / sy, 0, 0, 0, 1};
    Placement scaled;
    scaled.matrix = multiply(to, multiply(matrix, from));
    scaled.canvas = other;
    return scaled;
}

std::array<double, 2> Placement::apply(double x, double y) const {
    const Matrix& m = matrix;
    const double w = m[6] * x + m[7] * y + m[8];
    return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

CanvasReference canvasReference(const Composite::Image& canvasFrame) {
    if (!canvasFrame) return {};
    return {std::make_shared<const Composite::FeatureMatch::Reference>(greyOf(canvasFrame)),
            canvasFrame.size()};
}

bool hasDetail(const CanvasReference& canvas) {
    return canvas.prepared &&
           canvas.prepared->hasFeatures(Composite::FeatureMatch::Options{}.minimumInliers);
}

std::optional<Placement> estimate(const CanvasReference& canvas, const Composite::Image& frame,
                                  AlignmentModel model) {
    if (!canvas.prepared || !frame || !(frame.size() == canvas.canvas)) return std::nullopt;
    Composite::FeatureMatch::Options options;
    options.motion = model == AlignmentModel::homography
                         ? Composite::FeatureMatch::Motion::homography
                         : Composite::FeatureMatch::Motion::similarity;
    const auto matrix =
        Composite::FeatureMatch::registerImages(*canvas.prepared, greyOf(frame), options);
    if (!matrix) return std::nullopt;
    return Placement{*matrix, canvas.canvas};
}

std::optional<Placement> estimate(const Composite::Image& canvasFrame,
                                  const Composite::Image& frame, AlignmentModel model) {
    if (!canvasFrame || !frame || canvasFrame.width() != frame.width() ||
        canvasFrame.height() != frame.height())
        return std::nullopt;
    return estimate(canvasReference(canvasFrame), frame, model);
}

}  // namespace Alignment
