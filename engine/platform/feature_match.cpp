// SPDX-License-Identifier: GPL-3.0-or-later
// Registration of two grey images: AKAZE features on reduced copies, a ratio test, a robust fit
// (RANSAC for similarities, MAGSAC for homographies), then ECC at full size, with the pixels
// that disagree after the robust fit (moving people, cars, waves) masked out.

#include "engine/platform/feature_match.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "engine/platform/matrix3.h"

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

// ECC refinement from start (OpenCV coordinates), once: a full-resolution refinement follows
// wherever precision counts (the save). Nothing when it fails to converge or wanders more than
// a few pixels from where the features put it.
std::optional<Matrix> refineOnce(const cv::Mat& reference, const cv::Mat& moving,
                                 const Matrix& start, Motion motion) {
    const bool affine = motion == Motion::similarity;
    const cv::Mat cleaned = withoutChanges(reference, moving, start, affine);
    cv::Mat warp;
    if (affine)
        warp = (cv::Mat_<float>(2, 3) << float(start[0]), float(start[1]), float(start[2]),
                float(start[3]), float(start[4]), float(start[5]));
    else
        cv::Mat(3, 3, CV_64F, const_cast<double*>(start.data())).convertTo(warp, CV_32F);
    try {
        const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 60, 1e-5);
        cv::findTransformECC(reference, cleaned, warp,
                             affine ? cv::MOTION_AFFINE : cv::MOTION_HOMOGRAPHY, criteria,
                             cv::noArray(), 3);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    cv::Mat precise;
    warp.convertTo(precise, CV_64F);
    Matrix refined = affine ? fromAffine(precise) : fromHomography(precise);
    if (affine) {
        // The nearest similarity to the refined affine map, about the picture's centre.
        const double a = (refined[0] + refined[4]) / 2, b = (refined[3] - refined[1]) / 2;
        const double cx = reference.cols / 2.0, cy = reference.rows / 2.0;
        const double tx = refined[2] + (refined[0] - a) * cx + (refined[1] + b) * cy;
        const double ty = refined[5] + (refined[3] - b) * cx + (refined[4] - a) * cy;
        refined = {a, -b, tx, b, a, ty, 0, 0, 1};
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
};

Reference::Reference(Grey grey) {
    auto prepared = std::make_unique<Prepared>();
    prepared->grey = std::move(grey);
    const Grey& image = prepared->grey;
    if (image.width >= minimumSide && image.height >= minimumSide) {
        prepared->reduction = featureReduction(image.width, image.height);
        prepared->features = detect(wrap(image), prepared->reduction);
    }
    m_prepared = std::move(prepared);
}

Reference::~Reference() = default;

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
        refineOnce(referenceImage, movingImage, start, options.motion);
    return shifted(refined.value_or(start), -0.5);
}

std::optional<Matrix> registerImages(const Grey& reference, const Grey& moving,
                                     const Options& options) {
    return registerImages(Reference(reference), moving, options);
}

}  // namespace Composite::FeatureMatch
