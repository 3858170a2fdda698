#pragma once
// FrameExtension: detection of the white, empty margins that touch a frame's border, and the
// image that fills them. Stateless; results belong to the caller; failures throw TessaryError.

#include <optional>

#include "engine/image.h"

namespace FrameExtension {

// For a frame of at least 3 x 3 pixels with white areas connected to its border: the mask
// (gray8 in deviceGray, 255 on marked pixels, 0 elsewhere) when maskOnly, else the colour
// overlay (rgba8 premultiplied in sRGB, opaque fill colours on marked pixels, transparent
// elsewhere). Nothing when there is no white edge to replace.
std::optional<Composite::Image> overlay(const Composite::Image& frame, bool maskOnly);

}  // namespace FrameExtension
