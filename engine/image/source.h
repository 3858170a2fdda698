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

// Draws a layer straight into the blend's accumulator (rgbaFloat in linearSRGB, opaque) at
// alpha, source-over, exactly as render blends that layer's canvas frame: a photo decoded strip
// by strip then needs no frame of its own.
struct LayerDrawer {
    // Draws the whole layer.
    std::function<void(Bitmap& accumulator, double alpha)> draw;
    // Set for a layer that can also be drawn a band of canvas rows [y0, y1) at a time, from
    // several threads at once on different bands: a run of such layers is drawn band by band,
    // each band through all of them while it is in cache.
    std::function<void(Bitmap& accumulator, double alpha, int y0, int y1)> drawRows;
    // Set for a layer whose decoding runs on one core: render calls it a few layers ahead, so
    // that the layer decodes on a thread of its own while the layers before it are drawn.
    std::function<void()> decodeAhead;

    explicit operator bool() const { return bool(draw); }
};

// The drawer for the photo at canvas, exactly as render would blend its fullImage frame, for
// every photo but one that must be resampled or turned and may hold transparent pixels (an
// empty drawer: it is blended from its frame). A photo that covers the canvas unscaled and
// upright is drawn strip by strip as it decodes, a band at a time where its rows can be read
// in any order; a photo whose decoder runs on one core can be decoded ahead. Throws "Cannot
// open {name}." when its header cannot be read; the drawer throws it when decoding fails.
LayerDrawer photoDrawer(const InputPhoto& photo, Size canvas);

// The row source of the photo at canvas where its rows can be read a band at a time (the
// photo's drawer has drawRows), or an empty one. Throws "Cannot open {name}." when its header
// cannot be read; the source throws it when decoding fails.
RowSource photoRows(const InputPhoto& photo, Size canvas);

}  // namespace Composite
