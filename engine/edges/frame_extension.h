// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FrameExtension: detection of the white, empty margins that touch a frame's border, and the
// image that fills them. Stateless; results belong to the caller; failures throw TessaryError.
//
// All tests work on an 8-bit sRGB copy of the frame (the analysis copy): a pixel is white when
// each of R, G, B is at least 235 and they differ by at most 18; near-grey likewise with 9. The
// white areas that reach the outermost rows or columns are flooded over 4-neighbours (left,
// right, up, down), then grown by at most three steps into near-grey pixels: those pixels are
// the marked ones. Pixel indices are 32-bit; frames of more than 2^31 - 1 pixels are left alone.

#include <bit>
#include <cstdint>
#include <optional>

#include "engine/image/image.h"

namespace FrameExtension {

// For a frame of at least 3 x 3 pixels with white areas connected to its border: the mask
// (gray8 in deviceGray, 255 on marked pixels, 0 elsewhere) when maskOnly, else the colour
// overlay (rgba8 premultiplied in sRGB, opaque fill colours on marked pixels, transparent
// elsewhere). Nothing when there is no white edge to replace. Throws "Cannot allocate the
// output image." (analysis copy), "Cannot allocate the white-edge mask.", "Cannot finish the
// white-edge mask.", "Cannot allocate the white-edge extension." or "Cannot finish the
// white-edge extension."
std::optional<Composite::Image> overlay(const Composite::Image& frame, bool maskOnly);

// Parts of overlay, open to the tests and benchmarks that check its shortcuts.
namespace detail {

// p / width for 0 <= p < 2^31 by one multiplication and shift: factor = ceil(2^shift / width)
// with shift = 31 + ceil(log2 width) keeps the rounding error below one step.
class RowOf {
  public:
    explicit RowOf(std::uint32_t width)
        : m_shift(31 + std::bit_width(width - 1)),
          m_factor(((std::uint64_t(1) << m_shift) + width - 1) / width) {}
    std::int32_t operator()(std::int32_t p) const {
        return std::int32_t((std::uint64_t(p) * m_factor) >> m_shift);
    }

  private:
    int m_shift;
    std::uint64_t m_factor;
};

// The whole frame drawn, colour-managed, into an 8-bit sRGB bitmap (rgbx8) of its size.
Composite::Bitmap analysisCopy(const Composite::Image& frame);

// The detection and fill of overlay on a given analysis copy (rgbx8, at least 3 x 3, at most
// 2^31 - 1 pixels), without the border shortcut.
std::optional<Composite::Image> overlayFromAnalysis(const Composite::Bitmap& analysis,
                                                    bool maskOnly);

}  // namespace detail

}  // namespace FrameExtension
