// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two ends of every pixel loop of the engine. A RowLoader reads any supported pixel layout
// and turns a span of one row into linear-light, premultiplied float RGBA in the destination's
// working primaries; a RowStore converts such a span into a bitmap's format and space and
// composites it source-over. Resampling happens in between, in linear light.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/image/image.h"
#include "engine/platform/color_model.h"
#include "engine/platform/pixel_view.h"

namespace Composite {

PixelView viewOf(const Image& image);

// The RGB space in which pixels bound for a space are mixed: the space itself for RGB matrix
// spaces, linear sRGB primaries otherwise.
const ColorSpace::Impl& workingBasis(const ColorSpace& destination);

class RowLoader {
  public:
    RowLoader(const PixelView& source, const ColorSpace& destination);
    ~RowLoader();
    RowLoader(const RowLoader&) = delete;
    RowLoader& operator=(const RowLoader&) = delete;

    // Writes pixels [x0, x1) of source row y as 4 floats each (premultiplied, linear).
    void load(int y, int x0, int x1, float* out) const;
    // The source has no alpha: every pixel is opaque (resampling keeps alpha exactly 1).
    bool opaque() const { return m_view.alpha == PixelView::Alpha::none; }
    // Every pixel load writes has alpha exactly 1 (an opaque source whose colours convert).
    bool loadsOpaque() const;

  private:
    void loadColors(const std::uint8_t* row, int n, float* out) const;
    // The stored pixels of upright row y, columns [x0, x1), copied together into scratch.
    const std::uint8_t* gather(int y, int x0, int x1, std::vector<std::uint8_t>& scratch) const;
    void applyMatrix(float* px, int n) const;
    // Opaque integer RGB of a matrix space, the common photo: curves and matrix in one pass.
    template <class T>
    void loadOpaqueRGB(const T* p, int n, float* out) const;

    PixelView m_view;
    const ColorSpace::Impl& m_source;
    Matrix3 m_matrix{};  // source linear RGB -> working basis
    bool m_identity = false;
    std::array<const float*, 3> m_opaqueTables{};  // per code value, when loadOpaqueRGB applies
    std::unique_ptr<LcmsTransform> m_lcms;
};

class RowStore {
  public:
    // into is rgbx8, rgbx16, rgba8 or rgbaFloat; a grey bitmap throws "Cannot finish the
    // composite."
    RowStore(Bitmap& into, double alpha);

    // Composites n pixels (4 floats each, premultiplied linear in the working basis) onto row y
    // of the bitmap from column x0. Modifies px.
    void store(int y, int x0, int n, float* px) const;
    // Where store would leave opaque pixels exactly as they are (a linear float bitmap at full
    // strength), the place of pixel x0 of row y, for a loader to write them there itself;
    // otherwise nullptr.
    float* opaqueTarget(int y, int x0) const;

  private:
    void storeFloat(float* dst, int n, const float* px) const;
    template <class T>
    void storeOpaque(T* dst, int n, const float* px, float maxValue) const;
    template <class T, bool linear>
    void storeOpaqueRun(T* dst, int n, const float* px, float maxValue) const;
    template <class T>
    void storeBlended(T* dst, int n, const float* px, float maxValue) const;
    void storeRGBA8(std::uint8_t* dst, int n, const float* px) const;
    float encode(int channel, float linear) const;  // linear -> encoded, clamped to [0, 1]

    Bitmap& m_into;
    float m_alpha;
    const ColorSpace::Impl& m_space;
    std::array<const float*, 3> m_encode{};         // fine encoding tables per channel
    std::array<const std::uint16_t*, 3> m_codes{};  // their 8-bit codes, for 8-bit bitmaps
    bool m_linear = false;
};

}  // namespace Composite
