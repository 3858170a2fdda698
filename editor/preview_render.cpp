// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/preview_render.h"

#include "editor/editor_model.h"
#include "engine/composite.h"

namespace {

void validateCache(const PreviewRequest& request, PreviewCache& cache) {
    if (cache.fill == request.fill && cache.reference == request.reference &&
        cache.canvas == request.canvas)
        return;
    cache.extendedPreviews.clear();
    cache.fill = request.fill;
    cache.reference = request.reference;
    cache.canvas = request.canvas;
}

// The reference photo fitted (never extended), through the cache.
Composite::Image referenceFrame(const PreviewRequest& request, PreviewCache& cache,
                                const EditorEngine& engine) {
    if (!request.reference) return {};
    const int index = *request.reference;
    auto found = cache.extendedPreviews.find(index);
    if (found != cache.extendedPreviews.end()) return found->second;
    Composite::Image fitted =
        engine.fit(request.thumbnails.at(index), request.canvas, request.photos.at(index).name);
    cache.extendedPreviews[index] = fitted;
    return fitted;
}

Composite::Image layerFrame(int index, const PreviewRequest& request, PreviewCache& cache,
                            const EditorEngine& engine, const Composite::Image& reference) {
    auto found = cache.extendedPreviews.find(index);
    if (found != cache.extendedPreviews.end()) return found->second;
    // Without filling the frame is only fitted. It is cached all the same: the blend would
    // otherwise resample every thumbnail on every render, which costs far more than blending
    // canvas-sized frames.
    Composite::Image fitted =
        engine.fit(request.thumbnails.at(index), request.canvas, request.photos.at(index).name);
    if (request.fill == WhiteEdgeFill::off) {
        cache.extendedPreviews[index] = fitted;
        return fitted;
    }
    Composite::Image extended = engine.extendWhiteEdges(fitted, reference ? &reference : nullptr);
    cache.extendedPreviews[index] = extended;
    return extended;
}

}  // namespace

PreviewResult renderPreview(const PreviewRequest& request, PreviewCache& cache,
                            const EditorEngine& engine) {
    validateCache(request, cache);
    const Composite::Image reference = referenceFrame(request, cache, engine);
    PreviewResult result;
    {
        const Composite::Image composite =
            engine.render(request.canvas, request.layerWeights, [&](int position) {
                return layerFrame(request.blendOrder.at(position), request, cache, engine,
                                  reference);
            });
        const Composite::Rect whole{0, 0, request.canvas.width, request.canvas.height};
        Composite::Bitmap bitmap = Composite::rgbContext(request.canvas, 8, Composite::displayP3());
        Composite::draw(composite, bitmap, whole);
        makeOpaque(bitmap);
        result.preview = Composite::Image(std::move(bitmap));
        // The screen's copy is drawn from the composite itself, on all cores, like the preview:
        // converting the 8-bit preview with Qt took one thread longer than the whole re-blend.
        Composite::Bitmap display = Composite::rgbContext(request.canvas, 8, Composite::sRGB());
        Composite::draw(composite, display, whole);
        makeOpaque(display);
        result.display = qImageOf(Composite::Image(std::move(display)));
    }
    return result;
}
