#include "editor/preview_render.h"

#include <QColorSpace>

#include "editor/editor_model.h"
#include "engine/composite.h"

namespace {

void validateCache(const PreviewRequest& request, PreviewCache& cache) {
    if (cache.fill == request.fill && cache.reference == request.reference) return;
    cache.extendedPreviews.clear();
    cache.fill = request.fill;
    cache.reference = request.reference;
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
    // Without filling, the blend scales each thumbnail to the canvas itself.
    if (request.fill == WhiteEdgeFill::off) return request.thumbnails.at(index);
    auto found = cache.extendedPreviews.find(index);
    if (found != cache.extendedPreviews.end()) return found->second;
    const Composite::Image fitted =
        engine.fit(request.thumbnails.at(index), request.canvas, request.photos.at(index).name);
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
        Composite::Bitmap bitmap = Composite::rgbContext(request.canvas, 8, Composite::displayP3());
        Composite::draw(composite, bitmap,
                        Composite::Rect{0, 0, request.canvas.width, request.canvas.height});
        makeOpaque(bitmap);
        result.preview = Composite::Image(std::move(bitmap));
    }
    result.display = qImageOf(result.preview).convertedToColorSpace(QColorSpace::SRgb);
    return result;
}
