// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fitting: an image cover-scaled onto a canvas, and the sizes of reduced canvases. The principles
// of the engine hold (engine/README.md).

#include <string>

#include "engine/image/image.h"

namespace Composite {

// Cover scaling: scaled by max(W / w, H / h) with Lanczos (not at all when that is exactly 1),
// centred, the overflow cropped equally from both ends; exactly the canvas size, linearSRGB
// rgbaFloat. Throws "Cannot render {photoName}."
Image fit(const Image& image, Size canvas, const std::string& photoName);

// size scaled so that its longer side is at most longEdge (never enlarged), each side rounded
// half away from zero and at least 1.
Size resized(Size size, double longEdge);

}  // namespace Composite
