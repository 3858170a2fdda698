// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The preview render: one reduced composite from the thumbnails, run on the work queue. The
// per-photo frames fitted to the preview canvas, with their white edges filled unless the mode
// is off, are cached between renders for one fill mode, one reference photo and one canvas, at
// half precision: a re-blend then reads half the memory, and blends every layer and makes both
// screen images in one pass.

#include <QImage>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "editor/alignment_job.h"
#include "editor/composite_plan.h"
#include "editor/editor_engine.h"
#include "engine/blend/preview_blend.h"
#include "engine/image/image.h"
#include "job/job.h"
#include "job/stack_mode.h"

// What one render needs, copied on the main thread: the plan at the preview's canvas, the
// thumbnails it is rendered from, and the request token it answers.
struct PreviewRequest {
    CompositePlan plan;                        // its canvas is the preview canvas
    std::vector<Composite::Image> thumbnails;  // shared, one per photo index
    std::uint64_t request = 0;
    Composite::ColorSpaceRef display = Composite::sRGB();  // the screen's space
};

// Touched only by the work queue.
struct PreviewCache {
    std::map<int, Composite::HalfFrame> layerFrames;  // photo index to its blended frame
    Composite::Image referenceFrame;  // the reference fitted, as the other frames are filled from
    WhiteEdgeFill fill = WhiteEdgeFill::off;  // the mode the frames were made for
    std::optional<int> reference;             // the reference they were made with
    Composite::Size canvas;                   // the canvas they were fitted to
    // Aligned frames carry coverage, which the half-precision re-blend does not weigh: they
    // are kept in full precision and combined, in every mode, over covered pixels.
    std::map<int, Composite::Image> alignedFrames;
    std::optional<AlignmentModel> align;  // how the frames were aligned, if at all
    int canvasPhoto = 0;                  // the photo they were aligned onto
    // The placements last measured; kept while alignment is off, so that turning it on again
    // for the same canvas photo measures nothing.
    std::optional<JobAlignment> alignment;
};

struct PreviewResult {
    Composite::Image preview;               // 8-bit Display P3
    QImage display;                         // the same in the request's screen space
    std::optional<JobAlignment> alignment;  // the placements it used, when aligned
    bool measured = false;                  // the placements were measured for this render
};

// The frame a render blends for a photo: its thumbnail fitted to the canvas, its white edges
// filled (from reference when there is one) unless fill is off, at half precision. Touches no
// cache, so it may run on any thread; throws the engine's failures.
Composite::HalfFrame makeLayerFrame(const Composite::Image& thumbnail, Composite::Size canvas,
                                    WhiteEdgeFill fill, const std::string& name,
                                    const EditorEngine& engine,
                                    const Composite::Image& reference = {});

// Keeps frames made ahead of a render of request (photo index to makeLayerFrame's frame, made
// without a reference) in the cache, which is emptied first when it was made for other settings.
// Frames for a request with a reference or alignment are not kept: those renders make their own.
void primeCache(const PreviewRequest& request, PreviewCache& cache,
                std::map<int, Composite::HalfFrame> frames);

// Throws the engine's failures; the cache keeps what was made before a failure. progress
// receives "Aligning {name}…" while placements are measured.
PreviewResult renderPreview(const PreviewRequest& request, PreviewCache& cache,
                            const EditorEngine& engine, const AlignmentProgress& progress = {});
