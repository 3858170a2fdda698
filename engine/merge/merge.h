// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Merges: the stacking modes whose result at a pixel depends on its neighbourhood, not on the
// layers' values there alone. A focus stack takes each place from the layers in which it is
// sharpest; exposure fusion weights each layer by how well exposed, contrasted and saturated
// it is there. Both blend the layers over Laplacian pyramids (engine/merge/pyramid.h) with
// per-pixel weights, so that the seams between layers stay invisible at every scale. The principles
// of Composite and engine/stack/stack.h hold, except:
// - The weights and the pyramid work on sRGB-encoded values, as a display shows them: where a
//   layer is well exposed and where its detail is visible are questions about the encoded
//   picture (mid-grey is 0.5 there, not 0.21), and the blend's seams are smoothed over steps
//   the eye sees as even. The result is decoded back to linear light; it is display-referred.
// - Opacities scale each layer's weight; a layer of opacity 0 takes no part.
// - The result is computed in bands of rows, each with the margin the pyramid's filters need,
//   and only the coarse levels held whole (a sixty-fourth of the pixels): memory follows the
//   band and the number of layers, never the whole frames, and every band size gives the same
//   pixels.

#include <vector>

#include "engine/bands/merge_bands.h"
#include "engine/image/source.h"
#include "job/stack_mode.h"

namespace Composite {

// Whether mode is a merge (rendered by renderMerge, not combineRow).
bool mergesNeighbourhoods(StackMode mode);

// One visible layer of a merge: its rows, and its weight above 0.
struct MergeLayer {
    RowSource rows;  // asked for overlapping bands, from several threads at once
    float weight = 0;
    // The rows may also be asked for as several ranges of one band at once (a striped TIFF's);
    // otherwise one call at a time, band after band.
    bool anyOrder = false;
};

// The rows of a canvas frame held in memory (rgbaFloat in linearSRGB), as a merge reads them.
RowSource rowsOf(const Image& frame);

// The merge of the layers in mode at canvas (whole pixels), handed to consume band by band
// from the top. Each layer's rows are asked for a band at a time, with a margin above and
// below; with covered, a layer's alpha is its coverage (coverageOf) and a pixel it does not
// cover takes nothing from it; a pixel no layer covers is opaque black. bandRows: the rows of
// the bands handed on (0: as a fixed memory budget allows). Throws "Cannot allocate the
// composite at this resolution." or what the row sources and consume throw.
void renderMerge(StackMode mode, Size canvas, const std::vector<MergeLayer>& layers, bool covered,
                 const BandConsumer& consume, int bandRows = 0);

}  // namespace Composite
