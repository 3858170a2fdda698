// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A canvas frame kept at half precision, as the preview keeps its frames (engine/blend/
// preview_blend.h makes them); the band driver reads them in place. The principles of the
// engine (engine/README.md) hold.

#include <cstddef>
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

}  // namespace Composite
