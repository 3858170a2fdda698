// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/full_resolution.h"

#include <algorithm>
#include <iterator>

#include "editor/qt_image.h"
#include "engine/image/draw.h"

namespace {

// The bitmap a stacking mode's bands are drawn into for the screen copy: on an sRGB screen the
// screen's own layout; on another screen the wider gamut of 16-bit Display P3, converted into
// the screen's profile afterwards.
CompositeTarget screenTarget(const Composite::ColorSpaceRef& display) {
    if (display == Composite::sRGB())
        return {[](Composite::Size canvas) {
                    return Composite::rgbContext(canvas, 8, Composite::sRGB());
                },
                true};
    return {[](Composite::Size canvas) {
                return Composite::rgbContext(canvas, 16, Composite::displayP3());
            },
            true};
}

}  // namespace

QImage renderFullResolution(const FullResolutionRequest& request, const EditorEngine& engine) {
    Composite::Bitmap screen =
        Composite::rgbContext(request.key.plan.canvas, 8, request.key.display);
    {
        const Composite::Image composite = renderSaveComposite(request.snapshot, engine, {}, {},
                                                               screenTarget(request.key.display));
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
    // A value that is not a step falls back to fit, whatever the direction.
    if (at == std::end(steps)) return fit;
    const auto index = at - std::begin(steps) + (direction > 0 ? 1 : direction < 0 ? -1 : 0);
    // The clamp keeps the ends in place: from 2, at index 2, zooming in gives index 3, which is
    // clamped back to 2. From 1, zooming out gives index 0, which is fit.
    return steps[std::clamp<std::ptrdiff_t>(index, 0, std::size(steps) - 1)];
}

}  // namespace Zoom
