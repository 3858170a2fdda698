// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/full_resolution.h"

#include <algorithm>
#include <iterator>

#include "editor/editor_model.h"
#include "editor/qt_image.h"
#include "engine/composite.h"

namespace {

// The save's composite, by the same engine calls: the reference decoded once, every visible
// photo decoded at the canvas and filled (or drawn straight into the blend when there is
// nothing to fill), blended in linear light. The float composite lives only inside this call.
Composite::Image renderComposite(const FullResolutionRequest& request, const EditorEngine& engine) {
    const FullResolutionKey& key = request.key;
    const Composite::Image reference =
        key.reference ? engine.fullImage(request.photos.at(*key.reference), key.canvas)
                      : Composite::Image();
    const auto imageAt = [&](int position) {
        const int index = key.blendOrder.at(position);
        if (key.reference && index == *key.reference && reference) return reference;
        Composite::Image frame = engine.fullImage(request.photos.at(index), key.canvas);
        if (key.fill == WhiteEdgeFill::off) return frame;
        return engine.extendWhiteEdges(frame, reference ? &reference : nullptr);
    };
    const auto drawerAt = [&](int position) -> Composite::LayerDrawer {
        const int index = key.blendOrder.at(position);
        if (!engine.photoDrawer || key.fill != WhiteEdgeFill::off ||
            (key.reference && index == *key.reference))
            return {};
        return engine.photoDrawer(request.photos.at(index), key.canvas);
    };
    return engine.render(key.canvas, key.layerWeights, imageAt, drawerAt);
}

}  // namespace

QImage renderFullResolution(const FullResolutionRequest& request, const EditorEngine& engine) {
    Composite::Bitmap screen = Composite::rgbContext(request.key.canvas, 8, Composite::sRGB());
    {
        const Composite::Image composite = renderComposite(request, engine);
        Composite::draw(composite, screen,
                        Composite::Rect{0, 0, double(screen.width()), double(screen.height())});
    }
    makeOpaque(screen);
    return qImageOf(Composite::Image(std::move(screen)));
}

namespace Zoom {

bool isStep(double zoom) {
    return std::find(std::begin(steps), std::end(steps), zoom) != std::end(steps);
}

double stepped(double zoom, int direction) {
    const auto at = std::find(std::begin(steps), std::end(steps), zoom);
    if (at == std::end(steps)) return fit;
    const auto index = at - std::begin(steps) + (direction > 0 ? 1 : direction < 0 ? -1 : 0);
    return steps[std::clamp<std::ptrdiff_t>(index, 0, std::size(steps) - 1)];
}

}  // namespace Zoom
