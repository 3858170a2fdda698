// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How an aligned frame is sampled: a canvas position through the placement and the inverse of
// fit's cover scaling onto the source image, read there with a Lanczos-3 kernel. Shared by the
// warp and by the refinement, which samples its patches exactly as the warp will draw them.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/align/alignment.h"
#include "engine/image/lanczos.h"

namespace Alignment {

// Lanczos-3 sampled finely enough that linear interpolation between samples is exact to a few
// parts in a million.
class LanczosTable {
  public:
    static constexpr int perUnit = 1024;
    LanczosTable() : m_values(3 * perUnit + 2) {
        for (std::size_t i = 0; i < m_values.size(); ++i) m_values[i] = exact(double(i) / perUnit);
    }
    float operator()(double x) const {
        x = std::fabs(x) * perUnit;
        if (x >= 3.0 * perUnit) return 0.0f;
        const int i = int(x);
        const float t = float(x - i);
        return m_values[std::size_t(i)] * (1 - t) + m_values[std::size_t(i) + 1] * t;
    }

  private:
    static float exact(double x) { return float(Composite::lanczos3(x)); }
    std::vector<float> m_values;
};

// The taps of one axis around a source position: the first source index and normalised
// weights; indices outside the source are clamped onto its edge pixels by the caller.
struct Taps {
    int first = 0;
    int count = 0;
    float weights[32];
};

inline void tapsAt(double position, double filterScale, const LanczosTable& kernel, Taps& taps) {
    const double centre = position - 0.5;  // in pixel-centre coordinates
    const double support = 3.0 * filterScale;
    const int lo = int(std::ceil(centre - support)), hi = int(std::floor(centre + support));
    taps.first = lo;
    taps.count = std::min(hi - lo + 1, 32);
    float sum = 0;
    for (int t = 0; t < taps.count; ++t) {
        taps.weights[t] = kernel((lo + t - centre) / filterScale);
        sum += taps.weights[t];
    }
    const float norm = sum != 0 ? 1.0f / sum : 0.0f;
    for (int t = 0; t < taps.count; ++t) taps.weights[t] *= norm;
}

// The six Lanczos-3 taps of unscaled sampling (filter scale 1) read from a table of the
// fractional position at 1/1024 pixel: the same weights as tapsAt to within 0.0005 pixels of
// position, at a fraction of its cost.
class LanczosPhases {
  public:
    static constexpr int steps = 1024;
    LanczosPhases() : m_weights(std::size_t(steps + 1) * 6) {
        const LanczosTable kernel;
        for (int k = 0; k <= steps; ++k) {
            const double fraction = double(k) / steps;
            float sum = 0;
            for (int i = 0; i < 6; ++i)
                sum += m_weights[std::size_t(6 * k + i)] = kernel(i - 2 - fraction);
            for (int i = 0; i < 6; ++i) m_weights[std::size_t(6 * k + i)] /= sum;
        }
    }
    // The first of the six source indices and their weights.
    const float* weightsAt(double position, int& first) const {
        return phase(phaseAt(position, first));
    }
    // The phase (0 to steps) of a position and the first of its six source indices.
    static int phaseAt(double position, int& first) {
        const double centre = position - 0.5, whole = std::floor(centre);
        first = int(whole) - 2;
        return int((centre - whole) * steps + 0.5);
    }
    const float* phase(int k) const { return m_weights.data() + 6 * k; }
    void tapsAt(double position, Taps& taps) const {
        const float* weights = weightsAt(position, taps.first);
        taps.count = 6;
        std::copy_n(weights, 6, taps.weights);
    }

  private:
    std::vector<float> m_weights;
};

// A canvas position of `placement` to a position on a source image of sourceWidth x
// sourceHeight that is cover-scaled onto the canvas (width x height, whole pixels) as fit does.
class SourceMap {
  public:
    SourceMap(const Placement& placement, double width, double height, int sourceWidth,
              int sourceHeight)
        : m_placement(placement.scaledTo({width, height})) {
        const double w = sourceWidth, h = sourceHeight;
        m_scale = std::max(width / w, height / h);
        m_ox = (width - w * m_scale) * 0.5, m_oy = (height - h * m_scale) * 0.5;
        if (m_scale == 1.0) m_ox = std::floor(m_ox + 0.5), m_oy = std::floor(m_oy + 0.5);
        // How many source pixels one canvas pixel spans around the canvas centre: the kernel
        // widens by this when the photo is reduced, as the fit's resampling does. A reduction
        // of a few per cent, as a hand's movement gives, needs no wider kernel.
        const auto c = m_placement.apply(width / 2, height / 2);
        const auto dx = m_placement.apply(width / 2 + 1, height / 2);
        const auto dy = m_placement.apply(width / 2, height / 2 + 1);
        const double jx = std::hypot(dx[0] - c[0], dx[1] - c[1]);
        const double jy = std::hypot(dy[0] - c[0], dy[1] - c[1]);
        const double reduction = std::sqrt(jx * jy) / m_scale;
        m_filterScale = reduction < 1.02 ? 1.0 : std::min(reduction, 5.0);
    }
    std::array<double, 2> operator()(double x, double y) const {
        const auto q = m_placement.apply(x, y);
        return {(q[0] - m_ox) / m_scale, (q[1] - m_oy) / m_scale};
    }
    double filterScale() const { return m_filterScale; }
    // The placement is affine: along a canvas row the source position moves by a fixed step.
    bool linear() const {
        const auto& m = m_placement.matrix;
        return m[6] == 0 && m[7] == 0 && m[8] == 1;
    }
    // For a linear map, the source position of canvas pixel centre (x + 0.5, y + 0.5) is
    // start + x * step.
    struct RowLine {
        double u = 0, v = 0, du = 0, dv = 0;
    };
    RowLine rowLine(int y) const {
        const auto& m = m_placement.matrix;
        const auto [u, v] = (*this)(0.5, y + 0.5);
        return {u, v, m[0] / m_scale, m[3] / m_scale};
    }

  private:
    Placement m_placement;
    double m_scale = 1, m_ox = 0, m_oy = 0, m_filterScale = 1;
};

}  // namespace Alignment
