// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Image registration through OpenCV: the only place that includes its headers. Features are
// found and matched on a reduced grey copy, the matches are filtered robustly, and the result is
// refined by dense intensity matching (ECC) at the resolution it was given. Nothing here knows
// photos or colour: the callers hand in grey pixels and get a matrix back.
//
// Coordinates are continuous pixel positions with the top-left corner of the picture at (0, 0):
// the centre of pixel (x, y) lies at (x + 0.5, y + 0.5). Runs on the caller's thread, the ECC
// sums on parallelFor's threads too; OpenCV's own threads are left at its defaults.

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace Composite::FeatureMatch {

// Grey pixels, perceptually encoded (sRGB curve), 0 to 1, row by row without padding.
struct Grey {
    std::vector<float> pixels;
    int width = 0;
    int height = 0;
};

enum class Motion {
    similarity,  // shift, rotation, one scale
    homography,  // a full projective map
};

struct Options {
    Motion motion = Motion::similarity;
    int minimumInliers = 24;  // fewer consistent matches than this: no result
};

// The long edge of the copies that features are detected on.
inline constexpr int featureLongEdge = 800;

// The reference side of registration, prepared once for any number of moving images: its
// pixels, the features of its reduced copy and the smoothed copy that ECC compares with.
// Immutable once made, so one reference serves registrations on several threads at once;
// registering against it gives exactly what registering against its grey image gives.
class Reference {
  public:
    explicit Reference(Grey grey);
    ~Reference();
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // False when it has fewer features than minimumInliers: nothing can be registered onto it
    // (a blank or evenly lit picture).
    bool hasFeatures(int minimumInliers) const;

  private:
    struct Prepared;  // defined where OpenCV is included
    std::unique_ptr<const Prepared> m_prepared;

    friend std::optional<std::array<double, 9>> registerImages(const Reference&, const Grey&,
                                                               const Options&);
};

// Row-major 3 x 3 matrix taking a position in the reference to the position of the same scene
// point in `moving`, or nothing when the two cannot be registered (too few features or
// consistent matches, or an implausible map). Both images have the same size.
std::optional<std::array<double, 9>> registerImages(const Reference& reference, const Grey& moving,
                                                    const Options& options);
std::optional<std::array<double, 9>> registerImages(const Grey& reference, const Grey& moving,
                                                    const Options& options);

}  // namespace Composite::FeatureMatch
