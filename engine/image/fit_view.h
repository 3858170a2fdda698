// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cover scaling of any pixel view onto a canvas (Composite::fit for images, and for decoded
// pixels that are never wrapped into an image first).

#include <string>

#include "engine/image/image.h"
#include "engine/image/pixel_rows.h"

namespace Composite {

// Where cover scaling places a picture of w x h on a canvas of W x H (whole pixels): scaled by
// max(W / w, H / h), centred, the overflow cut equally; unscaled when that is exactly 1.
Rect coverRect(double w, double h, double W, double H);

// As Composite::fit. Throws "Cannot render {photoName}."
Image fitView(const PixelView& view, Size canvas, const std::string& photoName);

}  // namespace Composite
