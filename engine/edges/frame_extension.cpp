// SPDX-License-Identifier: GPL-3.0-or-later
// FrameExtension::overlay: finding the white margins that touch a frame's border, and the mask
// or colour overlay that covers them. Everything below the guards works on 8-bit sRGB values.

#include "engine/edges/frame_extension.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/image/draw.h"
#include "job/tessary_error.h"

namespace FrameExtension {
namespace {

using Composite::Bitmap;
using Composite::Image;
using Composite::PixelFormat;

constexpr int whiteMinimum = 235;
constexpr int greyMinimum = 9;
constexpr int greyishSpread = 18;  // largest spread that still counts as neutral
constexpr int rimRings = 3;
constexpr int furtherSources = 4;  // pixels looked at beyond the first unmarked neighbour
constexpr std::int64_t maximumPixels = 2147483647;

constexpr const char* maskAllocationFailure = "Cannot allocate the white-edge mask.";
constexpr const char* overlayAllocationFailure = "Cannot allocate the white-edge extension.";

// Values of the state map.
constexpr std::uint8_t unmarked = 0;
constexpr std::uint8_t marked = 1;
constexpr std::uint8_t filled = 2;  // marked and already given its fill colour

[[gnu::always_inline]] inline int spread(const std::uint8_t* px) {
    return std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]});
}

[[gnu::always_inline]] inline int brightness(const std::uint8_t* px) {
    return std::max({px[0], px[1], px[2]});
}

[[gnu::always_inline]] inline bool neutral(const std::uint8_t* px, int minimum) {
    return std::min({px[0], px[1], px[2]}) >= minimum && spread(px) <= greyishSpread;
}

// The working state of one detection. Pixel p = y * width + x fits in 32 bits because the
// guards refuse larger frames.
struct Detection {
    const std::uint8_t* pixels;  // the analysis copy, rgbx8
    std::size_t stride;          // bytes per row of the analysis copy
    std::int32_t width;
    std::int32_t height;
    std::int32_t count;               // width * height
    detail::RowOf rowOf;              // p / width
    std::vector<std::uint8_t> state;  // unmarked, marked or filled, one byte per pixel
    std::vector<std::int32_t> edges;  // marked pixels in marking order; also the work queue
    // White pixels with a non-white neighbour, in marking order: the only white pixels from
    // which the rim can grow or that can border the image.
    std::vector<std::int32_t> frontier;
    std::size_t rimBegin = 0;  // position in edges of the first pixel marked by the rim rings

    explicit Detection(const Bitmap& analysis)
        : pixels(analysis.data()),
          stride(analysis.bytesPerRow()),
          width(analysis.width()),
          height(analysis.height()),
          count(analysis.width() * analysis.height()),
          rowOf(std::uint32_t(analysis.width())),
          state(std::size_t(count), unmarked) {}

    const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
        return pixels + std::size_t(y) * stride + 4 * std::size_t(x);
    }

    // Marks q if it is unmarked and passes the test; returns whether it was unmarked and
    // failed. Inlined: it runs four times for every marked pixel.
    template <int minimum>
    [[gnu::always_inline]] bool mark(std::int32_t q, const std::uint8_t* px) {
        if (state[std::size_t(q)] != unmarked) return false;
        if (!neutral(px, minimum)) return true;
        state[std::size_t(q)] = marked;
        edges.push_back(q);
        return false;
    }

    // Tests the neighbours of p that exist, in the order left, right, up, down; returns whether
    // one of them was unmarked and failed the test.
    template <int minimum>
    bool markNeighbours(std::int32_t p) {
        const std::int32_t y = rowOf(p);
        const std::int32_t x = p - y * width;
        const std::uint8_t* px = at(x, y);
        bool failed = false;
        if (x > 0) failed |= mark<minimum>(p - 1, px - 4);
        if (x + 1 < width) failed |= mark<minimum>(p + 1, px + 4);
        if (y > 0) failed |= mark<minimum>(p - width, px - stride);
        if (y + 1 < height) failed |= mark<minimum>(p + width, px + stride);
        return failed;
    }

    // Corners are tested once, with the rows.
    void seedFromBorder() {
        const std::int32_t bottom = (height - 1) * width;
        for (std::int32_t x = 0; x < width; ++x) {
            mark<whiteMinimum>(x, at(x, 0));
            mark<whiteMinimum>(bottom + x, at(x, height - 1));
        }
        for (std::int32_t y = 1; y < height - 1; ++y) {
            mark<whiteMinimum>(y * width, at(0, y));
            mark<whiteMinimum>(y * width + width - 1, at(width - 1, y));
        }
    }

    // Breadth first: the list grows while it is walked.
    void floodWhite() {
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const std::int32_t p = edges[i];
            if (markNeighbours<whiteMinimum>(p)) frontier.push_back(p);
        }
    }

    // At most rimRings 4-neighbour steps from the white area into near-grey pixels. The first
    // ring grows from every white pixel in marking order; only those on the frontier have an
    // unmarked neighbour to test.
    void growRim() {
        rimBegin = edges.size();
        for (const std::int32_t p : frontier) markNeighbours<greyMinimum>(p);
        std::size_t start = rimBegin;
        std::size_t end = edges.size();
        for (int ring = 1; ring < rimRings && start < end; ++ring) {
            for (std::size_t i = start; i < end; ++i) markNeighbours<greyMinimum>(edges[i]);
            start = end;
            end = edges.size();
        }
    }

    bool coversFrame() const { return edges.size() == std::size_t(count); }

    // The darkest greyish pixel among q and at most furtherSources pixels beyond it in the
    // direction (dx, dy), stopping at the first saturated, marked or outside pixel; ties keep
    // the nearer one. A saturated q is taken as it is.
    const std::uint8_t* fillSource(std::int32_t qx, std::int32_t qy, int dx, int dy) const {
        const std::uint8_t* source = at(qx, qy);
        if (spread(source) > greyishSpread) return source;
        int best = brightness(source);
        for (int m = 1; m <= furtherSources; ++m) {
            const std::int32_t rx = qx + m * dx;
            const std::int32_t ry = qy + m * dy;
            if (rx < 0 || rx >= width || ry < 0 || ry >= height) break;
            if (state[std::size_t(ry) * std::size_t(width) + std::size_t(rx)] != unmarked) break;
            const std::uint8_t* r = at(rx, ry);
            if (spread(r) > greyishSpread) break;
            if (brightness(r) < best) {
                source = r;
                best = brightness(r);
            }
        }
        return source;
    }
};

Image finish(Bitmap&& bitmap, const char* failure) {
    try {
        return Image(std::move(bitmap));
    } catch (const std::bad_alloc&) {
        throw TessaryError(failure);
    }
}

Image buildMask(const Detection& d) {
    auto mask = Bitmap::tryCreate(d.width, d.height, PixelFormat::gray8, Composite::deviceGray());
    if (!mask || !mask->data()) throw TessaryError(maskAllocationFailure);
    // The bitmap starts black.
    for (const std::int32_t p : d.edges) {
        const std::int32_t y = d.rowOf(p);
        mask->row(y)[p - y * d.width] = 255;
    }
    return finish(std::move(*mask), "Cannot finish the white-edge mask.");
}

// Pixel p of the overlay as its four bytes R, G, B, A.
std::uint8_t* overlayPixel(Bitmap& overlay, const Detection& d, std::int32_t p) {
    const std::int32_t y = d.rowOf(p);
    return overlay.row(y) + 4 * std::size_t(p - y * d.width);
}

// Gives marked pixel p its source colour if it has an unmarked neighbour, the first one in
// neighbour order giving the direction of the search.
void fillFromImageSide(Detection& d, Bitmap& overlay, std::int32_t p,
                       std::vector<std::int32_t>& fills) {
    const std::int32_t y = d.rowOf(p);
    const std::int32_t x = p - y * d.width;
    const auto unmarkedAt = [&](std::int32_t q) { return d.state[std::size_t(q)] == unmarked; };
    int dx = 0;
    int dy = 0;
    if (x > 0 && unmarkedAt(p - 1)) {
        dx = -1;
    } else if (x + 1 < d.width && unmarkedAt(p + 1)) {
        dx = 1;
    } else if (y > 0 && unmarkedAt(p - d.width)) {
        dy = -1;
    } else if (y + 1 < d.height && unmarkedAt(p + d.width)) {
        dy = 1;
    } else {
        return;  // reached by the inward spread
    }
    const std::uint8_t* source = d.fillSource(x + dx, y + dy, dx, dy);
    std::uint8_t* out = overlayPixel(overlay, d, p);
    out[0] = source[0];
    out[1] = source[1];
    out[2] = source[2];
    out[3] = 255;
    d.state[std::size_t(p)] = filled;
    fills.push_back(p);
}

// Fills every marked pixel next to the image, in marking order; returns the pixels filled, in
// order. Only frontier and rim pixels can have an unmarked neighbour.
std::vector<std::int32_t> fillFromImageSide(Detection& d, Bitmap& overlay) {
    std::vector<std::int32_t> fills;
    for (const std::int32_t p : d.frontier) fillFromImageSide(d, overlay, p, fills);
    for (std::size_t i = d.rimBegin; i < d.edges.size(); ++i) {
        fillFromImageSide(d, overlay, d.edges[i], fills);
    }
    return fills;
}

// Breadth first from the filled pixels: each marked pixel takes the colour of the filled
// neighbour that reaches it first.
void spreadInward(Detection& d, Bitmap& overlay, std::vector<std::int32_t>& fills) {
    const auto give = [&](std::int32_t q, const std::uint8_t* colour) {
        if (d.state[std::size_t(q)] != marked) return;
        d.state[std::size_t(q)] = filled;
        std::memcpy(overlayPixel(overlay, d, q), colour, 4);
        fills.push_back(q);
    };
    for (std::size_t i = 0; i < fills.size(); ++i) {
        const std::int32_t p = fills[i];
        const std::int32_t y = d.rowOf(p);
        const std::int32_t x = p - y * d.width;
        std::uint8_t colour[4];
        std::memcpy(colour, overlay.row(y) + 4 * std::size_t(x), 4);
        if (x > 0) give(p - 1, colour);
        if (x + 1 < d.width) give(p + 1, colour);
        if (y > 0) give(p - d.width, colour);
        if (y + 1 < d.height) give(p + d.width, colour);
    }
}

Image buildOverlay(Detection& d) {
    auto overlay = Bitmap::tryCreate(d.width, d.height, PixelFormat::rgba8, Composite::sRGB());
    if (!overlay || !overlay->data()) {
        throw TessaryError(overlayAllocationFailure);
    }
    // The bitmap starts transparent.
    std::vector<std::int32_t> fills = fillFromImageSide(d, *overlay);
    std::vector<std::int32_t>().swap(d.edges);  // no longer needed: free them before the spread
    std::vector<std::int32_t>().swap(d.frontier);
    spreadInward(d, *overlay, fills);
    return finish(std::move(*overlay), "Cannot finish the white-edge extension.");
}

// Whether the analysis copy of the frame would have a white pixel on its outermost rows or
// columns. Colour conversion works pixel by pixel, so converting just those pixels, gathered
// into one row, gives the very values the whole copy would hold there.
bool borderHasWhite(const Image& frame) {
    const int width = frame.width();
    const int height = frame.height();
    const int length = 2 * width + 2 * (height - 2);
    auto strip = Bitmap::tryCreate(length, 1, frame.format(), frame.space());
    if (!strip) return true;  // let the full analysis decide (and report)
    const std::size_t bpp = Composite::bytesPerPixel(frame.format());
    std::uint8_t* out = strip->data();
    const auto copy = [&](int x, int y, int pixels) {
        std::memcpy(out, frame.row(y) + bpp * std::size_t(x), bpp * std::size_t(pixels));
        out += bpp * std::size_t(pixels);
    };
    copy(0, 0, width);
    copy(0, height - 1, width);
    for (int y = 1; y < height - 1; ++y) {
        copy(0, y, 1);
        copy(width - 1, y, 1);
    }
    const Bitmap border = detail::analysisCopy(Image(std::move(*strip)));
    const std::uint8_t* px = border.data();
    for (int i = 0; i < length; ++i, px += 4) {
        if (neutral(px, whiteMinimum)) return true;
    }
    return false;
}

}  // namespace

namespace detail {

Bitmap analysisCopy(const Image& frame) {
    Bitmap copy = Composite::rgbContext(frame.size(), 8, Composite::sRGB());
    try {
        Composite::draw(frame, copy, {0, 0, double(frame.width()), double(frame.height())});
    } catch (const std::bad_alloc&) {
        throw TessaryError("Cannot allocate the output image.");
    }
    return copy;
}

std::optional<Image> overlayFromAnalysis(const Bitmap& analysis, bool maskOnly) {
    try {
        Detection d(analysis);
        d.seedFromBorder();
        if (d.edges.empty()) return std::nullopt;
        d.floodWhite();
        if (d.coversFrame()) return std::nullopt;
        d.growRim();
        if (d.coversFrame()) return std::nullopt;
        return maskOnly ? buildMask(d) : buildOverlay(d);
    } catch (const std::bad_alloc&) {
        // The state map and the lists are the working memory of the mask or the overlay.
        throw TessaryError(maskOnly ? maskAllocationFailure : overlayAllocationFailure);
    }
}

}  // namespace detail

std::optional<Image> overlay(const Image& frame, bool maskOnly) {
    if (!frame) return std::nullopt;
    const int width = frame.width();
    const int height = frame.height();
    if (width < 3 || height < 3 || std::int64_t(width) * height > maximumPixels) {
        return std::nullopt;
    }
    // A frame without white on its border has nothing to flood: skip the full copy.
    if (!borderHasWhite(frame)) return std::nullopt;
    return detail::overlayFromAnalysis(detail::analysisCopy(frame), maskOnly);
}

}  // namespace FrameExtension
