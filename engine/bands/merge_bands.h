// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bands: the preflight and the canvas of every composite, and the one driver of the merges and
// folds over all visible layers. The principles of the engine hold (engine/README.md).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/image/image.h"
#include "engine/image/source.h"

namespace Composite {

// The preflight every blend and stack makes before it requests a layer: each weight finite and
// in [0, 100], at least one above 0. Throws "Set at least one opacity above 0%." otherwise.
void requireVisibleWeights(const std::vector<double>& weights);

// A composite's canvas in whole pixels.
struct CanvasPixels {
    int width = 0;
    int height = 0;
};

// The one preflight of every composite, before any layer is requested: the weights
// (requireVisibleWeights), then the canvas truncated to whole pixels, at least 1 x 1 and each
// side below 2^31 - 1. Throws "Set at least one opacity above 0%." or "Cannot allocate the
// composite at this resolution."
CanvasPixels preflight(Size canvas, const std::vector<double>& weights);

// A linear float bitmap (rgbaFloat in linearSRGB) for a composite or a band of one: zero-filled,
// or with unspecified content for a caller that writes every pixel (overwrite). Throws "Cannot
// allocate the composite at this resolution."
Bitmap compositeBitmap(int width, int height, bool overwrite = false);

// The band driver, in two forms that share the preflight above, compositeBitmap and the
// threads of parallelFor. mergeBands is the driver of every merge that needs all visible
// layers' values at a pixel at once: bands of canvas rows are read from every layer (frames in
// memory, the preview's half-precision frames, the save's temporary files or the photos' own
// decoders), handed to a merge, and the merged band handed to a sink. foldLayers is the driver
// of every running fold, which takes the layers one after the other. The combine functions:
// - the mean (the save's, the 100 % view's): meanFold, of foldLayers (engine/blend/blend.h:
//   render);
// - the mean of aligned layers: renderCovered's fold (engine/blend/blend_covered.cpp);
// - lighten and darken: stackFold; the median, the mean without outliers and the HDR merge:
//   stackMerge, of mergeBands (engine/stack/stack.h);
// - the preview's mean of its half-precision frames: renderInto's merge of mergeBands, a fused
//   row blend that reads the halves as they are (engine/blend/preview_blend.cpp).
// A new mode is a new merge or fold, never a new driver.
//
// The contract of a merge:
// - It writes every pixel of the rows it is asked for as premultiplied linear RGBA in the
//   working space, alpha 1 (the composite is opaque), from the layers' pixels over the same
//   rows and, when it has a reach, the rows around them.
// - Per pixel (reach 0): the median, the mean without outliers, an HDR weighted mean. The
//   driver cuts bands into pieces of whole rows and of columns (at multiples of 8 pixels) and
//   calls the merge on several threads at once, so a pixel's result must depend on that pixel
//   of each layer only, never on the cut or the thread.
// - Over a neighbourhood (reach > 0): a pyramid merge (focus stacking, exposure fusion). The
//   merge is given each band whole (every column) with up to `reach` rows of context above and
//   below it (fewer at the canvas's top and bottom, where the given rows end); it writes only
//   the band's own rows. Its result may differ from a merge of the whole canvas at once only
//   by what lies beyond its reach.
// - Its working memory lives in the state that `worker` makes, once per thread (made and
//   dropped by the driver); nothing is shared between threads but the merge's own constants.
// - Layers are taken in blend order with their weights (relative, above 0); a merge that needs
//   more of each layer (an exposure) keeps it itself, by the layer's index among the visible
//   layers, which is its index in the piece. An aligned layer's coverage is 0 where it covers
//   nothing: such a pixel takes no part in the pixel's merge (a pixel no layer covers is
//   opaque black).
// - What it throws travels unchanged; the driver then hands nothing more to the sink.

// One visible layer's rows of a piece, as a merge reads them.
struct PieceLayer {
    const float* pixels = nullptr;           // the piece's first produced row, 4 floats a pixel
    std::size_t stride = 0;                  // floats from one row to the next
    const std::uint8_t* coverage = nullptr;  // the same rows' coverage (stride: the piece's
                                             // width); null: covered everywhere
    float weight = 0;                        // the layer's weight, above 0
    float gain = 1;          // brings the layer to the canvas photo's exposure (1: as it is)
    bool reference = false;  // the canvas photo's layer
    // For a merge that reads halves, a layer of half-precision frame: the piece's first row as
    // 4 halves a pixel, `stride` halves from one row to the next (pixels is then null).
    const std::uint16_t* half = nullptr;
};

// A piece of a band: rows [0, rows) are to be merged; `above` and `below` rows of context lie
// around them in every layer's pixels (a per-pixel merge has none).
struct MergePiece {
    const PieceLayer* layers = nullptr;
    int count = 0;  // visible layers
    int width = 0;  // pixels per row
    int rows = 0;   // rows to merge
    int above = 0;  // rows of context before row 0
    int below = 0;  // rows of context after row rows - 1
};

// Merges a piece into out (rows of width pixels, outStride floats apart).
using MergeRows = std::function<void(const MergePiece& piece, float* out, std::size_t outStride)>;

struct BandMerge {
    int reach = 0;  // rows of context a merged row depends on above and below
    // Makes one thread's merge function (with its own working memory).
    std::function<MergeRows()> worker;
    // The merge reads the layers of half-precision frames as they are (PieceLayer::half), as
    // the preview's fused blend does; otherwise the driver widens them to floats first.
    bool halves = false;
};

class HalfFrame;  // engine/image/half_frame.h

// Where one visible layer's rows come from: a frame in memory (read in place), else a row
// source: in a streamed plan called band after band from the top, one band at a time (a
// photo's decoder, a moved photo's rows), otherwise from several threads at once on different
// bitmaps.
struct BandSource {
    const Image* frame = nullptr;  // a canvas frame: rgbaFloat in linearSRGB, the canvas's size
    RowSource rows;
    float weight = 0;
    float gain = 1;          // brings the layer to the canvas photo's exposure (1: as it is)
    bool reference = false;  // the canvas photo's layer
    const HalfFrame* half = nullptr;  // a canvas frame at half precision, read in place
};

// Receives the merged rows [firstRow, firstRow + band.height()) (rgbaFloat in linearSRGB, opaque).
using BandSink = std::function<void(const Image& band, int firstRow)>;

// Receives the composite's rows [firstRow, firstRow + band.height()), rgbaFloat in
// linearSRGB, opaque; in order from the top, on the caller's thread.
using BandConsumer = std::function<void(const Image& band, int firstRow)>;

struct BandPlan {
    CanvasPixels canvas;
    std::vector<BandSource> layers;  // the visible layers, in blend order
    // The layers are aligned: each one's alpha is its coverage (above 0: covered).
    bool covered = false;
    // The sources read files or decode photos: bands are read ahead in long reads, one band
    // while the one before is merged, and handed to the sink in order from the top on the
    // caller's thread. Otherwise (sources in memory) small bands are read, merged and handed
    // to the sink on all cores at once, from several threads on different bands.
    bool streamed = false;
    int bandRows = 0;  // rows per streamed band; 0: as many as a fixed memory budget allows
};

// Runs merge over the plan's layers band by band into sink. Throws "Cannot allocate the
// composite at this resolution." and what the sources, the merge and the sink throw.
void mergeBands(const BandPlan& plan, const BandMerge& merge, const BandSink& sink);

// A running fold (lighten, darken, the mean of aligned layers): the layers taken one at a time, in
// blend order, into one accumulator of the canvas, which needs no layer to be held beside another
// and no temporary data, whatever the number of layers. The contract of a fold:
// - The accumulator starts zero-filled (alpha 0: no layer yet), or as start makes it. add folds
//   n pixels of one layer's row into the same pixels of the accumulator; finish, when set,
//   turns n accumulated pixels into the composite's (premultiplied linear RGBA, alpha 1). They
//   are called from several threads at once on different rows, so a pixel's result depends on
//   that pixel alone.
// - The result must not depend on how the canvas is cut into rows and bands.
struct Fold {
    // gain: brings the layer to the canvas photo's exposure (1: as it is).
    std::function<void(float* accumulator, const float* layer, int n, float weight, float gain)>
        add;
    std::function<void(float* accumulator, int n)> finish;
    // Writes n pixels of the accumulator before any layer (the mean: opaque black).
    std::function<void(float* accumulator, int n)> start;
};

// One layer of a fold, made when its turn comes: its canvas frame (rgbaFloat in linearSRGB, the
// canvas's size), else a source of its rows, else a drawer that folds the layer into the
// accumulator itself (a photo decoded whole and resampled, an aligned photo moved straight into
// it), exactly as add would fold its frame.
struct FoldLayer {
    Image frame;
    RowSource rows;
    float weight = 0;
    float gain = 1;  // brings the layer to the canvas photo's exposure (1: as it is)
    std::function<void(Bitmap& accumulator, float weight)> draw;
    // The rows may be read in any order, from several threads at once (a striped TIFF): a run of
    // such layers is read and folded a few rows at a time on all cores, each band through all of
    // them while it is in cache. Otherwise they are read band after band from the top.
    bool anyOrder = false;

    explicit operator bool() const { return frame || rows || draw; }
};

// Folds count layers, each made by layerAt(i) when its turn comes, then hands the finished
// composite to sink as one band. A frame is released before the next layer is asked for; layers
// read by rows are read a few at once (each source band after band from the top, one band at a
// time, every source of the group decoding at once while the band before is folded) and
// released when their group is folded, so at most 16 photos are open at once. Throws "Cannot
// allocate the composite at this resolution." and what layerAt, the sources and the sink throw.
void foldLayers(CanvasPixels canvas, int count, const std::function<FoldLayer(int i)>& layerAt,
                const Fold& fold, const BandSink& sink);

}  // namespace Composite
