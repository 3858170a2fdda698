// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sources: the photos of a job decoded upright into linear light, whole, as previews, strip by
// strip into a blend's accumulator or a band of rows at a time. The principles of the engine hold
// (engine/README.md).

#include <functional>

#include "engine/image/image.h"
#include "job/job.h"

namespace Composite {

// Draws canvas rows [y0, y1) of a layer's canvas frame into rows [0, y1 - y0) of a bitmap of
// the canvas's width (rgbaFloat in linearSRGB), every pixel, exactly as fullImage makes them;
// called from several threads at once on different bitmaps.
using RowSource = std::function<void(Bitmap& rows, int y0, int y1)>;

// The photo's pixel size with its orientation applied (orientations 5 to 8 swap), read from the
// file's header without decoding pixels. Throws "Cannot read {name}."
Size sourceSize(const InputPhoto& photo);

// An upright preview decoded from the image data (never from a thumbnail stored in the file),
// its longer side at most longEdge, in linearSRGB rgbaFloat. Throws "Cannot preview {name}."
Image thumbnail(const InputPhoto& photo, int longEdge);

// The photo decoded upright into linearSRGB and fitted to exactly canvas.
// Throws "Cannot open {name}." or the failure of fit.
Image fullImage(const InputPhoto& photo, Size canvas);

// A photo as a layer of the mean (engine/blend/blend.h), read straight from its decoder: its
// canvas rows, or a drawer that blends it into the accumulator (rgbaFloat in linearSRGB, opaque)
// at alpha, source-over, exactly as the mean blends its canvas frame.
struct PhotoLayer {
    RowSource rows;
    // The rows may be read in any order, from several threads at once (a striped TIFF);
    // otherwise band after band from the top, one band at a time.
    bool anyOrder = false;
    std::function<void(Bitmap& accumulator, float alpha)> draw;

    explicit operator bool() const { return rows || draw; }
};

// The photo at canvas as a layer of the mean, exactly as the mean would blend its fullImage
// frame, for every photo but one that must be resampled or turned and may hold transparent
// pixels (an empty layer: it is blended from its frame). A photo that covers the canvas
// unscaled and upright is read band by band: a striped TIFF in any order, a JPEG, PNG or WebP
// from the top as it decodes. Any other is decoded whole (from the moment its layer is made, on
// a thread of its own, when its decoder runs on one core) and drawn. Throws "Cannot open
// {name}." when its header cannot be read; the layer throws it when decoding fails.
PhotoLayer photoLayer(const InputPhoto& photo, Size canvas);

// The row source of the photo at canvas where its rows can be read a band at a time, in any
// order (a striped TIFF that covers the canvas unscaled and upright), or an empty one. Throws
// "Cannot open {name}." when its header cannot be read; the source throws it when decoding fails.
RowSource photoRows(const InputPhoto& photo, Size canvas);

}  // namespace Composite
