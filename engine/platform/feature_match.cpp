// SPDX-License-Identifier: GPL-3.0-or-later
// Registration of two grey images: AKAZE features on reduced copies, a ratio test, a robust fit
// (RANSAC for similarities, MAGSAC for homographies), then ECC at full size, with the pixels
// that disagree after the robust fit (moving people, cars, waves) masked out. ECC is our own
// loop rather than OpenCV's findTransformECC: the reference's side is prepared once for all
// the images registered onto it, and each step is one pass that runs on all cores.

#include "engine/platform/feature_match.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/platform/matrix3.h"
#include "engine/platform/parallel.h"

namespace Composite::FeatureMatch {

namespace {

using Matrix = Matrix3;

cv::Mat wrap(const Grey& grey) {
    return cv::Mat(grey.height, grey.width, CV_32F, const_cast<float*>(grey.pixels.data()));
}

struct Features {
    std::vector<cv::KeyPoint> points;
    cv::Mat descriptors;
};

// Features of the reduced 8-bit copy; positions in continuous coordinates of the full image.
Features detect(const cv::Mat& image, double reduction) {
    cv::Mat reduced;
    if (reduction < 1.0)
        cv::resize(image, reduced, cv::Size(), reduction, reduction, cv::INTER_AREA);
    else
        reduced = image;
    cv::Mat bytes;
    reduced.convertTo(bytes, CV_8U, 255.0);
    Features features;
    // A lower threshold than AKAZE's default: skies, walls and water give few strong corners.
    cv::Ptr<cv::AKAZE> akaze = cv::AKAZE::create();
    akaze->setThreshold(0.0005);
    akaze->detectAndCompute(bytes, cv::noArray(), features.points, features.descriptors);
    const double sx = double(image.cols) / reduced.cols, sy = double(image.rows) / reduced.rows;
    for (cv::KeyPoint& point : features.points)
        point.pt = cv::Point2f(float((point.pt.x + 0.5) * sx), float((point.pt.y + 0.5) * sy));
    return features;
}

// Pairs whose best match is clearly better than the second best (Lowe's ratio test).
void matchFeatures(const Features& reference, const Features& moving,
                   std::vector<cv::Point2f>& from, std::vector<cv::Point2f>& to) {
    if (reference.descriptors.empty() || moving.descriptors.empty()) return;
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> pairs;
    matcher.knnMatch(reference.descriptors, moving.descriptors, pairs, 2);
    for (const auto& pair : pairs) {
        if (pair.size() < 2 || pair[0].distance >= 0.8f * pair[1].distance) continue;
        from.push_back(reference.points[std::size_t(pair[0].queryIdx)].pt);
        to.push_back(moving.points[std::size_t(pair[0].trainIdx)].pt);
    }
}

Matrix fromAffine(const cv::Mat& m) {
    return {m.at<double>(0, 0),
            m.at<double>(0, 1),
            m.at<double>(0, 2),
            m.at<double>(1, 0),
            m.at<double>(1, 1),
            m.at<double>(1, 2),
            0,
            0,
            1};
}

Matrix fromHomography(const cv::Mat& m) {
    Matrix out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[std::size_t(3 * r + c)] = m.at<double>(r, c);
    const double w = out[8];
    for (double& v : out) v /= w;
    return out;
}

cv::Point2d mapPoint(const Matrix& m, cv::Point2d p) {
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

// The map keeps the picture a picture: corners in the same turning order, an area within a
// factor of two, nothing thrown towards infinity.
bool plausible(const Matrix& m, int width, int height) {
    const cv::Point2d corners[4] = {
        {0, 0}, {double(width), 0}, {double(width), double(height)}, {0, double(height)}};
    std::vector<cv::Point2f> mapped;
    for (const cv::Point2d& corner : corners) {
        const double w = m[6] * corner.x + m[7] * corner.y + m[8];
        if (!(w > 1e-3)) return false;
        const cv::Point2d p = mapPoint(m, corner);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        mapped.push_back(cv::Point2f(float(p.x), float(p.y)));
    }
    if (!cv::isContourConvex(mapped)) return false;
    const double ratio = cv::contourArea(mapped, true) / (double(width) * height);
    return ratio > 0.5 && ratio < 2.0;
}

// The same map in OpenCV's pixel coordinates (pixel centres on whole numbers) and back.
Matrix shifted(const Matrix& m, double by) {
    // p' = M (p + by) - by
    const Matrix t{1, 0, by, 0, 1, by, 0, 0, 1};
    const Matrix u{1, 0, -by, 0, 1, -by, 0, 0, 1};
    return multiply(u, multiply(m, t));
}

std::optional<Matrix> robustFit(const std::vector<cv::Point2f>& from,
                                const std::vector<cv::Point2f>& to, const Options& options,
                                double threshold) {
    if (int(from.size()) < options.minimumInliers) return std::nullopt;
    std::vector<unsigned char> inliers;
    cv::Mat fitted;
    if (options.motion == Motion::similarity)
        fitted =
            cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, threshold, 5000, 0.999, 20);
    else
        fitted = cv::findHomography(from, to, cv::USAC_MAGSAC, threshold, inliers, 5000, 0.999);
    if (fitted.empty()) return std::nullopt;
    if (std::count(inliers.begin(), inliers.end(), 1) < options.minimumInliers) return std::nullopt;
    return options.motion == Motion::similarity ? fromAffine(fitted) : fromHomography(fitted);
}

// The moving image with the areas that disagree with the reference under m (moving people,
// cars, waves) replaced by the reference drawn there: they then agree with any map near m and
// cannot pull the refinement towards themselves. Masking them out of ECC instead biased the
// result measurably, since its mask also drops the valid pixels along the mask's edges.
cv::Mat withoutChanges(const cv::Mat& reference, const cv::Mat& moving, const Matrix& cvMatrix,
                       bool affine) {
    cv::Mat warped, covered;
    const cv::Mat ones(reference.size(), CV_8U, cv::Scalar(255));
    // m maps reference positions to moving ones: without WARP_INVERSE_MAP, OpenCV draws the
    // reference into the moving image's frame.
    if (affine) {
        const cv::Mat m = (cv::Mat_<double>(2, 3) << cvMatrix[0], cvMatrix[1], cvMatrix[2],
                           cvMatrix[3], cvMatrix[4], cvMatrix[5]);
        cv::warpAffine(reference, warped, m, moving.size(), cv::INTER_LINEAR);
        cv::warpAffine(ones, covered, m, moving.size(), cv::INTER_NEAREST);
    } else {
        const cv::Mat m(3, 3, CV_64F, const_cast<double*>(cvMatrix.data()));
        cv::warpPerspective(reference, warped, m, moving.size(), cv::INTER_LINEAR);
        cv::warpPerspective(ones, covered, m, moving.size(), cv::INTER_NEAREST);
    }
    cv::Mat difference;
    cv::absdiff(moving, warped, difference);
    // Blurred widely, noise and the thin seams of the remaining misregistration stay below the
    // threshold; areas that changed do not.
    cv::GaussianBlur(difference, difference, cv::Size(), 4.0);
    cv::Mat changed = (difference >= 0.06f) & covered;
    cv::dilate(changed, changed, cv::Mat(), cv::Point(-1, -1), 4);
    cv::erode(covered, covered, cv::Mat(), cv::Point(-1, -1), 2);
    changed &= covered;
    cv::Mat cleaned = moving.clone();
    warped.copyTo(cleaned, changed);
    return cleaned;
}

// An image smoothed as ECC measures it (a 3 x 3 Gaussian).
cv::Mat smoothed(const cv::Mat& image) {
    cv::Mat out;
    cv::GaussianBlur(image, out, cv::Size(3, 3), 0, 0);
    return out;
}

// Parameters of the map that ECC refines: 6 for the affine map that similarities are refined
// through, 8 for a homography. The derivative of the sampled moving image by each parameter is
// one of a few weighted gradients times one of x, y and 1: the gradient (gx, gy) for the affine
// map; for a homography (gx, gy, -(u gx + v gy)) over its denominator, (u, v) being the sampled
// position. In OpenCV's order, parameter k pairs weighted gradient k % g with coordinate k / g
// (g weighted gradients; a homography has no parameter for its last pairing).
constexpr int maximumParameters = 8;

// What one ECC step needs, summed over the reference pixels whose position under the map falls
// inside the moving image: I is the moving image sampled there, T the reference, J the
// derivatives of I by the parameters.
struct EccSums {
    double n = 0, i = 0, t = 0, ii = 0, tt = 0, it = 0;
    std::array<double, maximumParameters> j{}, ji{}, jt{};
    std::array<double, maximumParameters * maximumParameters> jj{};  // row by row

    void add(const EccSums& o) {
        n += o.n, i += o.i, t += o.t, ii += o.ii, tt += o.tt, it += o.it;
        for (std::size_t k = 0; k < j.size(); ++k)
            j[k] += o.j[k], ji[k] += o.ji[k], jt[k] += o.jt[k];
        for (std::size_t k = 0; k < jj.size(); ++k) jj[k] += o.jj[k];
    }
};

// The sums of one row by weighted gradient and power of x; y is the same for the whole row, so
// the parameters' sums follow from these (a few dozen products per row, not per pixel).
template <int g>
struct RowMoments {
    double n = 0, i = 0, t = 0, ii = 0, tt = 0, it = 0;
    std::array<std::array<double, 3>, g * g> gg{};         // w_a w_b x^p for a <= b, p = 0...2
    std::array<std::array<double, 2>, g> w{}, wi{}, wt{};  // w_a x^p, w_a I x^p, w_a T x^p

    void addTo(EccSums& sums, double y, int parameters) const {
        sums.n += n, sums.i += i, sums.t += t, sums.ii += ii, sums.tt += tt, sums.it += it;
        const double powers[3] = {1, y, y * y};
        // Coordinate c of a parameter: x (0), y (1) or 1 (2), as powers of x and of y.
        const auto px = [](int c) { return c == 0 ? 1 : 0; };
        const auto py = [](int c) { return c == 1 ? 1 : 0; };
        for (int k = 0; k < parameters; ++k) {
            const int a = k % g, c = k / g;
            const double yk = powers[py(c)];
            sums.j[std::size_t(k)] += yk * w[std::size_t(a)][std::size_t(px(c))];
            sums.ji[std::size_t(k)] += yk * wi[std::size_t(a)][std::size_t(px(c))];
            sums.jt[std::size_t(k)] += yk * wt[std::size_t(a)][std::size_t(px(c))];
            for (int l = 0; l < parameters; ++l) {
                const int b = l % g, d = l / g;
                const std::size_t pair = std::size_t(std::min(a, b) * g + std::max(a, b));
                sums.jj[std::size_t(k * maximumParameters + l)] +=
                    powers[py(c) + py(d)] * gg[pair][std::size_t(px(c) + px(d))];
            }
        }
    }
};

// The smoothed moving image and its gradients (central differences), sampled together.
struct EccMoving {
    cv::Mat image, dx, dy;
};

// The sums over rows [y0, y1) for the map m (OpenCV coordinates, reference to moving).
template <bool affine>
EccSums eccRows(const cv::Mat& reference, const EccMoving& moving, const Matrix& m, int y0,
                int y1) {
    constexpr int g = affine ? 2 : 3;
    const int w = moving.image.cols, h = moving.image.rows;
    const double maxU = w - 1, maxV = h - 1;
    const std::size_t stride = std::size_t(w);
    const float* image = moving.image.ptr<float>(0);
    const float* dx = moving.dx.ptr<float>(0);
    const float* dy = moving.dy.ptr<float>(0);
    EccSums sums;
    for (int y = y0; y < y1; ++y) {
        const float* t = reference.ptr<float>(y);
        RowMoments<g> row;
        for (int x = 0; x < reference.cols; ++x) {
            const double den = affine ? 1.0 : m[6] * x + m[7] * y + m[8];
            const double u = (m[0] * x + m[1] * y + m[2]) / den;
            const double v = (m[3] * x + m[4] * y + m[5]) / den;
            if (!(u >= 0 && v >= 0 && u <= maxU && v <= maxV)) continue;
            const int left = std::min(int(u), w - 2), top = std::min(int(v), h - 2);
            const float fx = float(u - left), fy = float(v - top);
            const std::size_t at = std::size_t(top) * stride + std::size_t(left);
            const auto sample = [&](const float* p) {
                const float upper = p[at] + fx * (p[at + 1] - p[at]);
                const float lower = p[at + stride] + fx * (p[at + stride + 1] - p[at + stride]);
                return upper + fy * (lower - upper);
            };
            const double value = sample(image), r = t[x];
            std::array<double, g> weighted;
            if constexpr (affine) {
                weighted = {sample(dx), sample(dy)};
            } else {
                const double gx = sample(dx) / den, gy = sample(dy) / den;
                weighted = {gx, gy, -(u * gx + v * gy)};
            }
            const double x1 = x, x2 = x1 * x1;
            row.n += 1, row.i += value, row.t += r;
            row.ii += value * value, row.tt += r * r, row.it += value * r;
#pragma GCC unroll 3
            for (int a = 0; a < g; ++a) {
                const double wa = weighted[std::size_t(a)];
                const double wv = wa * value, wr = wa * r;
                auto& sa = row.w[std::size_t(a)];
                auto& sv = row.wi[std::size_t(a)];
                auto& sr = row.wt[std::size_t(a)];
                sa[0] += wa, sa[1] += wa * x1;
                sv[0] += wv, sv[1] += wv * x1;
                sr[0] += wr, sr[1] += wr * x1;
#pragma GCC unroll 3
                for (int b = a; b < g; ++b) {
                    const double p = wa * weighted[std::size_t(b)];
                    auto& sp = row.gg[std::size_t(a * g + b)];
                    sp[0] += p, sp[1] += p * x1, sp[2] += p * x2;
                }
            }
        }
        row.addTo(sums, y, affine ? 6 : 8);
    }
    return sums;
}

// The sums over the whole reference, in fixed bands added in order: the same whatever the
// number of threads.
EccSums eccSums(const cv::Mat& reference, const EccMoving& moving, const Matrix& m, bool affine) {
    constexpr int band = 16;
    const int bands = (reference.rows + band - 1) / band;
    std::vector<EccSums> parts(static_cast<std::size_t>(bands));
    parallelFor(bands, 1, [&](int begin, int end) {
        for (int b = begin; b < end; ++b) {
            const int y0 = b * band, y1 = std::min(reference.rows, y0 + band);
            parts[std::size_t(b)] = affine ? eccRows<true>(reference, moving, m, y0, y1)
                                           : eccRows<false>(reference, moving, m, y0, y1);
        }
    });
    EccSums total;
    for (const EccSums& part : parts) total.add(part);
    return total;
}

// Enhanced correlation coefficient maximisation (Evangelidis and Psarakis, 2008) as OpenCV's
// findTransformECC runs it, from m until the coefficient changes by less than 1e-5: each step
// is one pass over the reference. Its reference side (the smoothed reference) is prepared
// once. Nothing when it stops short of convergence (the images do not correlate).
std::optional<Matrix> maximiseCorrelation(const cv::Mat& smoothedReference, const cv::Mat& moving,
                                          Matrix m, bool affine) {
    const int parameters = affine ? 6 : 8;
    EccMoving sampled;
    sampled.image = smoothed(moving);
    const cv::Matx13f difference(-0.5f, 0.0f, 0.5f);
    cv::filter2D(sampled.image, sampled.dx, -1, difference);
    cv::filter2D(sampled.image, sampled.dy, -1, difference.t());
    double rho = -1, lastRho = -1e-5;
    for (int step = 0; step < 60 && std::abs(rho - lastRho) >= 1e-5; ++step) {
        const EccSums s = eccSums(smoothedReference, sampled, m, affine);
        if (s.n < parameters) return std::nullopt;
        const double meanI = s.i / s.n, meanT = s.t / s.n;
        const double imageNorm2 = s.ii - s.n * meanI * meanI;
        const double referenceNorm2 = s.tt - s.n * meanT * meanT;
        const double correlation = s.it - s.n * meanI * meanT;
        lastRho = rho;
        rho = correlation / std::sqrt(imageNorm2 * referenceNorm2);
        if (!std::isfinite(rho)) return std::nullopt;
        cv::Mat hessian(parameters, parameters, CV_64F), imageProjection(parameters, 1, CV_64F),
            referenceProjection(parameters, 1, CV_64F);
        for (int k = 0; k < parameters; ++k) {
            const std::size_t kk = std::size_t(k);
            imageProjection.at<double>(k) = s.ji[kk] - meanI * s.j[kk];
            referenceProjection.at<double>(k) = s.jt[kk] - meanT * s.j[kk];
            for (int l = k; l < parameters; ++l)
                hessian.at<double>(k, l) = hessian.at<double>(l, k) =
                    s.jj[std::size_t(k * maximumParameters + l)];
        }
        cv::Mat hessianInverse;
        if (cv::invert(hessian, hessianInverse, cv::DECOMP_LU) == 0) return std::nullopt;
        const cv::Mat projected = hessianInverse * imageProjection;
        const double lambdaN = imageNorm2 - imageProjection.dot(projected);
        const double lambdaD = correlation - referenceProjection.dot(projected);
        // The correlation would be minimised: the images do not correlate.
        if (lambdaD <= 0) return std::nullopt;
        const double lambda = lambdaN / lambdaD;
        const cv::Mat delta = hessianInverse * (lambda * referenceProjection - imageProjection);
        const auto d = [&](int k) { return delta.at<double>(k); };
        if (affine) {
            m[0] += d(0), m[3] += d(1), m[1] += d(2), m[4] += d(3), m[2] += d(4), m[5] += d(5);
        } else {
            m[0] += d(0), m[3] += d(1), m[6] += d(2), m[1] += d(3);
            m[4] += d(4), m[7] += d(5), m[2] += d(6), m[5] += d(7);
        }
    }
    return m;
}

// ECC refinement from start (OpenCV coordinates), once: a full-resolution refinement follows
// wherever precision counts (the save). Nothing when it fails to converge or wanders more than
// a few pixels from where the features put it.
std::optional<Matrix> refineOnce(const cv::Mat& reference, const cv::Mat& smoothedReference,
                                 const cv::Mat& moving, const Matrix& start, Motion motion) {
    const bool affine = motion == Motion::similarity;
    const cv::Mat cleaned = withoutChanges(reference, moving, start, affine);
    Matrix begin = start;
    if (!affine)
        for (double& v : begin) v /= start[8];
    const std::optional<Matrix> maximised =
        maximiseCorrelation(smoothedReference, cleaned, begin, affine);
    if (!maximised) return std::nullopt;
    Matrix refined = *maximised;
    if (affine) {
        // The nearest similarity to the refined affine map, about the picture's centre.
        const double a = (refined[0] + refined[4]) / 2, b = (refined[3] - refined[1]) / 2;
        const double cx = reference.cols / 2.0, cy = reference.rows / 2.0;
        const double tx = refined[2] + (refined[0] - a) * cx + (refined[1] + b) * cy;
        const double ty = refined[5] + (refined[3] - b) * cx + (refined[4] - a) * cy;
        refined = {a, -b, tx, b, a, ty, 0, 0, 1};
    } else {
        for (double& v : refined) v /= (*maximised)[8];
    }
    const cv::Point2d corners[4] = {{0, 0},
                                    {double(reference.cols), 0},
                                    {double(reference.cols), double(reference.rows)},
                                    {0, double(reference.rows)}};
    for (const cv::Point2d& corner : corners)
        if (cv::norm(mapPoint(refined, corner) - mapPoint(start, corner)) > 3.0)
            return std::nullopt;
    return refined;
}

// Fewer pixels than this on a side: nothing to register.
constexpr int minimumSide = 16;

// The factor that brings an image of width x height to the feature copies' long edge.
double featureReduction(int width, int height) {
    return std::min(1.0, double(featureLongEdge) / std::max(width, height));
}

}  // namespace

struct Reference::Prepared {
    Grey grey;
    double reduction = 1;
    Features features;  // empty for an image too small to register
    cv::Mat smoothed;   // what ECC compares with
};

Reference::Reference(Grey grey) {
    auto prepared = std::make_unique<Prepared>();
    prepared->grey = std::move(grey);
    const Grey& image = prepared->grey;
    if (image.width >= minimumSide && image.height >= minimumSide) {
        prepared->reduction = featureReduction(image.width, image.height);
        prepared->features = detect(wrap(image), prepared->reduction);
        prepared->smoothed = smoothed(wrap(image));
    }
    m_prepared = std::move(prepared);
}

Reference::~Reference() = default;

bool Reference::hasFeatures(int minimumInliers) const {
    return int(m_prepared->features.points.size()) >= minimumInliers;
}

std::optional<Matrix> registerImages(const Reference& prepared, const Grey& moving,
                                     const Options& options) {
    const Reference::Prepared& ref = *prepared.m_prepared;
    const Grey& reference = ref.grey;
    if (reference.width < minimumSide || reference.height < minimumSide ||
        moving.width != reference.width || moving.height != reference.height)
        return std::nullopt;
    const cv::Mat referenceImage = wrap(reference), movingImage = wrap(moving);
    const double reduction = ref.reduction;
    const Features movingFeatures = detect(movingImage, reduction);
    std::vector<cv::Point2f> from, to;
    matchFeatures(ref.features, movingFeatures, from, to);
    // Two pixels of the reduced copy.
    const std::optional<Matrix> coarse = robustFit(from, to, options, 2.0 / reduction);
    if (!coarse || !plausible(*coarse, reference.width, reference.height)) return std::nullopt;
    const Matrix start = shifted(*coarse, 0.5);
    const std::optional<Matrix> refined =
        refineOnce(referenceImage, ref.smoothed, movingImage, start, options.motion);
    return shifted(refined.value_or(start), -0.5);
}

std::optional<Matrix> registerImages(const Grey& reference, const Grey& moving,
                                     const Options& options) {
    return registerImages(Reference(reference), moving, options);
}

}  // namespace Composite::FeatureMatch
