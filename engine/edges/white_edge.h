// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// White-edge extension: a frame's white margins filled (engine/edges/frame_extension.h finds them).
// The principles of the engine hold (engine/README.md).

#include "engine/image/image.h"

namespace Composite {

// frame with the white areas that touch its border filled: from reference (same pixel size)
// when given, else by extending nearby pixels. Returns frame itself when there is nothing to
// fill. Throws the messages of FrameExtension::overlay, "The reference photo must match the
// frame dimensions." or "Cannot render the extended frame."
Image extendWhiteEdges(const Image& frame, const Image* reference);

}  // namespace Composite
