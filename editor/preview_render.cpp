// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/preview_render.h"
#include "editor/qt_image.h"

#include "editor/editor_model.h"
#include "engine/image/draw.h"
#include "engine/stack/hdr_merge.h"

namespace {

void validateCache(const PreviewRequest& request, PreviewCache& cache) {
    const int canvasPhoto = request.plan.align ? request.plan.canvasPhoto : 0;
    if (cache.fill == request.plan.fill && cache.reference == request.plan.reference &&
        cache.canvas == request.plan.canvas && cache.align == request.plan.align &&
        cache.canvasPhoto == canvasPhoto)
        return;
    cache.layerFrames.clear();
    cache.alignedFrames.clear();
    cache.referenceFrame = {};
    cache.fill = request.plan.fill;
    cache.reference = request.plan.reference;
    cache.canvas = request.plan.canvas;
    cache.align = request.plan.align;
    cache.canvasPhoto = canvasPhoto;
}

// The placements for the request, measured only when the canvas photo, the model or the
// photos changed.
const JobAlignment* alignmentFor(const PreviewRequest& request, PreviewCache& cache,
                                 const EditorEngine& engine, const AlignmentProgress& progress,
                                 bool& measured) {
    if (!request.plan.align) return nullptr;
    if (!cache.alignment || cache.alignment->canvasPhoto != request.plan.canvasPhoto ||
        cache.alignment->model != *request.plan.align ||
        !cache.alignment->covers(request.plan.photos.size())) {
        cache.alignment.reset();
        cache.alignment =
            alignPhotos(request.thumbnails, request.plan.photos, request.plan.canvasPhoto,
                        request.plan.canvas, *request.plan.align, engine, progress);
        measured = true;
    }
    return &*cache.alignment;
}

// The reference photo fitted (never extended), through the cache; its layer is this frame.
const Composite::Image& referenceFrame(const PreviewRequest& request, PreviewCache& cache,
                                       const EditorEngine& engine) {
    if (!request.plan.reference || cache.referenceFrame) return cache.referenceFrame;
    const int index = *request.plan.reference;
    cache.referenceFrame = engine.fit(request.thumbnails.at(index), request.plan.canvas,
                                      request.plan.photos.at(index).name);
    cache.layerFrames[index] = Composite::halfFrame(cache.referenceFrame);
    return cache.referenceFrame;
}

const Composite::HalfFrame& layerFrame(int index, const PreviewRequest& request,
                                       PreviewCache& cache, const EditorEngine& engine,
                                       const Composite::Image& reference) {
    auto found = cache.layerFrames.find(index);
    if (found != cache.layerFrames.end()) return found->second;
    return cache.layerFrames[index] =
               makeLayerFrame(request.thumbnails.at(index), request.plan.canvas, request.plan.fill,
                              request.plan.photos.at(index).name, engine, reference);
}

// A layer of the aligned preview: the thumbnail moved by its placement in one resampling with
// the cover scaling (or, when filling, the filled frame moved); as without alignment for the
// canvas photo and for photos that could not be aligned.
Composite::Image alignedFrame(int index, const PreviewRequest& request, PreviewCache& cache,
                              const EditorEngine& engine, const Composite::Image& reference,
                              const JobAlignment& alignment) {
    auto found = cache.alignedFrames.find(index);
    if (found != cache.alignedFrames.end()) return found->second;
    if (request.plan.reference && index == *request.plan.reference) return reference;
    const std::string& name = request.plan.photos.at(index).name;
    const Composite::Image& thumbnail = request.thumbnails.at(index);
    const Alignment::Placement* placement = alignment.placementOf(index);
    Composite::Image frame;
    if (placement && request.plan.fill == WhiteEdgeFill::off) {
        frame = engine.fitAligned(thumbnail, request.plan.canvas, *placement, name);
    } else {
        frame = engine.fit(thumbnail, request.plan.canvas, name);
        if (request.plan.fill != WhiteEdgeFill::off)
            frame = engine.extendWhiteEdges(frame, reference ? &reference : nullptr);
        if (placement) frame = engine.fitAligned(frame, request.plan.canvas, *placement, name);
    }
    return cache.alignedFrames[index] = frame;
}

PreviewResult alignedPreview(const PreviewRequest& request, PreviewCache& cache,
                             const EditorEngine& engine, const Composite::Image& reference,
                             const JobAlignment& alignment) {
    PreviewResult result;
    const auto frameAt = [&](int position) {
        return alignedFrame(request.plan.blendOrder.at(position), request, cache, engine, reference,
                            alignment);
    };
    // Every mode combines each pixel over the layers that cover it.
    Composite::Image composite = engine.renderStackCovered(
        request.plan.canvas, request.plan.layerWeights, request.plan.stack, frameAt);
    // The screen shows a merge to HDR with its highlights rolled off, as unaligned.
    if (request.plan.stack.mode == StackMode::hdr)
        composite = Composite::HdrMerge::toneMappedForScreen(composite);
    const Composite::Rect whole{0, 0, request.plan.canvas.width, request.plan.canvas.height};
    Composite::Bitmap preview =
        Composite::rgbContext(request.plan.canvas, 8, Composite::displayP3());
    Composite::Bitmap display = Composite::rgbContext(request.plan.canvas, 8, request.display);
    Composite::draw(composite, preview, whole);
    Composite::draw(composite, display, whole);
    makeOpaque(preview);
    makeOpaque(display);
    result.preview = Composite::Image(std::move(preview));
    result.display = qImageOf(Composite::Image(std::move(display)));
    return result;
}

}  // namespace

Composite::HalfFrame makeLayerFrame(const Composite::Image& thumbnail, Composite::Size canvas,
                                    WhiteEdgeFill fill, const std::string& name,
                                    const EditorEngine& engine, const Composite::Image& reference) {
    // Without filling the frame is only fitted, straight to half precision. It is cached all
    // the same: the blend would otherwise resample every thumbnail on every render, which
    // costs far more than blending canvas-sized frames.
    if (fill == WhiteEdgeFill::off) return engine.fitHalf(thumbnail, canvas, name);
    Composite::Image frame = engine.fit(thumbnail, canvas, name);
    return Composite::halfFrame(engine.extendWhiteEdges(frame, reference ? &reference : nullptr));
}

void primeCache(const PreviewRequest& request, PreviewCache& cache,
                std::map<int, Composite::HalfFrame> frames) {
    if (request.plan.reference || request.plan.align) return;
    validateCache(request, cache);
    cache.layerFrames.merge(frames);
}

PreviewResult renderPreview(const PreviewRequest& request, PreviewCache& cache,
                            const EditorEngine& engine, const AlignmentProgress& progress) {
    validateCache(request, cache);
    bool measured = false;
    const JobAlignment* alignment = alignmentFor(request, cache, engine, progress, measured);
    const Composite::Image& reference = referenceFrame(request, cache, engine);
    if (alignment) {
        PreviewResult result = alignedPreview(request, cache, engine, reference, *alignment);
        result.alignment = *alignment;
        result.measured = measured;
        return result;
    }
    // Only visible layers are made, in blend order, as the blend would ask for them.
    std::vector<Composite::HalfFrame> frames(request.plan.layerWeights.size());
    for (std::size_t k = 0; k < frames.size(); ++k)
        if (request.plan.layerWeights[k] > 0)
            frames[k] =
                layerFrame(request.plan.blendOrder.at(k), request, cache, engine, reference);
    // The preview and the screen's copy are made together from the blend, on all cores:
    // converting the 8-bit preview with Qt took one thread longer than the whole re-blend.
    Composite::Bitmap preview =
        Composite::rgbContext(request.plan.canvas, 8, Composite::displayP3());
    Composite::Bitmap display = Composite::rgbContext(request.plan.canvas, 8, request.display);
    engine.renderInto(frames, request.plan.layerWeights, request.plan.stack, {&preview, &display});
    makeOpaque(preview);
    makeOpaque(display);
    PreviewResult result;
    result.preview = Composite::Image(std::move(preview));
    result.display = qImageOf(Composite::Image(std::move(display)));
    return result;
}
