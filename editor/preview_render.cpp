// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/preview_render.h"
#include "editor/qt_image.h"

#include "editor/editor_model.h"
#include "engine/composite.h"

namespace {

void validateCache(const PreviewRequest& request, PreviewCache& cache) {
    if (cache.fill == request.fill && cache.reference == request.reference &&
        cache.canvas == request.canvas)
        return;
    cache.layerFrames.clear();
    cache.referenceFrame = {};
    cache.fill = request.fill;
    cache.reference = request.reference;
    cache.canvas = request.canvas;
}

// The reference photo fitted (never extended), through the cache; its layer is this frame.
const Composite::Image& referenceFrame(const PreviewRequest& request, PreviewCache& cache,
                                       const EditorEngine& engine) {
    if (!request.reference || cache.referenceFrame) return cache.referenceFrame;
    const int index = *request.reference;
    cache.referenceFrame =
        engine.fit(request.thumbnails.at(index), request.canvas, request.photos.at(index).name);
    cache.layerFrames[index] = Composite::halfFrame(cache.referenceFrame);
    return cache.referenceFrame;
}

const Composite::HalfFrame& layerFrame(int index, const PreviewRequest& request,
                                       PreviewCache& cache, const EditorEngine& engine,
                                       const Composite::Image& reference) {
    auto found = cache.layerFrames.find(index);
    if (found != cache.layerFrames.end()) return found->second;
    // Without filling the frame is only fitted. It is cached all the same: the blend would
    // otherwise resample every thumbnail on every render, which costs far more than blending
    // canvas-sized frames.
    Composite::Image frame =
        engine.fit(request.thumbnails.at(index), request.canvas, request.photos.at(index).name);
    if (request.fill != WhiteEdgeFill::off)
        frame = engine.extendWhiteEdges(frame, reference ? &reference : nullptr);
    return cache.layerFrames[index] = Composite::halfFrame(frame);
}

}  // namespace

PreviewResult renderPreview(const PreviewRequest& request, PreviewCache& cache,
                            const EditorEngine& engine) {
    validateCache(request, cache);
    const Composite::Image& reference = referenceFrame(request, cache, engine);
    // Only visible layers are made, in blend order, as the blend would ask for them.
    std::vector<Composite::HalfFrame> frames(request.layerWeights.size());
    for (std::size_t k = 0; k < frames.size(); ++k)
        if (request.layerWeights[k] > 0)
            frames[k] = layerFrame(request.blendOrder.at(k), request, cache, engine, reference);
    // The preview and the screen's copy are made together from the blend, on all cores:
    // converting the 8-bit preview with Qt took one thread longer than the whole re-blend.
    Composite::Bitmap preview = Composite::rgbContext(request.canvas, 8, Composite::displayP3());
    Composite::Bitmap display = Composite::rgbContext(request.canvas, 8, Composite::sRGB());
    // The mean keeps the blend's own arithmetic; the other modes combine every frame at once.
    if (request.stack.mode == StackMode::mean)
        engine.renderInto(frames, request.layerWeights, {&preview, &display});
    else
        engine.renderStackInto(frames, request.layerWeights, request.stack, {&preview, &display});
    makeOpaque(preview);
    makeOpaque(display);
    PreviewResult result;
    result.preview = Composite::Image(std::move(preview));
    result.display = qImageOf(Composite::Image(std::move(display)));
    return result;
}
