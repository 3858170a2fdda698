// SPDX-License-Identifier: GPL-3.0-or-later
// Composite::extendWhiteEdges: the frame with its white margins replaced, either by a reference
// photo through the white-edge mask or by nearby pixels through the colour overlay, combined in
// linear light.
//
// Only the pixels that the mask or overlay covers change, so only those are converted to linear
// float: band by band they are gathered into one row, converted, combined with the frame and
// put back. Colour conversion works pixel by pixel, so this is the same as converting the whole
// layer first.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/edges/frame_extension.h"
#include "engine/edges/white_edge.h"
#include "engine/image/draw.h"
#include "engine/platform/parallel.h"
#include "job/tessary_error.h"

namespace Composite {
namespace {

constexpr const char* renderFailure = "Cannot render the extended frame.";

// Runs a step of the final render, reporting any failure to allocate as the render's failure.
template <typename Step>
auto rendering(Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const TessaryError&) {
        throw TessaryError(renderFailure);
    } catch (const std::bad_alloc&) {
        throw TessaryError(renderFailure);
    }
}

// The pixels of rows [begin, end) that the layer covers at all: alpha above 0 in the overlay,
// grey above 0 in the mask. Row order.
std::vector<std::int32_t> coveredPixels(const Image& layer, int begin, int end) {
    const std::size_t step = bytesPerPixel(layer.format());
    const std::size_t coverage = layer.format() == PixelFormat::rgba8 ? 3 : 0;
    std::vector<std::int32_t> covered;
    for (int y = begin; y < end; ++y) {
        const std::uint8_t* row = layer.row(y) + coverage;
        const std::int32_t first = y * layer.width();
        for (int x = 0; x < layer.width(); ++x) {
            if (row[step * std::size_t(x)] != 0) covered.push_back(first + x);
        }
    }
    return covered;
}

// The image's pixels at the given indices, in that order, as one row of linear float.
Image linearPixels(const Image& image, const std::vector<std::int32_t>& indices) {
    auto strip = Bitmap::tryCreate(int(indices.size()), 1, image.format(), image.space());
    if (!strip) throw TessaryError(renderFailure);
    const std::size_t bpp = bytesPerPixel(image.format());
    std::uint8_t* out = strip->data();
    for (const std::int32_t p : indices) {
        const int y = p / image.width();
        std::memcpy(out, image.row(y) + bpp * std::size_t(p - y * image.width()), bpp);
        out += bpp;
    }
    return converted(Image(std::move(*strip)), PixelFormat::rgbaFloat, linearSRGB());
}

float* pixelAt(Bitmap& bitmap, std::int32_t p) {
    const int y = p / bitmap.width();
    return reinterpret_cast<float*>(bitmap.row(y)) + 4 * std::size_t(p - y * bitmap.width());
}

// Source-over of premultiplied linear colours onto the frame at the covered pixels.
void compositeOver(Bitmap& frame, const std::vector<std::int32_t>& covered, const Image& colours) {
    const float* s = reinterpret_cast<const float*>(colours.data());
    for (const std::int32_t p : covered) {
        float* d = pixelAt(frame, p);
        const float keep = 1.0f - s[3];
        for (int c = 0; c < 4; ++c) d[c] = s[c] + d[c] * keep;
        s += 4;
    }
}

// Mask blend at the covered pixels: the reference where the mask is 255, the frame where it is
// 0, mixed in between. Written so that 255 gives the reference exactly.
void blendFromReference(Bitmap& frame, const std::vector<std::int32_t>& covered,
                        const Image& referenceColours, const Image& mask) {
    const float* r = reinterpret_cast<const float*>(referenceColours.data());
    for (const std::int32_t p : covered) {
        const int y = p / mask.width();
        const float m = float(mask.row(y)[p - y * mask.width()]) / 255.0f;
        float* d = pixelAt(frame, p);
        for (int c = 0; c < 4; ++c) d[c] = r[c] * m + d[c] * (1.0f - m);
        r += 4;
    }
}

// The frame (linear float) with the layer combined into it: through the mask from the
// reference when there is one, else the overlay source-over. Bands of rows run in parallel;
// each pixel is computed alone, so the result does not depend on the banding.
Image combine(const Image& frame, const Image& layer, const Image* reference) {
    auto out =
        Bitmap::tryCreate(frame.width(), frame.height(), PixelFormat::rgbaFloat, linearSRGB());
    if (!out) throw TessaryError(renderFailure);
    const std::size_t rowBytes = bytesPerPixel(PixelFormat::rgbaFloat) * frame.width();
    parallelFor(frame.height(), std::max(1, 65536 / frame.width()), [&](int begin, int end) {
        const ScopedWorkerLimit serial(1);  // the band is already one thread's share
        for (int y = begin; y < end; ++y) std::memcpy(out->row(y), frame.row(y), rowBytes);
        const std::vector<std::int32_t> covered = coveredPixels(layer, begin, end);
        if (covered.empty()) return;
        if (reference) {
            blendFromReference(*out, covered, linearPixels(*reference, covered), layer);
        } else {
            compositeOver(*out, covered, linearPixels(layer, covered));
        }
    });
    return Image(std::move(*out));
}

}  // namespace

Image extendWhiteEdges(const Image& frame, const Image* reference) {
    const bool withReference = reference != nullptr && bool(*reference);
    const std::optional<Image> layer = FrameExtension::overlay(frame, withReference);
    if (!layer) return frame;
    if (withReference &&
        (reference->width() != frame.width() || reference->height() != frame.height())) {
        throw TessaryError("The reference photo must match the frame dimensions.");
    }
    return rendering([&] {
        const Image linearFrame = converted(frame, PixelFormat::rgbaFloat, linearSRGB());
        return combine(linearFrame, *layer, withReference ? reference : nullptr);
    });
}

}  // namespace Composite
