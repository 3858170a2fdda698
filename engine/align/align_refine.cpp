// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment::referencePatches and Alignment::refine: a placement measured on small frames is
// scaled up several times, and so is its error. Refining it on full-resolution patches brings
// it back to a small fraction of a pixel: each patch of the canvas photo is found in the other
// photo by Lucas-Kanade (a shift, with the patch's brightness and contrast matched), sampled
// through the placement exactly as the warp samples it, and the model is then fitted to the
// patches that agree. Everything here is plain arithmetic on grey values.

#include <algorithm>
#include <cmath>

#include "engine/align/align_sampling.h"
#include "engine/align/alignment.h"
#include "engine/image/draw.h"
#include "engine/platform/matrix3.h"
#include "engine/platform/parallel.h"

namespace Alignment {

namespace {

using Matrix = Composite::Matrix3;
using Composite::multiply;

constexpr int patchEdge = 128;  // at full resolution: about 2 % of a 24-megapixel frame's width
constexpr int gridColumns = 6, gridRows = 4;
constexpr double maximumShift = 4;  // canvas pixels a patch may move from the scaled estimate

float encode(float linear) {
    const float v = std::clamp(linear, 0.0f, 1.0f);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

float luminance(const float* p) {
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// How well a patch at (left, top) pins a shift down: the smaller eigenvalue of its structure
// tensor, on 2 x 2 means so that noise counts less than detail. Zero where the frame is not
// covered.
double texture(const Composite::Image& frame, int left, int top, int size) {
    const int half = size / 2;
    std::vector<float> binned(std::size_t(half) * std::size_t(half));
    for (int y = 0; y < half; ++y) {
        const float* a = reinterpret_cast<const float*>(frame.row(top + 2 * y)) + 4 * left;
        const float* b = reinterpret_cast<const float*>(frame.row(top + 2 * y + 1)) + 4 * left;
        for (int x = 0; x < half; ++x) {
            if (a[8 * x + 3] < 0.999f || b[8 * x + 3] < 0.999f || a[8 * x + 7] < 0.999f ||
                b[8 * x + 7] < 0.999f)
                return 0;
            binned[std::size_t(y * half + x)] = luminance(a + 8 * x) + luminance(a + 8 * x + 4) +
                                                luminance(b + 8 * x) + luminance(b + 8 * x + 4);
        }
    }
    double xx = 0, xy = 0, yy = 0;
    for (int y = 1; y + 1 < half; ++y)
        for (int x = 1; x + 1 < half; ++x) {
            const std::size_t i = std::size_t(y * half + x);
            const double gx = binned[i + 1] - binned[i - 1];
            const double gy = binned[i + std::size_t(half)] - binned[i - std::size_t(half)];
            xx += gx * gx, xy += gx * gy, yy += gy * gy;
        }
    return (xx + yy) / 2 - std::sqrt((xx - yy) * (xx - yy) / 4 + xy * xy);
}

struct Match {
    double cx = 0, cy = 0;  // the patch's centre on the canvas
    double fx = 0, fy = 0;  // where it lies in the other photo's fitted frame
    double weight = 0;      // inverse variance of the shift
};

// The patch found in source: the shift d (canvas pixels) that makes the source, sampled at
// map(p + d), match the patch; nothing when the patch lies (partly) outside the source, the
// search does not settle, or the match is poor.
std::optional<Match> findPatch(const ReferencePatches::Patch& patch, int n,
                               const Composite::Image& source, const SourceMap& map,
                               const Placement& placement) {
    static const LanczosTable kernel;
    const int sw = source.width(), sh = source.height();
    // The source area the patch can reach, with the kernel's support.
    double u0 = 1e300, v0 = 1e300, u1 = -1e300, v1 = -1e300;
    for (const double dy : {-maximumShift, n + maximumShift})
        for (const double dx : {-maximumShift, n + maximumShift}) {
            const auto [u, v] = map(patch.left + dx, patch.top + dy);
            u0 = std::min(u0, u), v0 = std::min(v0, v), u1 = std::max(u1, u), v1 = std::max(v1, v);
        }
    if (!(u0 >= 0 && v0 >= 0 && u1 <= sw && v1 <= sh)) return std::nullopt;
    const double support = 3 * map.filterScale() + 2;
    const int x0 = std::max(0, int(std::floor(u0 - support)));
    const int y0 = std::max(0, int(std::floor(v0 - support)));
    const int x1 = std::min(sw, int(std::ceil(u1 + support)));
    const int y1 = std::min(sh, int(std::ceil(v1 + support)));
    const int rw = x1 - x0, rh = y1 - y0;
    std::vector<float> region(std::size_t(rw) * std::size_t(rh));
    for (int y = 0; y < rh; ++y) {
        const float* p = reinterpret_cast<const float*>(source.row(y0 + y)) + 4 * x0;
        for (int x = 0; x < rw; ++x, p += 4) {
            const float a = p[3] > 0 ? p[3] : 1.0f;
            region[std::size_t(y) * std::size_t(rw) + std::size_t(x)] = encode(luminance(p) / a);
        }
    }
    static const LanczosPhases phases;
    const auto sample = [&](double u, double v) {
        if (map.filterScale() == 1.0) {
            // Six by six taps inside the region: the common case, without clamping.
            int fx = 0, fy = 0;
            const float* wx = phases.weightsAt(u, fx);
            const float* wy = phases.weightsAt(v, fy);
            fx -= x0, fy -= y0;  // the region lies inside the source
            if (fx >= 0 && fx + 6 <= rw && fy >= 0 && fy + 6 <= rh) {
                float sum = 0;
                for (int j = 0; j < 6; ++j) {
                    const float* row = region.data() + std::size_t(fy + j) * rw + fx;
                    sum += wy[j] * (wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] +
                                    wx[3] * row[3] + wx[4] * row[4] + wx[5] * row[5]);
                }
                return sum;
            }
        }
        Taps tx, ty;
        if (map.filterScale() == 1.0) {
            phases.tapsAt(u, tx);
            phases.tapsAt(v, ty);
        } else {
            tapsAt(u, map.filterScale(), kernel, tx);
            tapsAt(v, map.filterScale(), kernel, ty);
        }
        float sum = 0;
        for (int j = 0; j < ty.count; ++j) {
            const int ry = std::clamp(ty.first + j, 0, sh - 1) - y0;
            const float* row = region.data() + std::size_t(std::clamp(ry, 0, rh - 1)) * rw;
            float line = 0;
            for (int i = 0; i < tx.count; ++i)
                line += tx.weights[i] *
                        row[std::clamp(std::clamp(tx.first + i, 0, sw - 1) - x0, 0, rw - 1)];
            sum += ty.weights[j] * line;
        }
        return sum;
    };

    // The patch's gradients, its mean and spread, over its inner pixels.
    const std::vector<float>& t = patch.grey;
    const int inner = n - 2;
    std::vector<float> gx(std::size_t(inner) * inner), gy(gx.size()), values(gx.size());
    double hxx = 0, hxy = 0, hyy = 0, mean = 0;
    for (int y = 1; y <= inner; ++y)
        for (int x = 1; x <= inner; ++x) {
            const std::size_t i = std::size_t(y) * n + std::size_t(x);
            const std::size_t k = std::size_t(y - 1) * inner + std::size_t(x - 1);
            gx[k] = 0.5f * (t[i + 1] - t[i - 1]);
            gy[k] = 0.5f * (t[i + std::size_t(n)] - t[i - std::size_t(n)]);
            hxx += double(gx[k]) * gx[k], hxy += double(gx[k]) * gy[k],
                hyy += double(gy[k]) * gy[k];
            mean += t[i];
        }
    const double count = double(inner) * inner;
    mean /= count;
    double spread = 0;
    for (int y = 1; y <= inner; ++y)
        for (int x = 1; x <= inner; ++x) spread += std::pow(t[std::size_t(y) * n + x] - mean, 2);
    spread = std::sqrt(spread / count);
    const double det = hxx * hyy - hxy * hxy;
    if (!(det > 1e-12) || !(spread > 1e-5)) return std::nullopt;

    // Inverse compositional Lucas-Kanade on the shift; the sampled values are matched to the
    // patch's mean and spread first, so exposure differences do not count.
    double dx = 0, dy = 0, residual = 0, correlation = 0;
    for (int iteration = 0; iteration < 16; ++iteration) {
        double sum = 0, squares = 0;
        for (int y = 1; y <= inner; ++y)
            for (int x = 1; x <= inner; ++x) {
                const auto [u, v] = map(patch.left + x + 0.5 + dx, patch.top + y + 0.5 + dy);
                const float s = sample(u, v);
                values[std::size_t(y - 1) * inner + std::size_t(x - 1)] = s;
                sum += s, squares += double(s) * s;
            }
        const double sampleMean = sum / count;
        const double sampleSpread =
            std::sqrt(std::max(0.0, squares / count - sampleMean * sampleMean));
        if (!(sampleSpread > 1e-5)) return std::nullopt;
        const double gain = spread / sampleSpread;
        double bx = 0, by = 0, errors = 0, cross = 0;
        for (int y = 1; y <= inner; ++y)
            for (int x = 1; x <= inner; ++x) {
                const std::size_t k = std::size_t(y - 1) * inner + std::size_t(x - 1);
                const double reference = t[std::size_t(y) * n + x] - mean;
                const double e = (values[k] - sampleMean) * gain - reference;
                bx += gx[k] * e, by += gy[k] * e;
                errors += e * e;
                cross += (values[k] - sampleMean) * reference;
            }
        const double stepX = (hyy * bx - hxy * by) / det, stepY = (hxx * by - hxy * bx) / det;
        dx -= stepX, dy -= stepY;
        residual = errors / count;
        correlation = cross / (count * sampleSpread * spread);
        if (std::hypot(dx, dy) > maximumShift) return std::nullopt;
        if (std::hypot(stepX, stepY) < 1e-3) break;
    }
    // The shift's variance from the noise left over; patches whose match explains little of
    // their contrast (plain areas, something that moved) are no use.
    const double largest = (hxx + hyy) / 2 + std::sqrt((hxx - hyy) * (hxx - hyy) / 4 + hxy * hxy);
    const double variance = residual * largest / det;  // = residual / smallest eigenvalue
    if (!(correlation > 0.6) || !(variance < 0.01)) return std::nullopt;
    Match match;
    match.cx = patch.left + n / 2.0, match.cy = patch.top + n / 2.0;
    const auto f = placement.apply(match.cx + dx, match.cy + dy);
    match.fx = f[0], match.fy = f[1];
    match.weight = 1 / std::max(variance, 1e-8);
    return match;
}

// Solves a x = b (n unknowns, row-major a) by Gaussian elimination with partial pivoting.
bool solve(std::vector<double> a, std::vector<double>& b, int n) {
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[std::size_t(r * n + c)]) > std::fabs(a[std::size_t(pivot * n + c)]))
                pivot = r;
        if (!(std::fabs(a[std::size_t(pivot * n + c)]) > 1e-300)) return false;
        for (int k = 0; k < n; ++k)
            std::swap(a[std::size_t(c * n + k)], a[std::size_t(pivot * n + k)]);
        std::swap(b[std::size_t(c)], b[std::size_t(pivot)]);
        for (int r = c + 1; r < n; ++r) {
            const double f = a[std::size_t(r * n + c)] / a[std::size_t(c * n + c)];
            for (int k = c; k < n; ++k) a[std::size_t(r * n + k)] -= f * a[std::size_t(c * n + k)];
            b[std::size_t(r)] -= f * b[std::size_t(c)];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[std::size_t(r)];
        for (int k = r + 1; k < n; ++k) s -= a[std::size_t(r * n + k)] * b[std::size_t(k)];
        b[std::size_t(r)] = s / a[std::size_t(r * n + r)];
    }
    return true;
}

// The weighted least-squares model through the matches.
std::optional<Matrix> fitModel(const std::vector<Match>& matches, AlignmentModel model) {
    double w = 0, cx = 0, cy = 0, fx = 0, fy = 0;
    for (const Match& m : matches)
        w += m.weight, cx += m.weight * m.cx, cy += m.weight * m.cy, fx += m.weight * m.fx,
            fy += m.weight * m.fy;
    cx /= w, cy /= w, fx /= w, fy /= w;
    if (model == AlignmentModel::similarity) {
        double norm = 0, pa = 0, pb = 0;
        for (const Match& m : matches) {
            const double x = m.cx - cx, y = m.cy - cy, u = m.fx - fx, v = m.fy - fy;
            norm += m.weight * (x * x + y * y);
            pa += m.weight * (x * u + y * v);
            pb += m.weight * (x * v - y * u);
        }
        if (!(norm > 0)) return std::nullopt;
        const double a = pa / norm, b = pb / norm;
        return Matrix{a, -b, fx - (a * cx - b * cy), b, a, fy - (b * cx + a * cy), 0, 0, 1};
    }
    // Homography with h33 = 1 on centred, scaled coordinates (for a well-conditioned system).
    double scale = 0;
    for (const Match& m : matches) scale += m.weight * std::hypot(m.cx - cx, m.cy - cy);
    scale = scale > 0 ? scale / w : 1;
    std::vector<double> normal(64, 0), rhs(8, 0);
    for (const Match& m : matches) {
        const double x = (m.cx - cx) / scale, y = (m.cy - cy) / scale;
        const double u = (m.fx - fx) / scale, v = (m.fy - fy) / scale;
        const double rows[2][8] = {{x, y, 1, 0, 0, 0, -u * x, -u * y},
                                   {0, 0, 0, x, y, 1, -v * x, -v * y}};
        const double values[2] = {u, v};
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 8; ++i) {
                rhs[std::size_t(i)] += m.weight * rows[r][i] * values[r];
                for (int j = 0; j < 8; ++j)
                    normal[std::size_t(8 * i + j)] += m.weight * rows[r][i] * rows[r][j];
            }
    }
    if (!solve(normal, rhs, 8)) return std::nullopt;
    const Matrix h{rhs[0], rhs[1], rhs[2], rhs[3], rhs[4], rhs[5], rhs[6], rhs[7], 1};
    // Back to pixels: H = T_f^-1 h T_c, T = scale down about the centre.
    const Matrix tc{1 / scale, 0, -cx / scale, 0, 1 / scale, -cy / scale, 0, 0, 1};
    const Matrix tf{scale, 0, fx, 0, scale, fy, 0, 0, 1};
    Matrix out = multiply(tf, multiply(h, tc));
    if (!(std::fabs(out[8]) > 1e-12)) return std::nullopt;
    const double last = out[8];
    for (double& v : out) v /= last;
    return out;
}

double residualOf(const Match& m, const Matrix& matrix) {
    const auto p = Placement{matrix, {}}.apply(m.cx, m.cy);
    return std::hypot(p[0] - m.fx, p[1] - m.fy);
}

// The model through the matches that agree: the worst match is dropped while it lies clearly
// further off than the others.
std::optional<Matrix> robustFit(std::vector<Match> matches, AlignmentModel model,
                                std::size_t minimum, Composite::Size canvas) {
    while (matches.size() >= minimum) {
        const std::optional<Matrix> fitted = fitModel(matches, model);
        if (!fitted) return std::nullopt;
        std::vector<double> residuals;
        for (const Match& m : matches) residuals.push_back(residualOf(m, *fitted));
        std::vector<double> sorted = residuals;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const auto worst = std::max_element(residuals.begin(), residuals.end());
        if (*worst > std::max(0.05, 4 * 1.4826 * median)) {
            matches.erase(matches.begin() + (worst - residuals.begin()));
            continue;
        }
        // Spread over the frame, so that the corners are not extrapolated from one area.
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const Match& m : matches)
            x0 = std::min(x0, m.cx), y0 = std::min(y0, m.cy), x1 = std::max(x1, m.cx),
            y1 = std::max(y1, m.cy);
        if (x1 - x0 < 0.35 * canvas.width || y1 - y0 < 0.35 * canvas.height) return std::nullopt;
        return fitted;
    }
    return std::nullopt;
}

double cornerDistance(const Placement& a, const Placement& b) {
    double worst = 0;
    for (const double y : {0.0, a.canvas.height})
        for (const double x : {0.0, a.canvas.width}) {
            const auto p = a.apply(x, y), q = b.apply(x, y);
            worst = std::max(worst, std::hypot(p[0] - q[0], p[1] - q[1]));
        }
    return worst;
}

}  // namespace

ReferencePatches referencePatches(const Composite::Image& canvasFrame) {
    ReferencePatches result;
    if (!canvasFrame) return result;
    result.canvas = canvasFrame.size();
    const Composite::Image frame = Composite::converted(
        canvasFrame, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    const int W = frame.width(), H = frame.height();
    const int n = std::min(patchEdge, std::min(W / gridColumns, H / gridRows) & ~1);
    if (n < 24) return result;
    result.size = n;
    const int insetX = std::max(n / 2, W / 20), insetY = std::max(n / 2, H / 20);
    const double cellW = double(W - 2 * insetX) / gridColumns;
    const double cellH = double(H - 2 * insetY) / gridRows;
    std::vector<std::optional<ReferencePatches::Patch>> found(gridColumns * gridRows);
    Composite::parallelFor(gridColumns * gridRows, 1, [&](int begin, int end) {
        for (int cell = begin; cell < end; ++cell) {
            const double left = insetX + (cell % gridColumns) * cellW;
            const double top = insetY + (cell / gridColumns) * cellH;
            double best = 0;
            int bestX = 0, bestY = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) {
                    const int x =
                        std::clamp(int(left + std::max(0.0, cellW - n) * i / 2), 0, W - n);
                    const int y = std::clamp(int(top + std::max(0.0, cellH - n) * j / 2), 0, H - n);
                    const double score = texture(frame, x, y, n);
                    if (score > best) best = score, bestX = x, bestY = y;
                }
            if (!(best > 0)) continue;
            ReferencePatches::Patch patch;
            patch.left = bestX, patch.top = bestY;
            patch.grey.resize(std::size_t(n) * std::size_t(n));
            for (int y = 0; y < n; ++y) {
                const float* p = reinterpret_cast<const float*>(frame.row(bestY + y)) + 4 * bestX;
                for (int x = 0; x < n; ++x, p += 4)
                    patch.grey[std::size_t(y) * n + std::size_t(x)] = encode(luminance(p) / p[3]);
            }
            found[std::size_t(cell)] = std::move(patch);
        }
    });
    for (auto& patch : found)
        if (patch) result.patches.push_back(std::move(*patch));
    return result;
}

std::optional<Placement> refine(const ReferencePatches& patches, const Composite::Image& image,
                                const Placement& estimate, AlignmentModel model) {
    const std::size_t minimum = model == AlignmentModel::similarity ? 5 : 8;
    if (!image || patches.patches.size() < minimum) return std::nullopt;
    const Composite::Size canvas = patches.canvas;
    const Composite::Image source =
        Composite::converted(image, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    const Placement start = estimate.scaledTo(canvas);
    Placement current = start;
    for (int round = 0; round < 3; ++round) {
        const SourceMap map(current, canvas.width, canvas.height, source.width(), source.height());
        std::vector<std::optional<Match>> found(patches.patches.size());
        Composite::parallelFor(int(found.size()), 1, [&](int begin, int end) {
            for (int k = begin; k < end; ++k)
                found[std::size_t(k)] =
                    findPatch(patches.patches[std::size_t(k)], patches.size, source, map, current);
        });
        std::vector<Match> matches;
        for (const auto& match : found)
            if (match) matches.push_back(*match);
        const std::optional<Matrix> fitted = robustFit(matches, model, minimum, canvas);
        if (!fitted) return std::nullopt;
        const Placement next{*fitted, canvas};
        const double change = cornerDistance(next, current);
        current = next;
        if (change < 0.002) break;
    }
    // The estimate's own error, scaled up from its small canvas, stays within a few pixels.
    if (cornerDistance(current, start) > 2 + 0.001 * std::max(canvas.width, canvas.height))
        return std::nullopt;
    return current;
}

}  // namespace Alignment
