// SPDX-License-Identifier: GPL-3.0-or-later
// The detection and fill of FrameExtension::overlay against a plain, step-by-step version of
// the same procedure (every list walked in full, every division done by the CPU), on many
// random frames. The engine's version skips work that cannot change the outcome; this checks
// that it indeed never does, down to which colour every marked pixel receives.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "engine/edges/frame_extension.h"
#include "engine/image/image.h"

namespace {

using Composite::Bitmap;
using Composite::Image;
using Rgb = std::array<std::uint8_t, 3>;

// The marking and fill, one step after the other.
class PlainOverlay {
  public:
    // Keeps a reference to the analysis, which must outlive this object. The state vector is sized
    // from m_w and m_h, so those must stay declared before it.
    explicit PlainOverlay(const Bitmap& analysis)
        : m_a(analysis),
          m_w(analysis.width()),
          m_h(analysis.height()),
          m_state(std::size_t(m_w) * m_h, 0) {}

    // The mask or overlay bytes in row order without padding (1 or 4 per pixel), or nothing.
    std::optional<std::vector<std::uint8_t>> run(bool maskOnly) {
        // The seeds are the border pixels that pass at 235. Their order matters: it fixes the
        // order of m_edges, and through it which colour a pixel receives in overlay(). The corners
        // are taken here, so the loop over the sides leaves them out.
        for (int x = 0; x < m_w; ++x) {
            test(x, 235);
            test((m_h - 1) * m_w + x, 235);
        }
        for (int y = 1; y < m_h - 1; ++y) {
            test(y * m_w, 235);
            test(y * m_w + m_w - 1, 235);
        }
        if (m_edges.empty()) return std::nullopt;
        // A flood fill with m_edges as its own queue: test() appends while the loop runs, so the
        // size is read anew each time and an index is used, which growth of the vector does not
        // invalidate.
        for (std::size_t i = 0; i < m_edges.size(); ++i) {
            for (const int q : neighbours(m_edges[i])) test(q, 235);
        }
        // With every pixel marked there is no unmarked one to take a colour from.
        if (int(m_edges.size()) == m_w * m_h) return std::nullopt;
        std::size_t start = 0, end = m_edges.size();
        // Grows the marked area by at most three pixels at the lower minimum of 9, which takes in
        // the soft grey rim of the white. start and end bracket the pixels marked in the round
        // before, so each round moves one step only; the first starts from the whole flood.
        for (int ring = 0; ring < 3; ++ring) {
            for (std::size_t i = start; i < end; ++i) {
                for (const int q : neighbours(m_edges[i])) test(q, 9);
            }
            start = end;
            end = m_edges.size();
        }
        // The rings may have marked the last free pixels. Past this check each connected marked
        // area touches an unmarked pixel, so overlay() reaches all of it.
        if (int(m_edges.size()) == m_w * m_h) return std::nullopt;
        // overlay() changes m_state, so an object serves for a single run.
        return maskOnly ? mask() : overlay();
    }

  private:
    // A pixel index is y * m_w + x; going through row() allows for padding between rows.
    const std::uint8_t* px(int p) const { return m_a.row(p / m_w) + 4 * (p % m_w); }
    static int spread(const std::uint8_t* c) {
        return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
    }
    static int brightness(const std::uint8_t* c) { return std::max({c[0], c[1], c[2]}); }

    // The order left, right, up, down is part of the procedure: overlay() takes the first unmarked
    // neighbour, so another order would give other colours. Pixels at the sides do not wrap to the
    // next row.
    std::vector<int> neighbours(int p) const {
        std::vector<int> n;
        if (p % m_w > 0) n.push_back(p - 1);
        if (p % m_w + 1 < m_w) n.push_back(p + 1);
        if (p >= m_w) n.push_back(p - m_w);
        if (p + m_w < m_w * m_h) n.push_back(p + m_w);
        return n;
    }

    // Marks a pixel that is bright enough and nearly neutral. At 235, (235, 240, 253) passes with
    // a spread of 18 and (235, 240, 254) fails with 19. The state check keeps each pixel in
    // m_edges once.
    void test(int p, int minimum) {
        const std::uint8_t* c = px(p);
        if (m_state[p] == 0 && std::min({c[0], c[1], c[2]}) >= minimum && spread(c) <= 18) {
            m_state[p] = 1;
            m_edges.push_back(p);
        }
    }

    std::vector<std::uint8_t> mask() const {
        std::vector<std::uint8_t> out(std::size_t(m_w) * m_h, 0);
        for (const int p : m_edges) out[p] = 255;
        return out;
    }

    // Works in two passes: marked pixels next to an unmarked one take a colour from outside, then
    // those colours spread inwards over the rest. Unmarked pixels stay all zero, alpha included.
    std::vector<std::uint8_t> overlay() {
        std::vector<std::uint8_t> out(4 * std::size_t(m_w) * m_h, 0);
        std::vector<int> fills;
        for (const int p : m_edges) {
            int q = -1;
            for (const int n : neighbours(p)) {
                // Only state 0 counts, so pixels already filled in this pass never serve as a
                // source and cannot change a later choice.
                if (m_state[n] == 0) {
                    q = n;
                    break;
                }
            }
            // Surrounded by marked pixels; the second pass fills it.
            if (q < 0) continue;
            // The step from the marked pixel to its neighbour, one pixel along one axis, so the
            // walk below leads away from the marked area.
            const int dx = q % m_w - p % m_w, dy = q / m_w - p / m_w;
            int s = q;
            // A nearly neutral neighbour may still be part of the pale rim, so up to four pixels
            // beyond it are searched for a darker one. A coloured neighbour is used as it is.
            if (spread(px(q)) <= 18) {
                int best = brightness(px(q));
                for (int m = 1; m <= 4; ++m) {
                    const int rx = q % m_w + m * dx, ry = q / m_w + m * dy;
                    if (rx < 0 || rx >= m_w || ry < 0 || ry >= m_h) break;
                    const int r = ry * m_w + rx;
                    if (m_state[r] != 0 || spread(px(r)) > 18) break;
                    // A brighter pixel does not end the walk: brightnesses 120, 90, 100, 60 end at
                    // 60. The strict comparison keeps the nearer pixel on a tie.
                    if (brightness(px(r)) < best) {
                        s = r;
                        best = brightness(px(r));
                    }
                }
            }
            std::memcpy(&out[4 * std::size_t(p)], px(s), 3);
            out[4 * std::size_t(p) + 3] = 255;
            m_state[p] = 2;
            fills.push_back(p);
        }
        // Spreads in the order of filling, with fills as a growing queue: an inner pixel takes the
        // colour of the first filled neighbour to reach it, and state 2 keeps it from being filled
        // again.
        for (std::size_t i = 0; i < fills.size(); ++i) {
            const int p = fills[i];
            for (const int n : neighbours(p)) {
                if (m_state[n] != 1) continue;
                m_state[n] = 2;
                std::memcpy(&out[4 * std::size_t(n)], &out[4 * std::size_t(p)], 4);
                fills.push_back(n);
            }
        }
        return out;
    }

    const Bitmap& m_a;
    int m_w, m_h;
    // 0 is unmarked, 1 marked, 2 marked and filled.
    std::vector<std::uint8_t> m_state;
    // Marked pixels in the order they were found, which the fill depends on.
    std::vector<int> m_edges;
};

// Rectangles of white, near-white, greys and colours over a random base, often reaching the
// border, with scattered single pixels.
Bitmap randomAnalysis(std::mt19937& random) {
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
    const auto colour = [&]() -> Rgb {
        // Two of eight draws give pure white, so many frames have an edge to fill; three of eight
        // give any colour.
        switch (pick(0, 7)) {
            case 0:
            case 1:
                return {255, 255, 255};
            case 2:
                // Lies on both sides of the minimum of 235, and with a spread of up to 22 on both
                // sides of the limit of 18.
                return {std::uint8_t(pick(233, 255)), std::uint8_t(pick(233, 255)),
                        std::uint8_t(pick(233, 255))};
            case 3: {
                // At most 240 + 15 = 255, so no channel overflows, and the spread stays within 18.
                const int v = pick(0, 240);
                return {std::uint8_t(v), std::uint8_t(v + pick(0, 15)),
                        std::uint8_t(v + pick(0, 15))};
            }
            case 4:
                // Around the ring minimum of 9.
                return {std::uint8_t(pick(5, 12)), std::uint8_t(pick(5, 12)),
                        std::uint8_t(pick(5, 12))};
            default:
                return {std::uint8_t(pick(0, 255)), std::uint8_t(pick(0, 255)),
                        std::uint8_t(pick(0, 255))};
        }
    };
    const int w = pick(3, 40), h = pick(3, 30);
    Bitmap b = *Bitmap::tryCreate(w, h, Composite::PixelFormat::rgbx8, Composite::sRGB());
    const auto paint = [&](int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) std::memcpy(b.row(y) + 4 * x, c.data(), 3);
        }
    };
    // Covers the whole frame first, so no pixel keeps whatever the new bitmap held.
    paint(0, 0, w, h, colour());
    for (int n = pick(2, 9); n > 0; --n) {
        const int x0 = pick(0, w - 1), y0 = pick(0, h - 1);
        // The far corner is exclusive and lies at least one pixel on, so no rectangle is empty and
        // many reach the border.
        paint(x0, y0, pick(x0 + 1, w), pick(y0 + 1, h), colour());
    }
    for (int n = pick(0, w * h / 8); n > 0; --n) {
        const int x = pick(0, w - 1), y = pick(0, h - 1);
        paint(x, y, x + 1, y + 1, colour());
    }
    return b;
}

std::vector<std::uint8_t> unpadded(const Image& image) {
    const std::size_t rowBytes = Composite::bytesPerPixel(image.format()) * image.width();
    std::vector<std::uint8_t> out;
    for (int y = 0; y < image.height(); ++y) {
        out.insert(out.end(), image.row(y), image.row(y) + rowBytes);
    }
    return out;
}

TEST(WhiteEdgeOracle, MatchesThePlainProcedureOnRandomFrames) {
    // A fixed seed, so a failing trial number can be run again.
    std::mt19937 random(7);
    int masks = 0, overlays = 0, nothing = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const Bitmap analysis = randomAnalysis(random);
        const bool maskOnly = trial % 2 == 1;
        const std::optional<std::vector<std::uint8_t>> expected =
            PlainOverlay(analysis).run(maskOnly);
        const std::optional<Image> got =
            FrameExtension::detail::overlayFromAnalysis(analysis, maskOnly);
        ASSERT_EQ(got.has_value(), expected.has_value()) << "trial " << trial;
        if (!got) {
            ++nothing;
            continue;
        }
        ASSERT_EQ(unpadded(*got), *expected) << "trial " << trial;
        (maskOnly ? masks : overlays) += 1;
    }
    // Guards against a generator that hardly ever yields one of the three outcomes, which would
    // leave that comparison idle.
    EXPECT_GT(masks, 300);
    EXPECT_GT(overlays, 300);
    EXPECT_GT(nothing, 100);
}

TEST(WhiteEdgeOracle, RowOfDividesExactlyUpToTheLargestIndex) {
    constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    std::mt19937 random(11);
    // Powers of two, their neighbours and the extremes of the range, joined by random widths
    // below.
    std::vector<std::uint32_t> widths = {
        1,          2, 3, 5, 7, 641, 6000, 46341, 65535, 65536, 65537, 1u << 30, (1u << 30) + 1,
        2147483647u};
    for (int i = 0; i < 50; ++i)
        widths.push_back(std::uniform_int_distribution<std::uint32_t>(1, largest)(random));
    for (const std::uint32_t w : widths) {
        const FrameExtension::detail::RowOf rowOf(w);
        std::vector<std::int32_t> indices = {0, 1, largest, largest - 1};
        // Quotients change at multiples of the width, so the indices around the first and the last
        // multiple are tried. For width 7 the first gives 6, 7, 8 with rows 0, 1, 1. The sum is
        // formed in 64 bits because it can pass the largest index, as with width 2147483647 and d
        // = 1.
        for (const std::int64_t k : {std::int64_t(1), std::int64_t(largest) / w}) {
            for (const std::int64_t d : {-1, 0, 1}) {
                const std::int64_t p = k * std::int64_t(w) + d;
                if (p >= 0 && p <= largest) indices.push_back(std::int32_t(p));
            }
        }
        for (int i = 0; i < 200; ++i)
            indices.push_back(std::uniform_int_distribution<std::int32_t>(0, largest)(random));
        for (const std::int32_t p : indices) {
            // Both operands are non-negative, so the unsigned division gives the exact row.
            ASSERT_EQ(rowOf(p), std::int32_t(std::uint32_t(p) / w)) << p << " / " << w;
        }
    }
}

}  // namespace
