// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine and output operations the editor calls, as one table of functions. The model and
// the save job call only through it, so tests can count or fail individual steps; standard()
// holds the real operations.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/align/alignment.h"
#include "engine/blend/blend.h"
#include "engine/blend/preview_blend.h"
#include "engine/exposure/exposure.h"
#include "engine/image/source.h"
#include "job/job.h"
#include "job/stack_mode.h"
#include "output/export.h"

struct EditorEngine {
    std::function<Composite::Size(const InputPhoto&)> sourceSize;
    // What a photo's capture settings say of its exposure (nothing when empty).
    std::function<Composite::Exposure::Metered(const InputPhoto&)> metered;
    std::function<Composite::Image(const InputPhoto&, int longEdge)> thumbnail;
    std::function<Composite::Image(const InputPhoto&, Composite::Size canvas)> fullImage;
    std::function<Composite::Image(const Composite::Image&, Composite::Size canvas,
                                   const std::string& photoName)>
        fit;
    // fit straight to half precision, for preview frames that are not filled.
    std::function<Composite::HalfFrame(const Composite::Image&, Composite::Size canvas,
                                       const std::string& photoName)>
        fitHalf;
    std::function<Composite::Image(const Composite::Image& frame,
                                   const Composite::Image* reference)>
        extendWhiteEdges;
    std::function<Composite::Image(Composite::Size, const std::vector<double>& weights,
                                   const Composite::LayerSource& imageAt,
                                   const Composite::PhotoLayerSource& layerAt)>
        render;
    // Photos the save may fold into the blend straight from their decoders (none when empty).
    std::function<Composite::PhotoLayer(const InputPhoto&, Composite::Size canvas)> photoLayer;
    // Photos a stacking mode's save may read a band of rows at a time (none when empty).
    std::function<Composite::RowSource(const InputPhoto&, Composite::Size canvas)> photoRows;
    // Whether a photo's frames may go to the stacking modes' temporary files at half precision
    // (every frame as floats when empty).
    std::function<bool(const InputPhoto&)> halfPrecisionFrames;
    // The preview's blend of its cached frames in a mode, drawn into every output.
    std::function<void(const std::vector<Composite::HalfFrame>& frames,
                       const std::vector<double>& weights, const StackSettings& settings,
                       const std::vector<Composite::Bitmap*>& outputs)>
        renderInto;
    // Alignment: measuring a placement (against the canvas frame prepared once), applying it,
    // and the blend over covered pixels.
    std::function<Alignment::CanvasReference(const Composite::Image& canvasFrame)> canvasReference;
    std::function<std::optional<Alignment::Placement>(
        const Alignment::CanvasReference&, const Composite::Image& frame, AlignmentModel)>
        estimatePlacement;
    std::function<Composite::Image(const Composite::Image&, Composite::Size canvas,
                                   const Alignment::Placement&, const std::string& photoName)>
        fitAligned;
    // Refining a placement on full-resolution pixels (none when either is empty).
    std::function<Alignment::ReferencePatches(const Composite::Image& canvasFrame)>
        referencePatches;
    std::function<std::optional<Alignment::Placement>(
        const Alignment::ReferencePatches&, const Composite::Image& photo,
        const Alignment::Placement& estimate, AlignmentModel)>
        refinePlacement;
    std::function<void(const Composite::Image&, const Alignment::Placement&, float weight,
                       Composite::Bitmap& sums, const std::string& photoName)>
        addAligned;
    // The rows of a photo (read by photoRows at its own size) moved by its placement, band by
    // band, for the stacking modes.
    std::function<Composite::RowSource(Composite::RowSource photoRows, Composite::Size photoSize,
                                       Composite::Size canvas, const Alignment::Placement&,
                                       const std::string& photoName)>
        movedRows;
    std::function<Composite::Image(Composite::Size, const std::vector<double>& weights,
                                   const Composite::LayerSource& imageAt,
                                   const Composite::CoveredDrawerSource& drawerAt)>
        renderCovered;
    // The aligned preview's blend in a mode (renderCovered for the mean).
    std::function<Composite::Image(Composite::Size, const std::vector<double>& weights,
                                   const StackSettings& settings,
                                   const Composite::LayerSource& imageAt)>
        renderStackCovered;
    std::function<std::filesystem::path(
        const Composite::Image&, const std::filesystem::path& target, OutputFormat,
        const std::vector<std::string>& protectedPaths, bool chooseUniqueName,
        const Composite::SaveOptions& options)>
        save;
    // What save checks before it encodes, made before the composite is rendered (no call when
    // empty); returns the name the save would publish at as the folder stands.
    std::function<std::filesystem::path(const std::filesystem::path& target,
                                        const std::vector<std::string>& protectedPaths,
                                        bool chooseUniqueName)>
        checkTarget;
    // Replaces the file at path with exactly bytes, atomically.
    std::function<void(const std::filesystem::path& path, const std::string& bytes)> writeReceipt;

    static EditorEngine standard();
};
