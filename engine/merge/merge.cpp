// SPDX-License-Identifier: GPL-3.0-or-later
// renderMerge: two passes over bands of all layers. The first computes every layer's coarse
// levels and the weights' (exact, as from the whole frames) and blends them whole; the second
// computes the fine levels of each band, tile by tile on all cores, and collapses them onto
// the coarse blend. Each band keeps the rows it shares with the one before (its margin above)
// instead of reading them again, computes the layers' shares once, and is read while the one
// before it is merged where two bands fit their budget.
#include "engine/merge/merge.h"
#include "engine/bands/merge_bands.h"
#include "engine/image/source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>

#include "engine/merge/merge_weights.h"
#include "engine/platform/color_model.h"
#include "engine/platform/parallel.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

using Pyramid::Plane;
using Pyramid::Span;

// The levels computed in bands: from this one on, the coarse levels hold a sixty-fourth of
// the pixels and are kept whole, while a band needs a margin of only a few dozen rows.
constexpr int deepestFine = 3;
// The side of the tiles a band is cut into (a multiple of 2^deepestFine): large enough that
// their margins add little work, small enough to keep every core busy and in cache.
constexpr int tileSide = 384;
// The side of the pieces a band's shares are computed in (their margin is the measure's
// reach only).
constexpr int sharePiece = 256;
// Bytes of layer rows held for one band, all layers together.
constexpr std::size_t bandBudget = std::size_t(128) << 20;
// Bytes of a second band (its rows and shares) read while the first is merged, at most.
constexpr std::size_t aheadBudget = std::size_t(256) << 20;

struct Rule {
    int reach;
    void (*measure)(const Plane& layer, Plane& weight);
    void (*shares)(std::vector<Plane>& weights);
};

Rule ruleOf(StackMode mode) {
    if (mode == StackMode::focus)
        return {MergeWeights::focusReach(), MergeWeights::focusMeasure, MergeWeights::focusShares};
    return {MergeWeights::fusionReach(), MergeWeights::fusionMeasure, MergeWeights::fusionShares};
}

// The sRGB transfer curve both ways: tabulated on [0, 1] and interpolated (the curve is smooth
// there, and a power per sample would cost more than the whole blend); computed beyond, and
// mirrored below 0.
class Encoding {
  public:
    Encoding() : m_encode(entries + 2), m_decode(entries + 2) {
        for (int i = 0; i <= entries + 1; ++i) {
            m_encode[std::size_t(i)] = encodeExact(float(i) / entries);
            m_decode[std::size_t(i)] = decodeExact(float(i) / entries);
        }
    }
    float encode(float v) const { return lookup(m_encode, v, encodeExact); }
    float decode(float v) const { return lookup(m_decode, v, decodeExact); }

  private:
    static constexpr int entries = 4096;
    static float encodeExact(float v) { return float(srgbEncode(v)); }
    static float decodeExact(float e) { return float(srgbDecode(e)); }
    static float lookup(const std::vector<float>& table, float v, float (*exact)(float)) {
        if (v < 0) return -lookup(table, -v, exact);
        // 1 itself (a clipped highlight) from the table's last entry, exactly the curve's.
        if (!(v <= 1)) return v > 1 ? exact(v) : 0.0f;  // NaN: 0
        const float f = v * entries;
        const int i = int(f);
        const float t = f - float(i);
        return table[std::size_t(i)] + (table[std::size_t(i) + 1] - table[std::size_t(i)]) * t;
    }
    std::vector<float> m_encode, m_decode;
};

// The extents of the levels, down to one whose shorter side is under 16 pixels.
struct Levels {
    std::vector<int> width, height;
    int fine = 0;  // the first coarse level, held whole
    int top() const { return int(width.size()) - 1; }
};

Levels levelsOf(int width, int height) {
    Levels levels;
    levels.width = {width};
    levels.height = {height};
    while (std::min(levels.width.back(), levels.height.back()) >= 16) {
        levels.width.push_back(Pyramid::coarser(levels.width.back()));
        levels.height.push_back(Pyramid::coarser(levels.height.back()));
    }
    levels.fine = std::min(deepestFine, levels.top());
    return levels;
}

// What one axis of a tile needs at each level up to the first coarse one: the spans of the
// collapsed result (blending only), of the Gaussian levels, and of the layer's rows.
struct AxisPlan {
    std::vector<Span> out, gauss;
    Span input;
};

// core: the tile's span at level 0, its start a multiple of 2^fine. Blending, the tile makes
// the result there; otherwise the coarse level over the core's share of it.
AxisPlan axisPlan(Span core, const std::vector<int>& extent, int fine, bool blending, int reach) {
    AxisPlan a;
    a.out.resize(std::size_t(fine) + 1);
    a.gauss.resize(std::size_t(fine) + 1);
    if (blending) {
        a.out[0] = core;
        for (int l = 0; l < fine; ++l)
            a.out[std::size_t(l) + 1] = Pyramid::expandNeeds(a.out[std::size_t(l)], extent[l + 1]);
        a.gauss[std::size_t(fine)] = a.out[std::size_t(fine)];
    } else {
        a.gauss[std::size_t(fine)] = {core.begin >> fine, (core.end + (1 << fine) - 1) >> fine};
    }
    for (int l = fine - 1; l >= 0; --l)
        a.gauss[std::size_t(l)] = Pyramid::hull(
            a.out[std::size_t(l)],
            Pyramid::reduceNeeds(a.gauss[std::size_t(l) + 1], extent[std::size_t(l)]));
    a.input = {std::max(0, a.gauss[0].begin - reach), std::min(extent[0], a.gauss[0].end + reach)};
    return a;
}

// Rows [first, first + count) of every layer, and each layer's shares over them (exact
// wherever the rows reach far enough around).
struct Band {
    int first = 0, count = 0;
    std::vector<Bitmap> rows;
    std::vector<Plane> shares;
};

struct Merge {
    Rule rule;
    Encoding encoding;
    Levels levels;
    const std::vector<MergeLayer>& layers;
    bool covered;
    // Each layer's first coarse level and its weights' there, whole; then their blend.
    std::vector<Plane> coarseImage, coarseWeight;
    Plane coarseResult;

    // Rows of a layer as read, encoded in place: red, green, blue and the coverage (0 or 1).
    void encode(Bitmap& rows, int first, int end) const {
        for (int y = first; y < end; ++y) {
            float* p = reinterpret_cast<float*>(rows.row(y));
            for (int x = 0; x < rows.width(); ++x, p += 4) {
                for (int c = 0; c < 3; ++c) p[c] = encoding.encode(p[c]);
                p[3] = !covered || p[3] > 0 ? 1.0f : 0.0f;
            }
        }
    }

    // The layer's encoded red, green, blue and coverage over a rectangle of the band.
    static Plane encoded(const Band& band, std::size_t layer, Span x, Span y) {
        Plane plane(x, y, 4);
        for (int gy = y.begin; gy < y.end; ++gy)
            std::copy_n(reinterpret_cast<const float*>(band.rows[layer].row(gy - band.first)) +
                            4 * std::size_t(x.begin),
                        4 * std::size_t(x.size()), plane.at(x.begin, gy));
        return plane;
    }

    // Blending, the result over the tile into out; otherwise one layer's coarse levels over
    // the tile's share of them.
    void tile(const Band& band, Span cx, Span cy, bool blending, Bitmap* out,
              std::size_t layer = 0) {
        const int fine = levels.fine;
        const AxisPlan ax = axisPlan(cx, levels.width, fine, blending, rule.reach);
        const AxisPlan ay = axisPlan(cy, levels.height, fine, blending, rule.reach);
        const std::vector<Plane>& shares = band.shares;

        std::vector<Plane> sums;
        if (blending)
            for (int l = 0; l < fine; ++l)
                sums.emplace_back(ax.out[std::size_t(l)], ay.out[std::size_t(l)], 4);
        for (std::size_t k = blending ? 0 : layer; k < (blending ? layers.size() : layer + 1);
             ++k) {
            std::vector<Plane> image, weight;
            image.push_back(premultiplied(band, k, ax.gauss[0], ay.gauss[0]));
            weight.emplace_back(ax.gauss[0], ay.gauss[0], 1);
            copyInto(shares[k], weight[0]);
            for (int l = 0; l < fine; ++l) {
                const Span gx = ax.gauss[std::size_t(l) + 1], gy = ay.gauss[std::size_t(l) + 1];
                image.emplace_back(gx, gy, 4);
                Pyramid::reduce(image[std::size_t(l)], image.back());
                weight.emplace_back(gx, gy, 1);
                Pyramid::reduce(weight[std::size_t(l)], weight.back());
            }
            if (!blending) {
                // Outside the blend the Gaussian levels span exactly the tile's share.
                paste(image[std::size_t(fine)], coarseImage[k]);
                paste(weight[std::size_t(fine)], coarseWeight[k]);
                continue;
            }
            for (Plane& level : image) level = colours(std::move(level));
            for (int l = 0; l < fine; ++l) {
                Plane& sum = sums[std::size_t(l)];
                Plane detail(sum.x, sum.y, 4);
                copyInto(image[std::size_t(l)], detail);
                Pyramid::expandAdd(image[std::size_t(l) + 1], detail, -1);
                addWeighted(detail, weight[std::size_t(l)], sum);
            }
        }
        if (!blending) return;
        Plane result(ax.out[std::size_t(fine)], ay.out[std::size_t(fine)], 4);
        copyInto(coarseResult, result);
        for (int l = fine - 1; l >= 0; --l) {
            Plane finer = std::move(sums[std::size_t(l)]);
            Pyramid::expandAdd(result, finer, 1);
            result = std::move(finer);
        }
        writeResult(result, shares, cx, cy, out);
    }

    // The shares of every layer over a rectangle of the band, into the band's shares: each
    // layer's measure from the rectangle and the rows and columns within reach around it.
    void shareOut(Band& band, Span x, Span y) const {
        const Span ix{std::max(0, x.begin - rule.reach),
                      std::min(levels.width[0], x.end + rule.reach)};
        const Span iy{std::max(band.first, y.begin - rule.reach),
                      std::min(band.first + band.count, y.end + rule.reach)};
        std::vector<Plane> shares(layers.size());
        for (std::size_t k = 0; k < layers.size(); ++k) {
            shares[k] = Plane(ix, iy, 1);
            rule.measure(encoded(band, k, ix, iy), shares[k]);
            for (float& v : shares[k].values) v *= layers[k].weight;
        }
        rule.shares(shares);
        for (std::size_t k = 0; k < layers.size(); ++k)
            for (int gy = y.begin; gy < y.end; ++gy)
                std::copy_n(shares[k].at(x.begin, gy), x.size(), band.shares[k].at(x.begin, gy));
    }

    // The result decoded into the band's rows; black where no layer covers.
    void writeResult(const Plane& result, const std::vector<Plane>& shares, Span cx, Span cy,
                     Bitmap* out) const {
        for (int y = cy.begin; y < cy.end; ++y) {
            float* to =
                reinterpret_cast<float*>(out->row(y - outFirst)) + 4 * std::size_t(cx.begin);
            for (int x = cx.begin; x < cx.end; ++x, to += 4) {
                bool any = false;
                for (const Plane& share : shares) any = any || *share.at(x, y) > 0;
                const float* e = result.at(x, y);
                for (int c = 0; c < 3; ++c)
                    to[c] = any ? encoding.decode(std::max(0.0f, e[c])) : 0.0f;
                to[3] = 1.0f;
            }
        }
    }

    // The samples of from inside into's rectangle, copied.
    static void copyInto(const Plane& from, Plane& into) {
        const std::size_t w = std::size_t(into.x.size()) * std::size_t(into.channels);
        for (int y = into.y.begin; y < into.y.end; ++y)
            std::copy_n(from.at(into.x.begin, y), w,
                        into.values.data() + std::size_t(y - into.y.begin) * w);
    }

    // The layer's encoded red, green and blue times its coverage, and the coverage, over a
    // rectangle of the band: a Gaussian level 0 (the fourth channel also keeps every pixel's
    // filters in one vector).
    static Plane premultiplied(const Band& band, std::size_t layer, Span x, Span y) {
        Plane plane(x, y, 4);
        float* to = plane.values.data();
        for (int gy = y.begin; gy < y.end; ++gy) {
            const float* p = reinterpret_cast<const float*>(band.rows[layer].row(gy - band.first)) +
                             4 * std::size_t(x.begin);
            for (int i = 0; i < x.size(); ++i, p += 4, to += 4) {
                for (int c = 0; c < 3; ++c) to[c] = p[c] * p[3];
                to[3] = p[3];
            }
        }
        return plane;
    }

    // The colours of a Gaussian level: itself without coverage; with it, the colours weighted
    // by coverage over the coverage, so that a layer's missing pixels take the colours of
    // those nearby and do not darken the coarse levels (0 where nothing is near).
    Plane colours(Plane level) const {
        if (!covered) return level;
        for (std::size_t p = 0; p < level.values.size() / 4; ++p) {
            float* v = level.values.data() + 4 * p;
            for (std::size_t c = 0; c < 3; ++c) v[c] = v[3] > 0 ? v[c] / v[3] : 0.0f;
        }
        return level;
    }

    // All of from, copied into the larger into.
    static void paste(const Plane& from, Plane& into) {
        const std::size_t w = std::size_t(from.x.size()) * std::size_t(from.channels);
        for (int y = from.y.begin; y < from.y.end; ++y)
            std::copy_n(from.at(from.x.begin, y), w, into.at(from.x.begin, y));
    }

    // sum += weight * detail over sum's rectangle, a pixel's four channels at once.
    static void addWeighted(const Plane& detail, const Plane& weight, Plane& sum) {
        using Float4 = float __attribute__((vector_size(16)));
        for (int y = sum.y.begin; y < sum.y.end; ++y) {
            const float* d = detail.at(sum.x.begin, y);
            const float* w = weight.at(sum.x.begin, y);
            float* s = sum.at(sum.x.begin, y);
            for (int x = 0; x < sum.x.size(); ++x, d += 4, s += 4) {
                Float4 a, b;
                std::memcpy(&a, s, sizeof a);
                std::memcpy(&b, d, sizeof b);
                a += w[x] * b;
                std::memcpy(s, &a, sizeof a);
            }
        }
    }

    // The coarse levels of every layer blended whole, collapsed onto the first coarse level.
    void blendCoarse() {
        const int fine = levels.fine, top = levels.top();
        const auto full = [&](int l, int channels) {
            return Plane({0, levels.width[std::size_t(l)]}, {0, levels.height[std::size_t(l)]},
                         channels);
        };
        // Each layer's weighted Laplacian levels, side by side, then summed in layer order.
        std::vector<std::vector<Plane>> parts(layers.size());
        parallelFor(int(layers.size()), 1, [&](int begin, int end) {
            for (int k = begin; k < end; ++k) {
                Plane image = std::move(coarseImage[std::size_t(k)]);
                Plane weight = std::move(coarseWeight[std::size_t(k)]);
                for (int l = fine; l <= top; ++l) {
                    Plane detail = colours(image);
                    Plane sum = full(l, 4);
                    if (l < top) {
                        Plane nextImage = full(l + 1, 4), nextWeight = full(l + 1, 1);
                        Pyramid::reduce(image, nextImage);
                        Pyramid::reduce(weight, nextWeight);
                        Pyramid::expandAdd(colours(nextImage), detail, -1);
                        addWeighted(detail, weight, sum);
                        image = std::move(nextImage);
                        weight = std::move(nextWeight);
                    } else {
                        addWeighted(detail, weight, sum);
                    }
                    parts[std::size_t(k)].push_back(std::move(sum));
                }
            }
        });
        std::vector<Plane> sums = std::move(parts[0]);
        for (std::size_t k = 1; k < parts.size(); ++k)
            for (std::size_t l = 0; l < sums.size(); ++l)
                for (std::size_t i = 0; i < sums[l].values.size(); ++i)
                    sums[l].values[i] += parts[k][l].values[i];
        Plane result = std::move(sums.back());
        for (int l = top - 1; l >= fine; --l) {
            Plane finer = std::move(sums[std::size_t(l - fine)]);
            Pyramid::expandAdd(result, finer, 1);
            result = std::move(finer);
        }
        coarseResult = std::move(result);
    }

    int outFirst = 0;  // the first row of the band being made
};

}  // namespace

RowSource rowsOf(const Image& frame) {
    return [frame](Bitmap& rows, int y0, int y1) {
        const std::size_t bytes = 16 * std::size_t(frame.width());
        for (int y = y0; y < y1; ++y) std::memcpy(rows.row(y - y0), frame.row(y), bytes);
    };
}

bool mergesNeighbourhoods(StackMode mode) {
    return mode == StackMode::focus || mode == StackMode::fuse;
}

void renderMerge(StackMode mode, Size canvas, const std::vector<MergeLayer>& layers, bool covered,
                 const BandConsumer& consume, int bandRows) {
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    if (!(W >= 1 && H >= 1 && W < 2147483647.0 && H < 2147483647.0))
        throw TessaryError("Cannot allocate the composite at this resolution.");
    if (layers.empty()) throw TessaryError("Cannot finish the composite.");
    const int width = int(W), height = int(H);
    Merge merge{ruleOf(mode), Encoding(), levelsOf(width, height), layers, covered, {}, {}, {}};
    const int fine = merge.levels.fine;
    const int step = 1 << fine;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        merge.coarseImage.emplace_back(Span{0, merge.levels.width[std::size_t(fine)]},
                                       Span{0, merge.levels.height[std::size_t(fine)]}, 4);
        merge.coarseWeight.emplace_back(Span{0, merge.levels.width[std::size_t(fine)]},
                                        Span{0, merge.levels.height[std::size_t(fine)]}, 1);
    }

    // The band's core rows: a multiple of 2^fine, as many as the budget holds with the margin.
    int core = bandRows;
    // A canvas whose rows and shares fit both bands' budgets is one band, read once: no more
    // than two bands would hold at once, and nothing read twice.
    if (core <= 0 &&
        layers.size() * std::size_t(width) * std::size_t(height) * 20 <= bandBudget + aheadBudget)
        core = height;
    if (core <= 0) {
        const std::size_t rowBytes = layers.size() * std::size_t(width) * 16;
        const int margin =
            axisPlan({0, step}, {1 << 30, 1 << 29, 1 << 28, 1 << 27}, fine, true, merge.rule.reach)
                .input.size();
        core =
            std::max(4 * step, int(std::min<std::size_t>(bandBudget / rowBytes, 1 << 20)) - margin);
    }
    core = std::min((core + step - 1) / step * step, (height + step - 1) / step * step);

    const auto bitmaps = [&](std::vector<Bitmap>& into, int rows) {
        if (!into.empty() && into.front().height() >= rows) return;
        into.clear();
        for (std::size_t k = 0; k < layers.size(); ++k) {
            auto bitmap =
                Bitmap::tryCreateForOverwrite(width, rows, PixelFormat::rgbaFloat, linearSRGB());
            if (!bitmap) throw TessaryError("Cannot allocate the composite at this resolution.");
            into.push_back(std::move(*bitmap));
        }
    };
    // A layer's new rows are read as several ranges at once where its source allows (eight
    // layers would leave most cores idle). A range that starts the band is read into it; any other
    // goes through a scratch of a few rows, one for each thread reading at once.
    constexpr int scratchRows = 32;
    std::mutex scratchLock;
    std::vector<Bitmap> scratches;
    const auto takeScratch = [&] {
        {
            std::lock_guard lock(scratchLock);
            if (!scratches.empty()) {
                Bitmap scratch = std::move(scratches.back());
                scratches.pop_back();
                return scratch;
            }
        }
        auto bitmap =
            Bitmap::tryCreateForOverwrite(width, scratchRows, PixelFormat::rgbaFloat, linearSRGB());
        if (!bitmap) throw TessaryError("Cannot allocate the composite at this resolution.");
        return std::move(*bitmap);
    };
    // Reads rows into a band, after last (the same band or the other one, read before).
    const auto readBand = [&](Band& band, const Band& last, Span rows) {
        // The rows last holds below this band's start (its margin below, this one's above)
        // are kept rather than read again, which would decode them again.
        const int lastEnd = last.first + last.count;
        const int kept = last.count > 0 && rows.begin >= last.first && rows.begin < lastEnd &&
                                 rows.end >= lastEnd
                             ? lastEnd - rows.begin
                             : 0;
        const int shift = rows.begin - last.first;
        const std::size_t rowBytes = 16 * std::size_t(width);
        // The kept rows move first: a band read after itself moves them up over rows that
        // the pieces below then overwrite.
        if (kept > 0 && (shift > 0 || &band != &last))
            parallelFor(int(layers.size()), 1, [&](int begin, int end) {
                for (auto k = std::size_t(begin); k < std::size_t(end); ++k)
                    for (int j = 0; j < kept; ++j)
                        std::memmove(band.rows[k].row(j), last.rows[k].row(j + shift), rowBytes);
            });
        const int newRows = rows.size() - kept;
        const int cores = std::max(1, workerLimit());
        const int pieces = std::min(
            newRows, std::max(1, (2 * cores + int(layers.size()) - 1) / int(layers.size())));
        const int piece = pieces > 0 ? (newRows + pieces - 1) / pieces : 0;
        parallelFor(int(layers.size()) * pieces, 1, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                const auto k = std::size_t(i / pieces);
                const int from = kept + i % pieces * piece;
                int to = std::min(rows.size(), from + piece);
                // A layer read one call at a time reads its new rows whole in its first piece.
                if (!layers[k].anyOrder && from > kept) continue;
                if (!layers[k].anyOrder) to = rows.size();
                if (from >= to) continue;
                Bitmap& held = band.rows[k];
                if (from == 0) {
                    layers[k].rows(held, rows.begin, rows.begin + to);
                    continue;
                }
                Bitmap scratch = takeScratch();
                for (int y = from; y < to; y += scratchRows) {
                    const int stop = std::min(to, y + scratchRows);
                    layers[k].rows(scratch, rows.begin + y, rows.begin + stop);
                    for (int j = y; j < stop; ++j)
                        std::memcpy(held.row(j), scratch.row(j - y), rowBytes);
                }
                std::lock_guard lock(scratchLock);
                scratches.push_back(std::move(scratch));
            }
        });
        band.first = rows.begin;
        band.count = rows.size();
        const int chunk = std::max(1, 16384 / width);
        const int chunks = (rows.size() - kept + chunk - 1) / chunk;
        parallelFor(int(layers.size()) * chunks, 1, [&](int begin, int end) {
            for (int i = begin; i < end; ++i)
                merge.encode(band.rows[std::size_t(i / chunks)], kept + i % chunks * chunk,
                             std::min(rows.size(), kept + (i % chunks + 1) * chunk));
        });
        // The shares once for the whole band, in pieces on all cores: tiles overlap by their
        // margins, and a canvas of one band keeps them for both passes. Their planes are made
        // on all cores (filling them costs more than the measure of a small canvas), or kept
        // from the band's last rows where those were as many: every piece overwrites its own.
        parallelFor(int(layers.size()), 1, [&](int begin, int end) {
            for (auto k = std::size_t(begin); k < std::size_t(end); ++k) {
                Plane& share = band.shares[k];
                if (share.x.end != width || share.y.size() != rows.size())
                    share = Plane({0, width}, rows, 1);
                share.y = rows;
            }
        });
        const int across = (width + sharePiece - 1) / sharePiece;
        const int down = (rows.size() + sharePiece - 1) / sharePiece;
        parallelFor(across * down, 1, [&](int begin, int end) {
            for (int t = begin; t < end; ++t)
                merge.shareOut(
                    band, {t % across * sharePiece, std::min(width, (t % across + 1) * sharePiece)},
                    {rows.begin + t / across * sharePiece,
                     std::min(rows.end, rows.begin + (t / across + 1) * sharePiece)});
        });
    };
    const auto bandRowsOf = [&](int y0, bool blending) {
        return axisPlan({y0, std::min(height, y0 + core)}, merge.levels.height, fine, blending,
                        merge.rule.reach)
            .input;
    };
    // Both passes' bands in order, and the rows each reads.
    struct Step {
        bool blending;
        int y0;
        Span rows;
    };
    std::vector<Step> steps;
    int most = 0;  // the rows of the tallest band
    for (const bool blending : {false, true})
        for (int y0 = 0; y0 < height; y0 += core) {
            steps.push_back({blending, y0, bandRowsOf(y0, blending)});
            most = std::max(most, steps.back().rows.size());
        }
    // The next band is read while this one is merged when there is one and a second band fits
    // its budget.
    const bool ahead =
        core < height && layers.size() * std::size_t(most) * std::size_t(width) * 20 <= aheadBudget;
    Band bands[2];
    for (Band& band : bands) {
        if (&band == &bands[1] && !ahead) break;
        bitmaps(band.rows, most);
        band.shares.resize(layers.size());
    }
    // The band each step reads into, and whether it reads (a canvas of one band is read once).
    const auto slotOf = [&](std::size_t i) {
        int slot = 0;
        for (std::size_t j = 1; j <= i; ++j)
            if (steps[j].rows.begin != steps[j - 1].rows.begin ||
                steps[j].rows.end != steps[j - 1].rows.end)
                slot = ahead ? 1 - slot : slot;
        return slot;
    };
    const auto reads = [&](std::size_t i) {
        return i == 0 || steps[i].rows.begin != steps[i - 1].rows.begin ||
               steps[i].rows.end != steps[i - 1].rows.end;
    };
    readBand(bands[0], bands[0], steps[0].rows);
    // Declared after the bands: a read still running when this scope is left is waited for
    // before they go.
    std::future<void> pending;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool blending = steps[i].blending;
        const int y0 = steps[i].y0;
        if (pending.valid()) pending.get();
        Band& band = bands[slotOf(i)];
        const bool next = i + 1 < steps.size() && reads(i + 1);
        if (next && ahead)
            pending = std::async(std::launch::async, readBand, std::ref(bands[slotOf(i + 1)]),
                                 std::cref(band), steps[i + 1].rows);
        const Span cy{y0, std::min(height, y0 + core)};
        std::optional<Bitmap> out;
        if (blending) {
            out = Bitmap::tryCreateForOverwrite(width, cy.size(), PixelFormat::rgbaFloat,
                                                linearSRGB());
            if (!out) throw TessaryError("Cannot allocate the composite at this resolution.");
        }
        merge.outFirst = y0;
        // Tiles of at most tileSide, one item each layer of a tile outside the blend. In the
        // blend, where the band has fewer tiles than a whole number of rounds of the cores
        // takes, narrower ones fill the rounds (a preview's canvas is a few tiles).
        const int down = (cy.size() + tileSide - 1) / tileSide;
        int across = (width + tileSide - 1) / tileSide;
        if (blending) {
            const int cores = std::max(1, workerLimit());
            const int rounds = (across * down + cores - 1) / cores;
            across = std::clamp(rounds * cores / down, across, std::max(1, width / (2 * step)));
        }
        const int side = ((width + across - 1) / across + step - 1) / step * step;
        across = (width + side - 1) / side;
        const int items = blending ? 1 : int(layers.size());
        parallelFor(across * down * items, 1, [&](int begin, int end) {
            for (int item = begin; item < end; ++item) {
                const int t = item / items;
                const Span tx{t % across * side, std::min(width, (t % across + 1) * side)};
                const Span ty{y0 + t / across * tileSide,
                              std::min(cy.end, y0 + (t / across + 1) * tileSide)};
                merge.tile(band, tx, ty, blending, out ? &*out : nullptr,
                           std::size_t(item % items));
            }
        });
        if (blending) consume(Image(std::move(*out)), y0);
        if (!blending && (i + 1 == steps.size() || steps[i + 1].blending)) merge.blendCoarse();
        if (next && !ahead) readBand(bands[0], bands[0], steps[i + 1].rows);
    }
}

}  // namespace Composite
