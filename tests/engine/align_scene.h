// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A generated scene for the alignment tests: textured blobs evaluated at any continuous
// position, so that every "photo" of it is sampled exactly, with no resampling of its own.
// A photo is the scene seen through a known placement: pixel q shows the scene point that the
// placement maps onto q.

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "engine/align/alignment.h"
#include "engine/platform/matrix3.h"
#include "engine_test_support.h"

namespace AlignScene {

struct Blob {
    double x, y, radius;
    float r, g, b;
};

// Blobs of many sizes over a soft gradient: corners for features, gradients for the
// refinement. The same seed gives the same scene.
inline std::vector<Blob> blobs(int width, int height, int count = 260, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Blob> out;
    for (int i = 0; i < count; ++i)
        out.push_back({unit(random) * width * 1.4 - width * 0.2,
                       unit(random) * height * 1.4 - height * 0.2,
                       1.5 + 9 * std::pow(unit(random), 2), float(unit(random)),
                       float(unit(random)), float(unit(random))});
    return out;
}

inline EngineTest::RGBA sceneAt(const std::vector<Blob>& scene, double x, double y) {
    float r = 0.15f + 0.0004f * float(x), g = 0.2f + 0.0003f * float(y), b = 0.25f;
    for (const Blob& blob : scene) {
        const double dx = x - blob.x, dy = y - blob.y;
        const double d2 = (dx * dx + dy * dy) / (blob.radius * blob.radius);
        if (d2 > 12) continue;
        const float w = float(std::exp(-d2 / 2));
        r += w * (blob.r - r), g += w * (blob.g - g), b += w * (blob.b - b);
    }
    return {r, g, b, 1};
}

// The similarity that rotates by degrees and scales about the picture's centre, then shifts.
inline std::array<double, 9> similarity(double width, double height, double dx, double dy,
                                        double degrees, double scale = 1.0) {
    const double t = degrees * 3.14159265358979323846 / 180;
    const double a = scale * std::cos(t), b = scale * std::sin(t);
    const double cx = width / 2, cy = height / 2;
    return {a, -b, cx - a * cx + b * cy + dx, b, a, cy - b * cx - a * cy + dy, 0, 0, 1};
}

// The scene as a photo whose placement relative to the scene itself is `placement`; a moving
// object (a dark square) can be put at object (top-left corner, photo pixels), edge `size`.
inline Composite::Image photo(const std::vector<Blob>& scene, int width, int height,
                              const std::array<double, 9>& placement,
                              std::array<int, 2> object = {-1, -1}, int size = 0) {
    const std::array<double, 9> back = Composite::inverse(placement);
    return EngineTest::floatImage(width, height, [&](int x, int y) {
        if (x >= object[0] && x < object[0] + size && y >= object[1] && y < object[1] + size)
            return EngineTest::RGBA{0.05f + 0.3f * float((x / 6 + y / 6) % 2), 0.1f, 0.05f, 1};
        const double px = x + 0.5, py = y + 0.5;
        const double w = back[6] * px + back[7] * py + back[8];
        return sceneAt(scene, (back[0] * px + back[1] * py + back[2]) / w,
                       (back[3] * px + back[4] * py + back[5]) / w);
    });
}

// The largest distance between where two placements put the canvas's corners.
inline double cornerError(const Alignment::Placement& estimated,
                          const std::array<double, 9>& truth) {
    const Alignment::Placement exact{truth, estimated.canvas};
    double worst = 0;
    for (const auto [x, y] : {std::array<double, 2>{0, 0},
                              {estimated.canvas.width, 0},
                              {0, estimated.canvas.height},
                              {estimated.canvas.width, estimated.canvas.height}}) {
        const auto a = estimated.apply(x, y), b = exact.apply(x, y);
        worst = std::max(worst, std::hypot(a[0] - b[0], a[1] - b[1]));
    }
    return worst;
}

}  // namespace AlignScene
