// SPDX-License-Identifier: GPL-3.0-or-later
// Cover scaling and the scaling of sizes.
#include <algorithm>
#include <cmath>

#include "engine/image/draw_view.h"
#include "engine/image/fit.h"
#include "engine/image/fit_view.h"
#include "job/tessary_error.h"

namespace Composite {

// The larger ratio makes both sides reach the canvas; the longer one overhangs equally at both
// ends through a negative origin. A 400 x 200 view on a 100 x 100 canvas gives s = 0.5 and the
// rectangle {-50, 0, 200, 100}.
Rect coverRect(double w, double h, double W, double H) {
    const double s = std::max(W / w, H / h);
    if (s == 1.0) return {(W - w) * 0.5, (H - h) * 0.5, w, h};
    return {(W - w * s) * 0.5, (H - h * s) * 0.5, w * s, h * s};
}

Image fitView(const PixelView& view, Size canvas, const std::string& photoName) {
    // Fractions are dropped just as in fit's shortcut, so a shared frame and a drawn one have the
    // same size.
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    const double w = view.width, h = view.height;
    const auto failure = [&] { return TessaryError("Cannot render " + photoName + "."); };
    // Written as a negated test so that NaN sizes fail too; the upper bound keeps the casts to int
    // in range.
    if (!(W >= 1 && H >= 1 && w >= 1 && h >= 1) || W > 1e9 || H > 1e9) throw failure();
    auto bitmap = Bitmap::tryCreate(int(W), int(H), PixelFormat::rgbaFloat, linearSRGB());
    if (!bitmap) throw failure();
    drawView(view, *bitmap, coverRect(w, h, W, H), 1.0);
    return Image(std::move(*bitmap));
}

Image fit(const Image& image, Size canvas, const std::string& photoName) {
    if (!image) throw TessaryError("Cannot render " + photoName + ".");
    // A frame that is already what fitting makes is shared, not copied.
    if (image.format() == PixelFormat::rgbaFloat && image.space() == linearSRGB() &&
        image.width() == std::trunc(canvas.width) && image.height() == std::trunc(canvas.height))
        return image;
    return fitView(viewOf(image), canvas, photoName);
}

Size resized(Size size, double longEdge) {
    const double s = std::min(longEdge / std::max(size.width, size.height), 1.0);
    // The floor of 1 keeps thin images from vanishing: 4000 x 10 with longEdge 100 gives 100 x 1,
    // since 0.25 rounds to 0.
    return {std::max(std::round(size.width * s), 1.0), std::max(std::round(size.height * s), 1.0)};
}

}  // namespace Composite
