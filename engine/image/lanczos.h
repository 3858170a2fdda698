// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Lanczos-3 kernel, the one resampling filter of the engine: fit and draw scale with it,
// the alignment warp and its refinement sample with it (from a table of it).

#include <cmath>
#include <numbers>

namespace Composite {

// sinc(x) sinc(x / 3) for |x| < 3, else 0.
inline double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

}  // namespace Composite
