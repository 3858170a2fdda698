// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Blending the same canvas frames again and again, as the preview does on every edit: the
// frames are kept at half precision (half the memory traffic of rgbaFloat), and one pass over
// the canvas blends every layer and converts the result into each output bitmap, with no
// float composite in memory. The principles of the engine (engine/README.md) hold.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/image.h"

namespace Composite {

// An immutable, shared canvas frame in linearSRGB with IEEE half-precision premultiplied R, G,
// B, A samples (8 bytes a pixel, rows unpadded).
class HalfFrame {
  public:
    HalfFrame() = default;  // no frame

    explicit operator bool() const { return m_pixels != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::uint16_t* row(int y) const {
        return m_pixels->data() + std::size_t(y) * std::size_t(m_width) * 4;
    }

  private:
    friend HalfFrame halfFrame(const Image& frame);
    friend HalfFrame fittedHalfFrame(const Image& image, Size canvas, const std::string& name);
    int m_width = 0;
    int m_height = 0;
    std::shared_ptr<const std::vector<std::uint16_t>> m_pixels;
};

// frame (rgbaFloat in linearSRGB, as fit and extendWhiteEdges return it) rounded to half
// precision; values beyond the half range become infinite. Throws "Cannot finish the
// composite." for another format or space, or when the memory cannot be had.
HalfFrame halfFrame(const Image& frame);

// halfFrame(fit(image, canvas, photoName)), made without the float frame in between. Throws
// what fit and halfFrame throw.
HalfFrame fittedHalfFrame(const Image& image, Size canvas, const std::string& photoName);

// What render would make of these frames with these weights (one frame per weight, all of the
// size of the outputs; the same blend in the same order, from the frames' half-precision
// values), drawn into every bitmap of outputs as draw would draw that composite into it at its
// full size. Frames of weight 0 may be empty. Throws "Set at least one opacity above 0%." and
// "Cannot finish the composite." (a missing visible frame, sizes that differ).
void renderInto(const std::vector<HalfFrame>& frames, const std::vector<double>& weights,
                const std::vector<Bitmap*>& outputs);

}  // namespace Composite
