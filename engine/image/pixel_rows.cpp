// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/image/pixel_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/image/image.h"
#include "engine/platform/vector_paths.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

// Moves runs of pixels between stored formats and premultiplied linear RGBA, four floats a pixel.
// viewOf describes an image's memory; a RowLoader built on such a view chooses its decoding path
// once, and each load then undoes the orientation, decodes and converts to the destination's
// working basis. A RowStore encodes such floats and blends them onto its bitmap at a fixed
// strength. Loader and store must be built for the same destination space, because the floats do
// not say which space they are in. Decoding and encoding tables belong to the colour space and are
// shared.
constexpr int fineSteps = CurveTables::fineSteps;

// v limited to [0, 1], NaN taken as 0: std::clamp passes NaN through, and NaN (like any value
// out of range) must never reach a table index or an integer conversion.
inline float unitRange(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// The table needs fineSteps + 1 entries, since interval i reads entry i + 1. For v = 1 the index
// is held at fineSteps - 1 and f becomes 1, which gives the last entry instead of reading past it.
inline float fineLookup(const float* table, float v) {
    v = unitRange(v) * fineSteps;
    const int i = std::min(int(v), fineSteps - 1);
    const float f = v - float(i);
    return table[i] + f * (table[i + 1] - table[i]);
}

// v encoded through table as an 8-bit code: fineLookup's value times 255, rounded.
inline std::uint8_t interpolatedCode(const float* table, float v) {
    return std::uint8_t(fineLookup(table, v) * 255.0f + 0.5f);
}

// interpolatedCode through the curve's 8-bit codes, which hold for whole intervals of the fine
// table: only values in an interval with a code boundary inside are interpolated.
inline std::uint8_t encodedCode(const std::uint16_t* codes, const float* table, float v) {
    const float scaled = unitRange(v) * fineSteps;
    const int i = std::min(int(scaled), fineSteps - 1);
    if (codes[i] < 256) return std::uint8_t(codes[i]);
    const float f = scaled - float(i);
    return std::uint8_t((table[i] + f * (table[i + 1] - table[i])) * 255.0f + 0.5f);
}

// Within one interval the interpolation is monotonic in the value (each rounded step is), so a
// code shared by both ends of the interval is the code of every value between them. The ends
// are the interval's first value and the largest value below the next one (1 itself for the
// last interval, which also takes every value clamped to 1).
const std::uint16_t* encode8Codes(CurveTables& tables) {
    // The table belongs to the curve, which several stores may share, so call_once lets one thread
    // fill it while others wait. Later calls only return the pointer.
    std::call_once(tables.encode8Once, [&] {
        const float* table = tables.encodeFine.data();
        tables.encode8.resize(fineSteps);
        for (int i = 0; i < fineSteps; ++i) {
            const float first = float(i) / fineSteps;
            const float last =
                i + 1 == fineSteps ? 1.0f : std::nextafter(float(i + 1) / fineSteps, 0.0f);
            const std::uint8_t code = interpolatedCode(table, first);
            // 256 cannot be a byte, so it marks an interval whose two ends round to different
            // codes; encodedCode sees it and interpolates.
            tables.encode8[std::size_t(i)] = code == interpolatedCode(table, last) ? code : 256;
        }
    });
    return tables.encode8.data();
}

std::size_t sampleBytes(PixelView::Sample sample) {
    return sample == PixelView::Sample::u8 ? 1 : sample == PixelView::Sample::u16 ? 2 : 4;
}

// The space whose pixels a view may be read as: a bitmap in a space its data cannot be (a grey
// profile on RGB data, for instance) is read as sRGB.
const ColorSpace::Impl& usableSpace(const PixelView& view) {
    // An lcms profile is kept only if its channel count equals the view's colour bands. A
    // four-channel profile on three colour bands, for example, falls through to sRGB.
    const auto& impl = view.space->impl();
    const bool gray = impl.model == ColorSpace::Impl::Model::gray;
    if (impl.model == ColorSpace::Impl::Model::lcms) {
        if (impl.channels == view.colorBands) return impl;
    } else if (gray || view.colorBands == 3 || view.colorBands == 1) {
        return impl;
    }
    return view.colorBands == 1 ? deviceGray()->impl() : sRGB()->impl();
}

}  // namespace

// The view points into the image's pixels without copying them, so the image must stay alive while
// the view is read. An image without a space is taken as sRGB. The defaults of PixelView already
// describe rgbx8, and the other cases set just what differs from it.
PixelView viewOf(const Image& image) {
    PixelView view;
    view.data = image.data();
    view.stride = image.bytesPerRow();
    view.width = image.width();
    view.height = image.height();
    view.space = image.space() ? image.space() : sRGB();
    switch (image.format()) {
        case PixelFormat::rgbx8:
            break;
        case PixelFormat::rgbx16:
            view.sample = PixelView::Sample::u16;
            break;
        case PixelFormat::rgba8:
            view.alpha = PixelView::Alpha::premultiplied;
            break;
        case PixelFormat::gray8:
            view.bands = 1;
            view.colorBands = 1;
            break;
        case PixelFormat::rgbaFloat:
            view.sample = PixelView::Sample::f32;
            view.alpha = PixelView::Alpha::premultiplied;
            break;
    }
    return view;
}

// The linear RGB basis in which pixels for this destination are worked on: its own primaries for
// an RGB space, linear sRGB for grey and lcms spaces. The latter fits RowStore, which writes an
// lcms destination as sRGB, and sRGB has the same primaries as linear sRGB.
const ColorSpace::Impl& workingBasis(const ColorSpace& destination) {
    const auto& impl = destination.impl();
    return impl.model == ColorSpace::Impl::Model::rgb ? impl : linearSRGB()->impl();
}

RowLoader::RowLoader(const PixelView& source, const ColorSpace& destination)
    : m_view(source), m_source(usableSpace(source)) {
    const bool viaLcms = m_source.model == ColorSpace::Impl::Model::lcms;
    if (viaLcms) {
        const auto input = source.sample == PixelView::Sample::u8    ? LcmsTransform::Input::u8
                           : source.sample == PixelView::Sample::u16 ? LcmsTransform::Input::u16
                                                                     : LcmsTransform::Input::f32;
        // The bands after the colour ones are passed as the count of extra channels. load reads
        // alpha from the row itself, as the transform yields three floats a pixel.
        m_lcms = std::make_unique<LcmsTransform>(m_source, input, source.bands - source.colorBands);
        // A failed transform is dropped, so that a null m_lcms is the one sign load and
        // loadsOpaque have to test.
        if (!*m_lcms) m_lcms.reset();
    }
    const auto& from =
        m_source.model == ColorSpace::Impl::Model::rgb ? m_source : linearSRGB()->impl();
    // Source RGB to XYZ, then XYZ to the working basis. Sources that are not RGB enter as linear
    // sRGB.
    m_matrix = multiply(workingBasis(destination).fromXYZ, from.toXYZ);
    // Multiplying a matrix by its inverse leaves tiny rounding errors, hence the tolerance of
    // 1e-9. Indices 0, 4 and 8 are the diagonal. With the flag set, the matrix step is skipped.
    m_identity = true;
    for (int i = 0; i < 9; ++i)
        m_identity = m_identity && std::fabs(m_matrix[i] - (i % 4 == 0 ? 1.0 : 0.0)) < 1e-9;
    const bool integer =
        source.sample == PixelView::Sample::u8 || source.sample == PixelView::Sample::u16;
    // Opaque three-colour integer pixels need one table read per channel and no alpha. Setting
    // these pointers is also what selects loadOpaqueRGB in load, which tests m_opaqueTables[0].
    if (m_source.model == ColorSpace::Impl::Model::rgb && source.colorBands == 3 &&
        source.alpha == PixelView::Alpha::none && integer) {
        for (int c = 0; c < 3; ++c)
            m_opaqueTables[c] = source.sample == PixelView::Sample::u16
                                    ? m_source.decode16(c).data()
                                    : m_source.curves[c]->decode8.data();
    }
}

RowLoader::~RowLoader() = default;

bool RowLoader::loadsOpaque() const {
    // A profile without a transform loads transparent black.
    return opaque() && (m_source.model != ColorSpace::Impl::Model::lcms || m_lcms);
}

// The same arithmetic as loadInteger followed by applyMatrix, without the second pass.
template <class T>
void RowLoader::loadOpaqueRGB(const T* p, int n, float* out) const {
    const float* t0 = m_opaqueTables[0];
    const float* t1 = m_opaqueTables[1];
    const float* t2 = m_opaqueTables[2];
    const int bands = m_view.bands;
    // Equal bases need the table reads alone. The pointer advances by the view's band count, so a
    // fourth, ignored component is stepped over.
    if (m_identity) {
        for (int i = 0; i < n; ++i, p += bands, out += 4) {
            out[0] = t0[p[0]];
            out[1] = t1[p[1]];
            out[2] = t2[p[2]];
            out[3] = 1.0f;
        }
        return;
    }
    float m[9];
    for (int i = 0; i < 9; ++i) m[i] = float(m_matrix[i]);
#if defined(__SSE2__)
    if (VectorPaths::enabled()) {
        // The matrix by columns, a pixel's three channels side by side: each channel is the
        // same products summed in the same order as below, (m0 r + m1 g) + m2 b.
        const __m128 c0 = _mm_setr_ps(m[0], m[3], m[6], 0), c1 = _mm_setr_ps(m[1], m[4], m[7], 0),
                     c2 = _mm_setr_ps(m[2], m[5], m[8], 0);
        // The mask clears the fourth lane so that the OR below can place the bits of 1.0 there as
        // alpha.
        const __m128 colours = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        const __m128 opaque = _mm_setr_ps(0, 0, 0, 1);
        for (int i = 0; i < n; ++i, p += bands, out += 4) {
            const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, _mm_set1_ps(t0[p[0]])),
                                                   _mm_mul_ps(c1, _mm_set1_ps(t1[p[1]]))),
                                        _mm_mul_ps(c2, _mm_set1_ps(t2[p[2]])));
            _mm_storeu_ps(out, _mm_or_ps(_mm_and_ps(v, colours), opaque));
        }
        return;
    }
#endif
    for (int i = 0; i < n; ++i, p += bands, out += 4) {
        const float r = t0[p[0]], g = t1[p[1]], b = t2[p[2]];
        out[0] = m[0] * r + m[1] * g + m[2] * b;
        out[1] = m[3] * r + m[4] * g + m[5] * b;
        out[2] = m[6] * r + m[7] * g + m[8] * b;
        out[3] = 1.0f;
    }
}

namespace {

template <class T>
inline float alphaOf(const T* p, int colorBands, float scale) {
    return float(p[colorBands]) * scale;
}

// Integer samples: exact tables for opaque and straight-alpha pixels; premultiplied ones are
// divided first and read through the fine table.
template <class T>
void loadInteger(const PixelView& v, const ColorSpace::Impl& space, const T* p, int n, float* out) {
    const bool is16 = sizeof(T) == 2;
    const float maxValue = is16 ? 65535.0f : 255.0f;
    const int gray = v.colorBands == 1;
    const float* tables[3];
    const float* fine[3];
    for (int c = 0; c < 3; ++c) {
        // One exact decoded value for each possible sample, 256 or 65536 per channel. The fine
        // table serves values between codes, which appear once a premultiplied sample is divided
        // by its alpha.
        tables[c] = is16 ? space.decode16(c).data() : space.curves[c]->decode8.data();
        fine[c] = space.curves[c]->decodeFine.data();
    }
    for (int i = 0; i < n; ++i, p += v.bands, out += 4) {
        float a = 1.0f;
        if (v.alpha != PixelView::Alpha::none) a = alphaOf(p, v.colorBands, 1.0f / maxValue);
        // A premultiplied sample must be divided by alpha before the curve is undone. With 8 bits,
        // sample 64 and alpha 128, inv is 1/128, the curve is read at 0.5 and the result is
        // multiplied by 128/255. At alpha 0, inv is 0 and the colour comes out as 0. Full alpha
        // needs no division and takes the exact tables.
        if (v.alpha == PixelView::Alpha::premultiplied && p[v.colorBands] != T(maxValue)) {
            const float inv = a > 0 ? 1.0f / (a * maxValue) : 0.0f;
            for (int c = 0; c < 3; ++c)
                out[c] = fineLookup(fine[c], float(p[gray ? 0 : c]) * inv) * a;
        } else {
            for (int c = 0; c < 3; ++c) out[c] = tables[c][p[gray ? 0 : c]] * a;
        }
        out[3] = a;
    }
}

// Linear values pass through unchanged, even outside [0, 1], whereas the table branch limits them
// to that range in fineLookup.
float decodeFloat(const ColorSpace::Impl& space, int channel, float v) {
    switch (space.transfer) {
        case Transfer::linear:
            return v;
        case Transfer::sRGB:
            return float(srgbDecode(v));
        case Transfer::table:
            return fineLookup(space.curves[channel]->decodeFine.data(), v);
    }
    return v;
}

void loadFloat(const PixelView& v, const ColorSpace::Impl& space, const float* p, int n,
               float* out) {
    // The engine's own frames: already premultiplied linear RGBA.
    if (v.bands == 4 && v.colorBands == 3 && v.alpha == PixelView::Alpha::premultiplied &&
        space.isLinear()) {
        std::memcpy(out, p, 16 * std::size_t(n));
        return;
    }
    const int gray = v.colorBands == 1;
    for (int i = 0; i < n; ++i, p += v.bands, out += 4) {
        const float a = v.alpha == PixelView::Alpha::none ? 1.0f : p[v.colorBands];
        float c3[3] = {p[0], p[gray ? 0 : 1], p[gray ? 0 : 2]};
        if (space.isLinear()) {
            // Only straight alpha still has to be multiplied in; premultiplied samples have it
            // already and opaque ones have none.
            const float k = v.alpha == PixelView::Alpha::straight ? a : 1.0f;
            for (int c = 0; c < 3; ++c) out[c] = c3[c] * k;
        } else {
            const bool pre = v.alpha == PixelView::Alpha::premultiplied;
            // The curve applies to the colour without alpha: a premultiplied 0.2 at alpha 0.5 is
            // decoded as 0.4 and then multiplied by 0.5 again. Alpha 0 uses 0 as the inverse,
            // which avoids a division by zero.
            const float inv = pre ? (a != 0 ? 1 / a : 0) : 1.0f;
            const float k = v.alpha == PixelView::Alpha::none ? 1.0f : a;
            for (int c = 0; c < 3; ++c) out[c] = decodeFloat(space, c, c3[c] * inv) * k;
        }
        out[3] = a;
    }
}

}  // namespace

void RowLoader::loadColors(const std::uint8_t* row, int n, float* out) const {
    switch (m_view.sample) {
        case PixelView::Sample::u8:
            loadInteger(m_view, m_source, row, n, out);
            break;
        case PixelView::Sample::u16:
            loadInteger(m_view, m_source, reinterpret_cast<const std::uint16_t*>(row), n, out);
            break;
        case PixelView::Sample::f32:
            loadFloat(m_view, m_source, reinterpret_cast<const float*>(row), n, out);
            break;
    }
}

// Works in place on premultiplied pixels. That is valid because the values are linear: scaling by
// alpha before or after the matrix gives the same colour. Alpha is left alone, and r, g and b are
// copied first because each output needs all three.
void RowLoader::applyMatrix(float* px, int n) const {
    float m[9];
    for (int i = 0; i < 9; ++i) m[i] = float(m_matrix[i]);
    for (int i = 0; i < n; ++i, px += 4) {
        const float r = px[0], g = px[1], b = px[2];
        px[0] = m[0] * r + m[1] * g + m[2] * b;
        px[1] = m[3] * r + m[4] * g + m[5] * b;
        px[2] = m[6] * r + m[7] * g + m[8] * b;
    }
}

// Copies pixels x0 to x1 - 1 of upright row y out of a picture stored turned or mirrored, so the
// decoders see an ordinary row. The result lies in scratch and lasts until scratch is next
// changed.
const std::uint8_t* RowLoader::gather(int y, int x0, int x1,
                                      std::vector<std::uint8_t>& scratch) const {
    const std::size_t pixelBytes = std::size_t(m_view.bands) * sampleBytes(m_view.sample);
    // Orientations 5 to 8 exchange the axes, so the view's width, which is the upright one, is the
    // stored height.
    const bool swap = m_view.orientation >= 5;
    const long sw = swap ? m_view.height : m_view.width;  // stored size
    const long sh = swap ? m_view.width : m_view.height;
    long sx = 0, sy = 0, dx = 0, dy = 0;  // stored pixel of (x0, y) and the step along x
    switch (m_view.orientation) {
        case 2:
            sx = sw - 1 - x0, sy = y, dx = -1;
            break;
        case 3:
            sx = sw - 1 - x0, sy = sh - 1 - y, dx = -1;
            break;
        case 4:
            sx = x0, sy = sh - 1 - y, dx = 1;
            break;
        case 5:
            sx = y, sy = x0, dy = 1;
            break;
        case 6:
            // For a picture stored 4 wide and 3 high, the upright size is 3 by 4. Upright pixel
            // (0, 0) is then stored at column 0, row 2, and each step in x goes up one stored row.
            sx = y, sy = sh - 1 - x0, dy = -1;
            break;
        case 7:
            sx = sw - 1 - y, sy = sh - 1 - x0, dy = -1;
            break;
        case 8:
            sx = sw - 1 - y, sy = x0, dy = 1;
            break;
        default:
            sx = x0, sy = y, dx = 1;
            break;
    }
    // Signed, because mirrored orientations walk backwards through memory: by one pixel for
    // orientation 2, by a whole stride for orientation 6.
    const long step = dx * long(pixelBytes) + dy * long(m_view.stride);
    const std::uint8_t* p = m_view.data + sy * long(m_view.stride) + sx * long(pixelBytes);
    scratch.resize(pixelBytes * std::size_t(x1 - x0));
    std::uint8_t* out = scratch.data();
    for (int x = x0; x < x1; ++x, p += step, out += pixelBytes) std::memcpy(out, p, pixelBytes);
    return scratch.data();
}

// Writes pixels x0 to x1 - 1 of row y as premultiplied linear RGBA in the working basis; out needs
// room for 4 * (x1 - x0) floats. An empty range writes nothing.
void RowLoader::load(int y, int x0, int x1, float* out) const {
    const int n = x1 - x0;
    if (n <= 0) return;
    const std::size_t pixelBytes = std::size_t(m_view.bands) * sampleBytes(m_view.sample);
    // One buffer per thread lets several threads load through the same RowLoader, and its capacity
    // is reused from row to row.
    thread_local std::vector<std::uint8_t> scratch;
    const std::uint8_t* row =
        m_view.orientation > 1 && m_view.orientation <= 8
            ? gather(y, x0, x1, scratch)
            : m_view.data + m_view.stride * std::size_t(y) + pixelBytes * std::size_t(x0);
    if (m_source.model == ColorSpace::Impl::Model::lcms) {
        if (!m_lcms) {
            std::fill(out, out + 4 * std::size_t(n), 0.0f);
            return;
        }
        // Writes three floats per pixel into the first 3n floats, then spreads them out.
        m_lcms->run(row, out, n);
        // Going backwards keeps unread input intact: pixel i writes from float 4i on, while the
        // pixels before it end at 3i - 1. Pixel 2 reads floats 6 to 8 and writes 8 to 11, so its
        // colours are copied to locals before the first write.
        for (int i = n - 1; i >= 0; --i) {
            float a = 1.0f;
            if (m_view.alpha != PixelView::Alpha::none) {
                const std::uint8_t* p = row + pixelBytes * std::size_t(i);
                a = m_view.sample == PixelView::Sample::u8 ? p[m_view.colorBands] / 255.0f
                    : m_view.sample == PixelView::Sample::u16
                        ? reinterpret_cast<const std::uint16_t*>(p)[m_view.colorBands] / 65535.0f
                        : reinterpret_cast<const float*>(p)[m_view.colorBands];
            }
            const float r = out[3 * i], g = out[3 * i + 1], b = out[3 * i + 2];
            out[4 * i] = r * a;
            out[4 * i + 1] = g * a;
            out[4 * i + 2] = b * a;
            out[4 * i + 3] = a;
        }
    } else if (m_opaqueTables[0]) {
        if (m_view.sample == PixelView::Sample::u16)
            loadOpaqueRGB(reinterpret_cast<const std::uint16_t*>(row), n, out);
        else
            loadOpaqueRGB(row, n, out);
        // loadOpaqueRGB has already applied the matrix, so falling through to applyMatrix would
        // convert the colours twice.
        return;
    } else {
        loadColors(row, n, out);
    }
    if (!m_identity) applyMatrix(out, n);
}

// alpha is the strength applied to every pixel stored. The store keeps a reference to the bitmap,
// which must outlive it and stay where it is.
RowStore::RowStore(Bitmap& into, double alpha)
    : m_into(into),
      m_alpha(float(alpha)),
      m_space(into.space() && into.space()->impl().model != ColorSpace::Impl::Model::lcms
                  ? into.space()->impl()
                  : sRGB()->impl()) {
    // Grey bitmaps are the white-edge masks, which their code writes itself.
    if (into.format() == PixelFormat::gray8) throw TessaryError("Cannot finish the composite.");
    for (int c = 0; c < 3; ++c) m_encode[c] = m_space.curves[c]->encodeFine.data();
    m_linear = m_space.isLinear();
    // Only a curved space in the 8-bit opaque format gets the code tables. Elsewhere m_codes stays
    // unset, and storeOpaqueRun goes by that.
    if (!m_linear && into.format() == PixelFormat::rgbx8)
        for (int c = 0; c < 3; ++c) m_codes[c] = encode8Codes(*m_space.curves[c]);
}

// Both ways limit the result to [0, 1], with NaN as 0, which the integer conversions in the
// callers rely on.
float RowStore::encode(int channel, float linear) const {
    if (m_linear) return unitRange(linear);
    return fineLookup(m_encode[channel], linear);
}

// Unlike the integer stores, this one does not clamp linear values, so colours above 1 survive in
// float frames.
void RowStore::storeFloat(float* dst, int n, const float* px) const {
    const bool linear = m_space.isLinear();
    for (int i = 0; i < n; ++i, dst += 4, px += 4) {
        float s[4] = {px[0], px[1], px[2], px[3]};
        if (!linear) {
            // The curve has to act on the colour without alpha, so alpha is divided out here and
            // multiplied back in after encoding.
            const float inv = s[3] != 0 ? 1 / s[3] : 0;
            for (int c = 0; c < 3; ++c) {
                const float v = s[c] * inv;
                const float e = m_space.transfer == Transfer::sRGB
                                    ? float(srgbEncode(v))
                                    : fineLookup(m_space.curves[c]->encodeFine.data(), v);
                s[c] = e * s[3];
            }
        }
        // Coverage of 1 or more replaces the destination, and zero, negative or NaN coverage
        // leaves it untouched. In between it blends: an opaque 0.8 at strength 0.5 over 0.2 gives
        // 0.4 + 0.1 = 0.5.
        const float sa = s[3] * m_alpha;
        if (sa >= 1.0f) {
            for (int c = 0; c < 4; ++c) dst[c] = s[c] * m_alpha;
        } else if (sa > 0.0f) {
            const float keep = 1.0f - sa;
            for (int c = 0; c < 4; ++c) dst[c] = s[c] * m_alpha + keep * dst[c];
        }
    }
}

template <class T>
void RowStore::storeOpaque(T* dst, int n, const float* px, float maxValue) const {
    if (m_alpha == 1.0f) {
        // Opaque pixels at full strength replace the destination: no division, no blend.
        if (m_linear)
            storeOpaqueRun<T, true>(dst, n, px, maxValue);
        else
            storeOpaqueRun<T, false>(dst, n, px, maxValue);
        return;
    }
    storeBlended(dst, n, px, maxValue);
}

template <class T, bool linear>
void RowStore::storeOpaqueRun(T* dst, int n, const float* px, float maxValue) const {
    const float* e0 = m_encode[0];
    const float* e1 = m_encode[1];
    const float* e2 = m_encode[2];
    int i = 0;
    if constexpr (std::is_same_v<T, std::uint8_t> && !linear) {
        if (m_codes[0]) {
            const std::uint16_t* c0 = m_codes[0];
            const std::uint16_t* c1 = m_codes[1];
            const std::uint16_t* c2 = m_codes[2];
            // Alternates between runs of alpha exactly 1 and runs of anything else. A NaN alpha
            // counts as unequal to 1 and falls in the second kind, so one of the two loops
            // advances each time round and the outer loop ends.
            while (i < n) {
                for (; i < n && px[3] == 1.0f; ++i, dst += 4, px += 4) {
                    dst[0] = encodedCode(c0, e0, px[0]);
                    dst[1] = encodedCode(c1, e1, px[1]);
                    dst[2] = encodedCode(c2, e2, px[2]);
                }
                for (; i < n && px[3] != 1.0f; ++i, dst += 4, px += 4)
                    storeBlended(dst, 1, px, maxValue);
            }
            return;
        }
    }
    while (i < n) {
        for (; i < n && px[3] == 1.0f; ++i, dst += 4, px += 4) {
            const float r = linear ? unitRange(px[0]) : fineLookup(e0, px[0]);
            const float g = linear ? unitRange(px[1]) : fineLookup(e1, px[1]);
            const float b = linear ? unitRange(px[2]) : fineLookup(e2, px[2]);
            // Adding 0.5 makes the truncating conversion round to nearest. The value is at most 1,
            // so the largest 8-bit result is 255.5, cut to 255.
            dst[0] = T(r * maxValue + 0.5f);
            dst[1] = T(g * maxValue + 0.5f);
            dst[2] = T(b * maxValue + 0.5f);
        }
        for (; i < n && px[3] != 1.0f; ++i, dst += 4, px += 4) storeBlended(dst, 1, px, maxValue);
    }
}

template <class T>
void RowStore::storeBlended(T* dst, int n, const float* px, float maxValue) const {
    for (int i = 0; i < n; ++i, dst += 4, px += 4) {
        const float sa = px[3] * m_alpha;
        // Written as a negation so that NaN is skipped as well. It also guards the division by
        // px[3] below.
        if (!(sa > 0.0f)) continue;
        const float inv = 1.0f / px[3];
        const float keep = sa >= 1.0f ? 0.0f : 1.0f - sa;
        for (int c = 0; c < 3; ++c) {
            // The blend is done on encoded values, the form in which the destination holds them.
            // With coverage 0.5, an encoded 0.6 over a stored 51 (0.2) gives 0.3 + 0.1 = 0.4,
            // stored as 102. The fourth component is never written.
            float v = encode(c, px[c] * inv) * std::min(sa, 1.0f);
            if (keep > 0) v += keep * float(dst[c]) / maxValue;
            dst[c] = T(unitRange(v) * maxValue + 0.5f);
        }
    }
}

// Differs from storeBlended in that the destination has its own alpha. Its colours are already
// premultiplied, so they are only scaled by keep, and the new alpha is sa plus what remains of the
// old one. Coverage 0.5 over an empty pixel stores alpha 128; over an opaque one it stays 255.
void RowStore::storeRGBA8(std::uint8_t* dst, int n, const float* px) const {
    for (int i = 0; i < n; ++i, dst += 4, px += 4) {
        const float sa = std::min(px[3] * m_alpha, 1.0f);
        if (!(sa > 0.0f)) continue;
        const float inv = 1.0f / px[3];
        const float keep = 1.0f - sa;
        for (int c = 0; c < 3; ++c) {
            const float v = encode(c, px[c] * inv) * sa + keep * dst[c] / 255.0f;
            dst[c] = std::uint8_t(unitRange(v) * 255.0f + 0.5f);
        }
        const float a = sa + keep * dst[3] / 255.0f;
        dst[3] = std::uint8_t(unitRange(a) * 255.0f + 0.5f);
    }
}

// Gives the address where a caller may write finished pixels straight into the bitmap, or nullptr
// when they must go through store. The pixels written there need alpha 1, because nothing is
// blended on this path.
float* RowStore::opaqueTarget(int y, int x0) const {
    // storeFloat's arithmetic for alpha 1 at full strength: each value times 1, unchanged.
    if (m_into.format() != PixelFormat::rgbaFloat || !m_linear || m_alpha != 1.0f) return nullptr;
    return reinterpret_cast<float*>(m_into.row(y)) + 4 * std::size_t(x0);
}

// px holds n premultiplied linear pixels in the working basis of the bitmap's space. The caller
// keeps y and the range from x0 to x0 + n inside the bitmap. Blending reads the old content, so a
// bitmap made for overwriting must be filled before pixels that are not fully opaque are stored.
void RowStore::store(int y, int x0, int n, float* px) const {
    std::uint8_t* row = m_into.row(y) + bytesPerPixel(m_into.format()) * std::size_t(x0);
    switch (m_into.format()) {
        case PixelFormat::rgbaFloat:
            storeFloat(reinterpret_cast<float*>(row), n, px);
            break;
        case PixelFormat::rgbx8:
            storeOpaque(row, n, px, 255.0f);
            break;
        case PixelFormat::rgbx16:
            storeOpaque(reinterpret_cast<std::uint16_t*>(row), n, px, 65535.0f);
            break;
        case PixelFormat::rgba8:
            storeRGBA8(row, n, px);
            break;
        case PixelFormat::gray8:  // refused by the constructor
            break;
    }
}

}  // namespace Composite
