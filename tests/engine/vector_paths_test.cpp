// SPDX-License-Identifier: GPL-3.0-or-later
// Every vector path against its plain twin: each case runs once as the processor allows and
// once with the vector paths off, and the two must give the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/align/alignment.h"
#include "engine/blend/preview_blend.h"
#include "engine/image/draw.h"
#include "engine/image/half_float.h"
#include "engine/image/pixel_rows.h"
#include "engine/platform/vector_paths.h"
#include "engine/stack/stack.h"
#include "engine_test_support.h"

namespace {

using namespace EngineTest;

// What a path made, as raw bytes (compared exactly) or floats (compared within a tolerance).
struct Output {
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
};

// Copies only the pixel bytes of each row, so padding at the end of a row, which no path has to
// fill alike, never enters the comparison.
void append(Output& out, const Bitmap& bitmap) {
    const std::size_t rowBytes = std::size_t(bitmap.width()) * bytesPerPixel(bitmap.format());
    for (int y = 0; y < bitmap.height(); ++y)
        out.bytes.insert(out.bytes.end(), bitmap.row(y), bitmap.row(y) + rowBytes);
}

// Reads each row as four floats per pixel, so the image must be rgbaFloat. The values go to floats
// rather than bytes and so fall under the case's tolerance.
void appendFloats(Output& out, const Image& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const float*>(image.row(y));
        out.floats.insert(out.floats.end(), row, row + 4 * std::size_t(image.width()));
    }
}

// A busy scene with a few values beyond [0, 1]: every lane and rounding gets work.
Image scene(int w, int h, int k, float alpha = 1) {
    return floatImage(w, h, [=](int x, int y) {
        const float r = 0.5f + 0.5f * std::sin(0.37f * float(x + 3 * k) + 0.11f * float(y));
        // The remainder is at most 96, so green reaches 96 / 80 = 1.2 and gives the values above
        // 1; red stays within [0, 1] and blue within [0, 0.6].
        const float g = float((x * 13 + y * 7 + k * 50) % 97) / 80;
        const float b = 0.3f + 0.3f * std::cos(0.23f * float(y - 2 * k) * float(x % 5));
        // The colour is multiplied by alpha, so an alpha of 0 makes the whole pixel zero.
        return RGBA{r * alpha, g * alpha, b * alpha, alpha};
    });
}

// 8-bit (or 16-bit) opaque RGB in space, for the row loader's fused curve-and-matrix path.
Output loadedRows(PixelFormat format, const ColorSpaceRef& space) {
    // An odd width leaves pixels over after the last full vector, so the handling of the row's end
    // is compared too.
    const int w = 37, h = 5;
    auto bitmap = Bitmap::tryCreate(w, h, format, space);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 4; ++i) {
            // Unsigned arithmetic wraps, which scatters the samples over their whole range while
            // both runs still get the same input. The fourth sample of each pixel is filled in the
            // same way rather than held at a constant.
            const unsigned v = unsigned(i * 2654435761u + unsigned(y) * 40503u) >> 7;
            if (format == PixelFormat::rgbx16)
                reinterpret_cast<std::uint16_t*>(bitmap->row(y))[i] = std::uint16_t(v);
            else
                bitmap->row(y)[i] = std::uint8_t(v);
        }
    const Image image(std::move(*bitmap));
    const RowLoader loader(viewOf(image), *linearSRGB());
    Output out;
    out.floats.resize(4 * std::size_t(w) * h);
    // Each row lands at its own offset in one buffer sized beforehand: row 2 starts at float 4 *
    // 37 * 2 = 296.
    for (int y = 0; y < h; ++y) loader.load(y, 0, w, out.floats.data() + 4 * std::size_t(w) * y);
    return out;
}

Output halfConversions() {
    Output out;
    // 4 * 16384 = 65536 values, one for each 16-bit pattern, laid out as 16384 pixels of four.
    std::vector<std::uint16_t> every(4 * 16384);
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = std::uint16_t(i);
    std::vector<float> wide(every.size());
    // Every half (NaNs aside, which compare unequal) widened, in odd-length spans as well.
    HalfFloat::widen(every.data(), 16383, wide.data());
    // The count is in pixels, so the first call covers 16383 of the 16384 and this one converts
    // the last on its own, a span too short for a wide loop.
    HalfFloat::widen(every.data() + 4 * 16383, 1, wide.data() + 4 * 16383);
    // Floats are compared by their bits, and two NaNs may differ in those. With 0 in place of NaN,
    // a path that gives a nonzero number where the other gives NaN is still caught.
    for (float v : wide) out.floats.push_back(std::isnan(v) ? 0.0f : v);
    // Floats between and around the halves narrowed: halfway cases, subnormals, overflow.
    std::vector<float> values;
    // From 2^-25, half of the smallest subnormal half, to just past 65536. Neighbouring normal
    // halves lie 0x2000 apart in float bits; a step one short of that shifts the 13 dropped bits
    // by one each time, so the roughly 42000 steps pass through every remainder, the halfway
    // 0x1000 included.
    for (std::uint32_t bits = 0x33000000u; bits < 0x47800100u; bits += 0x1fffu) {
        float v;
        std::memcpy(&v, &bits, 4);
        // One pixel per pattern: the value, its negative, the next float towards zero and one
        // slightly larger, so both sides of a rounding boundary are tried.
        values.insert(values.end(), {v, -v, std::nextafter(v, 0.0f), v * 1.0001f});
    }
    // The loop makes 41990 pixels; without the last there are 41989, so one is left over after any
    // even grouping.
    values.resize(values.size() / 4 * 4 - 4);  // an odd pixel count
    std::vector<std::uint16_t> narrowed(values.size());
    HalfFloat::narrow(values.data(), int(values.size() / 4), narrowed.data());
    // Stored as two bytes, low one first, so the halves are compared exactly whatever the
    // tolerance.
    for (std::uint16_t h : narrowed)
        out.bytes.push_back(std::uint8_t(h)), out.bytes.push_back(h >> 8);
    return out;
}

// Renders five frames into three targets of different depth and colour space in one call. The mode
// counts only when stacked is true; the third frame is translucent.
Output previewBlend(bool stacked, StackMode mode) {
    const int w = 41, h = 9;
    std::vector<HalfFrame> frames;
    for (int k = 0; k < 5; ++k) frames.push_back(halfFrame(scene(w, h, k, k == 2 ? 0.6f : 1)));
    // One weight per frame, in order; the 0 and the fraction are there as edge cases.
    const std::vector<double> weights{100, 80, 70, 0, 37.5};
    Bitmap p3 = rgbContext({w, h}, 8, displayP3()), srgb16 = rgbContext({w, h}, 16, sRGB());
    auto linear = Bitmap::tryCreate(w, h, PixelFormat::rgbaFloat, linearSRGB());
    if (stacked)
        renderStackInto(frames, weights, {mode, 1.5}, {&p3, &srgb16, &*linear});
    else
        renderInto(frames, weights, {&p3, &srgb16, &*linear});
    Output out;
    // The float target is appended as bytes too, so it must match to the bit.
    for (const Bitmap* bitmap : {&p3, &srgb16, &*linear}) append(out, *bitmap);
    return out;
}

// Beyond 32 layers the lanes sort through the general network (wider vectors where the
// processor has them).
Output stackedRow(StackMode mode, bool partlyCovered, int layers = 7, bool equal = false) {
    const int w = 23;
    std::vector<Image> images;
    // Built at full size before the loop, so the data() pointers kept in rows stay valid while the
    // rows are added.
    std::vector<std::vector<std::uint8_t>> coverage(layers, std::vector<std::uint8_t>(w, 255));
    std::vector<StackRow> rows;
    for (int k = 0; k < layers; ++k) {
        images.push_back(scene(w, 1, 3 * k));
        // Layer k misses pixel 3k: with 7 layers, pixels 0, 3, ... 18 each lack one layer while
        // those between have all of them.
        if (partlyCovered) coverage[std::size_t(k)][std::size_t(k * 3 % w)] = 0;
        // Integer division: with 7 layers the last value falls from 100 to 100 - 420 / 7 = 40.
        // With equal set, each layer gets 50.
        rows.push_back({reinterpret_cast<const float*>(images.back().row(0)),
                        coverage[std::size_t(k)].data(),
                        equal ? 50.0f : float(100 - 70 * k / layers)});
    }
    Output out;
    out.floats.resize(4 * w);
    StackScratch scratch;
    combineRow({mode, 2}, rows, w, out.floats.data(), scratch);
    return out;
}

// Layers folded one after the other, some pixels uncovered and some values equal or beyond
// [0, 1], scaled by a gain.
Output folded(StackMode mode, bool covered) {
    const int w = 23, layers = 6;
    // The mode must be one for which stackFold returns a fold, as lighten and darken are here.
    const std::optional<Fold> fold = stackFold({mode, 2}, covered);
    Output out;
    out.floats.assign(4 * w, 0.0f);
    for (int k = 0; k < layers; ++k) {
        // When covered is set, every odd layer has alpha 0 throughout and so is all zeros.
        const Image layer = scene(w, 1, 3 * k, covered && k % 2 ? 0.0f : 1.0f);
        // The gain cycles through 1, 1.25 and 1.5, which lifts more values above 1.
        fold->add(out.floats.data(), reinterpret_cast<const float*>(layer.row(0)), w, 1,
                  1.0f + 0.25f * float(k % 3));
    }
    // Runs once, after the last layer has been added.
    fold->finish(out.floats.data(), w);
    return out;
}

Output warped(AlignmentModel model) {
    const Image photo = scene(96, 64, 1);
    const Composite::Size canvas{80, 56};
    // A turn of 0.04 radians with a scale of 1.02; together with the fractional shifts below,
    // samples fall between pixels.
    const double a = std::cos(0.04) * 1.02, b = std::sin(0.04) * 1.02;
    std::array<double, 9> m{a, -b, 3.3, b, a, -2.1, 0, 0, 1};
    // The model only shapes the matrix and is not passed on. These two terms make the divisor vary
    // over the canvas: 1 + 0.016 - 0.0056 = 1.0104 at (80, 56).
    if (model == AlignmentModel::homography) m[6] = 2e-4, m[7] = -1e-4;
    Output out;
    appendFloats(out, Alignment::fitAligned(photo, canvas, {m, canvas}, "p"));
    return out;
}

struct Case {
    std::string name;
    // Called twice per case, so it must build its input afresh and give the same input each time.
    std::function<Output()> run;
    // The largest difference allowed between the floats of the two ways, in units of the
    // larger magnitude (0: the same to the bit).
    float tolerance = 0;
};

TEST(VectorPaths, PlainTwinsGiveTheSameValues) {
    const Case cases[] = {
        {"half-float conversions", halfConversions},
        {"row loader, 8-bit Display P3",
         [] { return loadedRows(PixelFormat::rgbx8, displayP3()); }},
        {"row loader, 16-bit Display P3",
         [] { return loadedRows(PixelFormat::rgbx16, displayP3()); }},
        {"row loader, 8-bit sRGB", [] { return loadedRows(PixelFormat::rgbx8, sRGB()); }},
        {"preview blend", [] { return previewBlend(false, StackMode::mean); }},
        {"preview median", [] { return previewBlend(true, StackMode::median); }},
        {"preview clipped", [] { return previewBlend(true, StackMode::clipped); }},
        {"preview lighten", [] { return previewBlend(true, StackMode::lighten); }},
        {"lanes median", [] { return stackedRow(StackMode::median, false); }},
        {"lanes clipped", [] { return stackedRow(StackMode::clipped, false); }},
        {"lanes lighten", [] { return stackedRow(StackMode::lighten, false); }},
        {"lanes darken", [] { return stackedRow(StackMode::darken, false); }},
        {"lanes beside uncovered pixels", [] { return stackedRow(StackMode::median, true); }},
        {"lanes median of 40", [] { return stackedRow(StackMode::median, false, 40); }},
        {"lanes clipped of 40", [] { return stackedRow(StackMode::clipped, false, 40); }},
        {"lanes median of 40 equal", [] { return stackedRow(StackMode::median, false, 40, true); }},
        {"fold lighten", [] { return folded(StackMode::lighten, false); }},
        {"fold darken over covered pixels", [] { return folded(StackMode::darken, true); }},
        {"warp similarity", [] { return warped(AlignmentModel::similarity); }},
        {"warp homography", [] { return warped(AlignmentModel::homography); }},
    };
    // With the vector paths off from the start, both runs would take the plain path and the
    // comparison would prove nothing.
    if (!VectorPaths::enabled()) GTEST_SKIP() << "TESSARY_SIMD=off: there is one way only";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Output fast = c.run();
        Output plain;
        {
            // Holds the vector paths off until the end of this block; the checks inside and after
            // it confirm that the switch took effect and was undone before the next case.
            const VectorPaths::ScopedPlainPaths off;
            EXPECT_FALSE(VectorPaths::enabled());
            plain = c.run();
        }
        EXPECT_TRUE(VectorPaths::enabled());
        // Two empty outputs would be equal, so a case that produced nothing must fail here.
        ASSERT_FALSE(fast.bytes.empty() && fast.floats.empty());
        EXPECT_TRUE(fast.bytes == plain.bytes);
        // Must stop the test on a mismatch, since the loop below indexes both vectors by the size
        // of the first.
        ASSERT_EQ(fast.floats.size(), plain.floats.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < fast.floats.size(); ++i) {
            const float a = fast.floats[i], b = plain.floats[i];
            // The floor keeps the division defined when both values are 0.
            const float scale = std::max({std::fabs(a), std::fabs(b), 1e-30f});
            // At tolerance 0 the bits decide, so 0 and -0 count as different.
            if (c.tolerance == 0 ? std::memcmp(&a, &b, 4) != 0
                                 : std::fabs(a - b) / scale > c.tolerance)
                ++differing;
        }
        EXPECT_EQ(differing, 0u) << "of " << fast.floats.size();
    }
}

}  // namespace
