// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The full-resolution stack in bands of rows: every mode needs every layer's value at a pixel,
// and a canvas frame of 24 megapixels takes 384 MB, so the frames are not held together.
// Each frame is decoded once, given its white-edge fill (which needs the whole frame), and
// kept in anonymous temporary files (a photo read by rows needs none: it is read band by band
// from its file, opened again for each band beyond the photos kept open): red, green and blue
// (and the coverage of aligned frames) as floats, or for the median at half precision where
// StackPlan::halfAt allows (photos of 8-bit samples, halfPrecisionFrames): 12 (16) or 6 (8)
// bytes a canvas pixel. Then bands of rows of all frames at once are read back, combined, and
// handed on top to bottom. Memory follows the band, not the number of photos; a few file
// descriptors serve all of them. Lighten and darken are running folds instead (foldLayers):
// the layers are taken one after the other (the ones read by rows a few at once) into one
// accumulator, with no temporary files. The principles of the engine (engine/README.md) and
// engine/stack/stack.h hold.

#include <functional>
#include <optional>
#include <vector>

#include "engine/bands/merge_bands.h"
#include "engine/blend/blend.h"
#include "engine/image/source.h"
#include "engine/stack/stack.h"
#include "job/job.h"

namespace Composite {

// Moves a layer's frame, white edges filled, to where it belongs on the canvas (an aligned
// photo: by its placement, its alpha then its coverage); returns a canvas frame.
using FrameMove = std::function<Image(const Image& filled)>;

struct StackPlan {
    Size canvas;                  // truncated to whole pixels
    std::vector<double> weights;  // at each blend position
    StackSettings settings;
    WhiteEdgeFill fill = WhiteEdgeFill::off;
    // The blend position of the reference photo with fill `reference`: it fills the others'
    // white edges (whatever its own weight) and is not filled itself.
    std::optional<int> reference;
    int bandRows = 0;  // rows per band; 0: as many as a fixed memory budget allows
    // The layers are aligned: each one's alpha is its coverage (coverageOf), and a pixel a
    // layer does not cover is left out of that pixel's combination.
    bool covered = false;
    // While filling: the move of the layer at a blend position once its white edges are
    // filled (the fill works on the frame as fitted), or none; never asked for the reference.
    std::function<FrameMove(int position)> moveAt = nullptr;
    // Without fill: the rows of the layer at a visible position read straight from its photo
    // a band at a time, or none to take its frame from frameAt. Asked once for each visible
    // position, in order, before any frame; beyond a bounded number of sources kept (each
    // holds the photo open), a position's source is released and asked for again for each
    // band (one call at a time, from any thread).
    std::function<RowSource(int position)> rowsAt = nullptr;
    // rowsAt's rows may be read in any order, from several threads at once (photoRows'): a
    // fold then reads and folds a few rows at a time on all cores instead of a thread per photo.
    bool rowsInAnyOrder = false;
    // Whether a frame of the layer at a position that goes to the temporary files may be kept
    // there at half precision (none: every frame as floats). Only the median does: it stays
    // within the rounding of its values, 2^-11 of them; the other modes keep floats.
    std::function<bool(int position)> halfAt = nullptr;
};

// Whether a photo's frames may be kept at half precision in the temporary files
// (StackPlan::halfAt of a save): photos of 8-bit samples other than TIFFs. Half precision's
// 11 significant bits are finer than the steps between 8-bit values everywhere; a TIFF's
// frames stay floats, so that its stack is the same whether its rows are read from its file or
// from the temporary files. False when the header cannot be read (the decoding then fails with
// its own sentence).
bool halfPrecisionFrames(const InputPhoto& photo);

// Calls frameAt once for the reference and once for each visible position without a row
// source, in that order (lighten and darken: rowsAt and frameAt in turn, position by position,
// and each row source is released once read), one
// frame alive at a time (two while a filled frame moves); frames must be canvas frames (fitted
// to the canvas, or moved onto it where nothing is filled). Layers of weight
// 0 other than the reference are never requested. Throws "Set at least one opacity above 0%."
// before any request; before any frame is requested, when the temporary folder has less free
// space than the frames to be stored there take, "The temporary folder /tmp has 1.2 GB free,
// and this stack needs 14.4 GB there. Free some space or set TMPDIR to a folder with more.";
// the failures of frameAt, of the white-edge fill, of a move and of the consumer unchanged,
// "Cannot allocate the composite at this resolution.", or the temporary file's
// std::system_error.
void renderStackBands(const StackPlan& plan, const LayerSource& frameAt,
                      const BandConsumer& consume);

}  // namespace Composite
