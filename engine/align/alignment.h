// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Alignment: lining handheld frames up with the canvas photo before they are blended.
//
// Principles shared by every function here:
// - A Placement says where the canvas photo's scene lies in another photo's fitted frame. It is
//   measured once, on frames fitted to a small canvas, and scaled to any other canvas of the
//   same picture (the preview's, the save's): the full-resolution save never measures again.
// - Estimation never throws for a photo that cannot be aligned (plain sky, a different scene, a
//   blank frame): it returns nothing, and that photo is blended unaligned.
// - Applying a placement resamples once (Lanczos, in linear light), composed with the cover
//   scaling. Canvas pixels that the photo does not cover carry no data: their alpha is 0, and
//   renderCovered leaves them out of that pixel's mean instead of blending black.
// - Frames are rgbaFloat in linearSRGB(), as everywhere in the engine. Any thread; the large
//   loops use all cores, and results never depend on the number of threads.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/image.h"
#include "engine/image/source.h"
#include "job/alignment_model.h"
#include "job/choices.h"

namespace Composite::FeatureMatch {
class Reference;
}

namespace Alignment {

// A projective map, in continuous pixel positions of `canvas` (pixel (x, y) spans [x, x + 1)),
// from a position on the canvas photo's fitted frame to the position of the same scene point
// on another photo's fitted frame.
struct Placement {
    std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major 3 x 3
    Composite::Size canvas;  // the canvas whose pixels the matrix counts

    // The same map for another canvas of the same picture (each axis scales on its own, as
    // resized canvases do).
    Placement scaledTo(Composite::Size other) const;
    std::array<double, 2> apply(double x, double y) const;
    bool operator==(const Placement&) const = default;
};

// The long edge of the canvas that placements are measured on.
inline constexpr double measuringLongEdge = 1100;

// Where the scene of canvasFrame lies in frame; both are fitted to the same canvas (of any
// size; larger ones are measured on a reduced copy and refined at their own size). Nothing when
// the photo cannot be aligned: too few distinct features, too few matches that agree, or a map
// that would fold or stretch the picture.
std::optional<Placement> estimate(const Composite::Image& canvasFrame,
                                  const Composite::Image& frame, AlignmentModel model);

// The canvas photo's fitted frame prepared for estimating any number of frames against it: its
// grey copy and its features, found once. Copies share it; it serves several threads at once.
struct CanvasReference {
    std::shared_ptr<const Composite::FeatureMatch::Reference> prepared;  // none for no frame
    Composite::Size canvas;                                              // the frame's size
};
CanvasReference canvasReference(const Composite::Image& canvasFrame);

// False when the canvas photo's frame has too little detail for any photo to be aligned onto it.
bool hasDetail(const CanvasReference& canvas);

// estimate(canvasFrame, frame, model), exactly, with canvasFrame prepared once.
std::optional<Placement> estimate(const CanvasReference& canvas, const Composite::Image& frame,
                                  AlignmentModel model);

// The canvas photo's full-resolution pixels that refine() measures against: square patches of
// its linear luminance, the most textured spot of each cell of a grid over the frame's inner
// part (its border is left out: frames moved by a hand do not reach it).
struct ReferencePatches {
    struct Patch {
        int left = 0, top = 0;    // canvas pixel of the top-left corner
        std::vector<float> grey;  // size x size, row by row
    };
    Composite::Size canvas;
    int size = 0;
    std::vector<Patch> patches;
};

// The patches of canvasFrame (fitted to its canvas, any format); none for a frame too small to
// hold them.
ReferencePatches referencePatches(const Composite::Image& canvasFrame);

// estimate (measured on a reduced canvas) refined on full-resolution pixels: each patch is
// found in image (any size and format, cover-scaled onto the patches' canvas and sampled as
// fitAligned samples it) to a small fraction of a pixel, and the model is fitted to the patches
// that agree. Patches without detail (plain sky), or which something moving through the scene
// spoils, match poorly or disagree with the others and are left out. Nothing when too few
// patches, spread too little over the frame, agree, or when the result strays from estimate by
// more than its own error could explain; the caller keeps estimate then.
std::optional<Placement> refine(const ReferencePatches& patches, const Composite::Image& image,
                                const Placement& estimate, AlignmentModel model);

// image (any size and format) cover-scaled onto canvas and moved by placement, in one Lanczos
// resampling: canvas pixel p shows the scene point that placement maps p to. Pixels whose
// position falls outside the image have alpha 0 (and no colour). Throws "Cannot render
// {photoName}."
Composite::Image fitAligned(const Composite::Image& image, Composite::Size canvas,
                            const Placement& placement, const std::string& photoName);

// Adds image (as fitAligned takes it) moved by placement into sums, the accumulator of
// renderCovered (rgbaFloat, the canvas's size): weight times its premultiplied colour and its
// coverage, exactly what renderCovered adds for the frame fitAligned would make, without
// making that frame. Throws "Cannot render {photoName}."
void addAligned(const Composite::Image& image, const Placement& placement, float weight,
                Composite::Bitmap& sums, const std::string& photoName);

// The rows of a photo moved onto canvas by placement, as fitAligned would make them, band by
// band for a stack that reads its layers by rows: photoRows gives the photo's own rows (of
// photoSize, rgbaFloat), which each band reads only as far as its pixels reach. Bands come in
// increasing order, one at a time: the rows that the next band reaches again are kept, not
// read again. Throws "Cannot render {photoName}." for sizes it cannot render.
Composite::RowSource movedRows(Composite::RowSource photoRows, Composite::Size photoSize,
                               Composite::Size canvas, const Placement& placement,
                               const std::string& photoName);

}  // namespace Alignment
