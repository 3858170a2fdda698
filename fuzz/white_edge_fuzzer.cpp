// SPDX-License-Identifier: GPL-3.0-or-later
// White-edge detection and fill on small frames made from the input: the mask must be exactly
// what an independent, plain flood of the same rules gives; only marked pixels may change, each
// to the colour of an image pixel; the reference fill shows the reference exactly there; and a
// second pass over the result changes nothing (unless the first filled with white, which the
// rules allow). Frames of 1 x N, 2 x N, all white, and long spirals must pass without trouble.
//
// Input: mode byte, width byte, height byte, then pixel bytes. Mode 0 picks each pixel from a
// palette of threshold cases, mode 1 takes raw R, G, B triples, mode 2 draws a white spiral
// from the border inward, so that the flood's queue holds nearly every pixel.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include <vips/vips8>

#include "engine/edges/frame_extension.h"
#include "engine/edges/white_edge.h"
#include "engine/image/draw.h"
#include "engine/platform/decoder.h"

namespace {

using Composite::Bitmap;
using Composite::Image;
using Composite::PixelFormat;

struct RGB {
    std::uint8_t r, g, b;
};

// Threshold cases: white and not quite, near-grey and not quite, almost black, saturated.
constexpr RGB palette[] = {
    {255, 255, 255}, {240, 250, 245}, {235, 235, 235}, {235, 253, 253},
    {234, 240, 240}, {255, 255, 236}, {200, 200, 200}, {180, 180, 182},
    {120, 121, 119}, {9, 10, 20},     {8, 8, 8},       {0, 0, 0},
    {100, 130, 100}, {255, 0, 0},     {30, 60, 200},   {236, 236, 254},
};

[[noreturn]] void finding(const char* what) {
    fprintf(stderr, "white-edge property broken: %s\n", what);
    std::abort();
}

RGB at(const Bitmap& bitmap, int x, int y) {
    const std::uint8_t* px = bitmap.row(y) + 4 * x;
    return {px[0], px[1], px[2]};
}

Image frameFrom(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return {};
    const int mode = data[0] % 3;
    const int width = 1 + data[1] % (mode == 2 ? 96 : 32);
    const int height = 1 + data[2] % (mode == 2 ? 96 : 32);
    data += 3;
    size -= 3;
    auto bitmap = Bitmap::tryCreate(width, height, PixelFormat::rgbx8, Composite::sRGB());
    if (!bitmap) return {};
    std::size_t next = 0;
    auto byte = [&] { return size ? data[next++ % size] : std::uint8_t(0); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            RGB c{};
            if (mode == 0) {
                c = palette[byte() % std::size(palette)];
            } else if (mode == 1) {
                c = {byte(), byte(), byte()};
            } else {
                // Ring k of the square spiral; a one-pixel white path with saturated walls.
                const int ring = std::min(std::min(x, y), std::min(width - 1 - x, height - 1 - y));
                const bool wall = ring % 2 == 1 && !(y == ring && x == ring + 1);
                c = wall ? RGB{200, 30, 30} : RGB{255, 255, 255};
                if (byte() % 29 == 0) c = palette[byte() % std::size(palette)];
            }
            std::uint8_t* px = bitmap->row(y) + 4 * x;
            px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = 255;
        }
    }
    return Image(std::move(*bitmap));
}

bool neutral(RGB c, int minimum) {
    const int lo = std::min({c.r, c.g, c.b}), hi = std::max({c.r, c.g, c.b});
    return lo >= minimum && hi - lo <= 18;
}

// The marked pixels by the rules, written plainly: flood the border-connected white, then grow
// three rings into near-grey. Nothing when there is no white edge or everything is marked.
std::optional<std::vector<bool>> expectedMask(const Bitmap& analysis) {
    const int w = analysis.width(), h = analysis.height();
    if (w < 3 || h < 3) return std::nullopt;
    std::vector<bool> marked(std::size_t(w) * h, false);
    std::deque<std::pair<int, int>> queue;
    std::size_t count = 0;
    auto mark = [&](int x, int y, int minimum) {
        if (x < 0 || y < 0 || x >= w || y >= h || marked[std::size_t(y) * w + x]) return false;
        if (!neutral(at(analysis, x, y), minimum)) return false;
        marked[std::size_t(y) * w + x] = true;
        ++count;
        return true;
    };
    std::vector<std::pair<int, int>> ring;
    for (int x = 0; x < w; ++x)
        for (int y : {0, h - 1})
            if (mark(x, y, 235)) ring.emplace_back(x, y);
    for (int y = 1; y < h - 1; ++y)
        for (int x : {0, w - 1})
            if (mark(x, y, 235)) ring.emplace_back(x, y);
    if (ring.empty()) return std::nullopt;
    const int dx[] = {-1, 1, 0, 0}, dy[] = {0, 0, -1, 1};
    std::vector<std::pair<int, int>> all = ring;
    for (std::size_t i = 0; i < all.size(); ++i)
        for (int k = 0; k < 4; ++k)
            if (mark(all[i].first + dx[k], all[i].second + dy[k], 235))
                all.emplace_back(all[i].first + dx[k], all[i].second + dy[k]);
    if (count == std::size_t(w) * h) return std::nullopt;
    std::vector<std::pair<int, int>> current = all;
    for (int step = 0; step < 3; ++step) {
        std::vector<std::pair<int, int>> grown;
        for (const auto& [x, y] : current)
            for (int k = 0; k < 4; ++k)
                if (mark(x + dx[k], y + dy[k], 9)) grown.emplace_back(x + dx[k], y + dy[k]);
        current = std::move(grown);
    }
    if (count == std::size_t(w) * h) return std::nullopt;
    return marked;
}

Bitmap eightBit(const Image& image) {
    Image copy = Composite::converted(image, PixelFormat::rgbx8, Composite::sRGB());
    auto bitmap =
        Bitmap::tryCreate(copy.width(), copy.height(), PixelFormat::rgbx8, Composite::sRGB());
    for (int y = 0; y < copy.height(); ++y)
        std::copy_n(copy.row(y), 4 * copy.width(), bitmap->row(y));
    return std::move(*bitmap);
}

bool near(RGB a, RGB b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
}

void checkMask(const Image& mask, const std::vector<bool>& marked, int w) {
    if (mask.format() != PixelFormat::gray8) finding("the mask is not grey");
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < w; ++x)
            if (mask.row(y)[x] != (marked[std::size_t(y) * w + x] ? 255 : 0))
                finding("the mask differs from the rules");
}

// Each marked pixel holds, opaque, the colour of an unmarked pixel; the rest is transparent.
void checkOverlay(const Image& overlay, const Bitmap& analysis, const std::vector<bool>& marked,
                  bool& filledWithWhite) {
    const int w = analysis.width();
    std::set<std::uint32_t> imageColours;
    for (int y = 0; y < analysis.height(); ++y)
        for (int x = 0; x < w; ++x)
            if (!marked[std::size_t(y) * w + x]) {
                const RGB c = at(analysis, x, y);
                imageColours.insert(std::uint32_t(c.r) << 16 | c.g << 8 | c.b);
            }
    for (int y = 0; y < overlay.height(); ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* px = overlay.row(y) + 4 * x;
            if (!marked[std::size_t(y) * w + x]) {
                if (px[0] || px[1] || px[2] || px[3]) finding("an unmarked pixel is covered");
                continue;
            }
            if (px[3] != 255) finding("a marked pixel is not opaque");
            if (!imageColours.contains(std::uint32_t(px[0]) << 16 | px[1] << 8 | px[2]))
                finding("a fill colour comes from no image pixel");
            if (neutral({px[0], px[1], px[2]}, 235)) filledWithWhite = true;
        }
}

// extended shows expected inside the mask and the frame outside it.
void checkCombined(const Image& extended, const Bitmap& frame, const Bitmap& inside,
                   const std::vector<bool>& marked, const char* what) {
    const Bitmap result = eightBit(extended);
    if (result.width() != frame.width() || result.height() != frame.height())
        finding("the extended frame changed size");
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const bool m = marked[std::size_t(y) * frame.width() + x];
            if (!near(at(result, x, y), at(m ? inside : frame, x, y))) finding(what);
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Composite::Decoder::initialiseVips();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Image frame = frameFrom(data, size);
    if (!frame) return 0;
    const int w = frame.width(), h = frame.height();
    const Bitmap analysis = FrameExtension::detail::analysisCopy(frame);
    const std::optional<std::vector<bool>> marked = expectedMask(analysis);

    const std::optional<Image> mask = FrameExtension::overlay(frame, true);
    if (mask.has_value() != marked.has_value()) finding("a white edge found or missed");
    const Image same = Composite::extendWhiteEdges(frame, nullptr);
    if (!marked) {
        if (!(same == frame)) finding("a frame without white edges was rendered again");
        return 0;
    }
    checkMask(*mask, *marked, w);
    if (auto fromAnalysis = FrameExtension::detail::overlayFromAnalysis(analysis, true))
        checkMask(*fromAnalysis, *marked, w);
    else
        finding("the analysis found no white edge");

    const std::optional<Image> overlay = FrameExtension::overlay(frame, false);
    if (!overlay) finding("a mask without an overlay");
    bool filledWithWhite = false;
    checkOverlay(*overlay, analysis, *marked, filledWithWhite);
    const Bitmap fill = eightBit(*overlay);
    checkCombined(same, analysis, fill, *marked, "the nearby fill changed the wrong pixels");

    // A reference of the same size: exactly it inside the mask, the frame outside.
    auto reference = Bitmap::tryCreate(w, h, PixelFormat::rgbx8, Composite::sRGB());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = reference->row(y) + 4 * x;
            px[0] = std::uint8_t(x * 5), px[1] = std::uint8_t(y * 7), px[2] = 90, px[3] = 255;
        }
    const Image referenceImage(std::move(*reference));
    const Image fromReference = Composite::extendWhiteEdges(frame, &referenceImage);
    checkCombined(fromReference, analysis, eightBit(referenceImage), *marked,
                  "the reference fill changed the wrong pixels");

    // Filling with white may open a path to white inside the picture; otherwise the result has
    // no white edge left.
    if (!filledWithWhite) {
        const Image again = Composite::extendWhiteEdges(same, nullptr);
        if (!(again == same)) finding("a second pass changed the filled frame");
    }
    return 0;
}
