// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/editor_engine.h"

#include "engine/blend/blend.h"
#include "engine/edges/white_edge.h"
#include "engine/image/fit.h"
#include "engine/image/source.h"
#include "engine/stack/stack.h"
#include "engine/stack/stack_bands.h"
#include "output/export.h"
#include "output/file_io.h"

// Fills the table with the real operations. Most slots take a function directly; a few go through
// a lambda that spells out the call. A slot starts as an empty std::function, which throws
// std::bad_function_call when called, so a slot added to the struct needs its assignment here
// unless its callers test for an empty one.
EditorEngine EditorEngine::standard() {
    EditorEngine engine;
    engine.sourceSize = Composite::sourceSize;
    engine.metered = Composite::Exposure::metered;
    engine.thumbnail = Composite::thumbnail;
    engine.fullImage = Composite::fullImage;
    engine.fit = Composite::fit;
    engine.fitHalf = Composite::fittedHalfFrame;
    engine.extendWhiteEdges = Composite::extendWhiteEdges;
    // A call written out in a lambda can use default arguments and overloads; a bare function name
    // converted to std::function cannot.
    engine.render = [](Composite::Size size, const std::vector<double>& weights,
                       const Composite::LayerSource& imageAt,
                       const Composite::PhotoLayerSource& layerAt) {
        return Composite::render(size, weights, imageAt, layerAt);
    };
    engine.renderInto = Composite::renderStackInto;
    // This slot and the next two may be empty by contract, so setting them is what offers the save
    // its decoder, band and half-precision paths.
    engine.photoLayer = Composite::photoLayer;
    engine.photoRows = Composite::photoRows;
    engine.halfPrecisionFrames = Composite::halfPrecisionFrames;
    engine.canvasReference = Alignment::canvasReference;
    engine.estimatePlacement = [](const Alignment::CanvasReference& canvas,
                                  const Composite::Image& frame, AlignmentModel model) {
        return Alignment::estimate(canvas, frame, model);
    };
    // The patches made here are the input of refinePlacement, so the two slots are set as a pair.
    engine.referencePatches = Alignment::referencePatches;
    engine.refinePlacement = Alignment::refine;
    engine.fitAligned = Alignment::fitAligned;
    engine.addAligned = Alignment::addAligned;
    engine.movedRows = Alignment::movedRows;
    engine.renderCovered = [](Composite::Size size, const std::vector<double>& weights,
                              const Composite::LayerSource& imageAt,
                              const Composite::CoveredDrawerSource& drawerAt) {
        return Composite::renderCovered(size, weights, imageAt, drawerAt);
    };
    engine.renderStackCovered = Composite::renderStackCovered;
    engine.save = Composite::saveWith;
    engine.checkTarget = Composite::checkTarget;
    engine.writeReceipt = [](const std::filesystem::path& path, const std::string& bytes) {
        FileIO::writeFileAtomically(path, bytes);
    };
    return engine;
}
