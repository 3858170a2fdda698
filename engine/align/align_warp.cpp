// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment::fitAligned and Alignment::addAligned: every canvas pixel is traced back through
// the placement and the cover scaling to a position on the source image and sampled there with
// a Lanczos-3 kernel, so an aligned frame is resampled exactly once, like a fitted one.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/align/align_sampling.h"
#include "engine/align/alignment.h"
#include "engine/image/draw.h"
#include "engine/image/source.h"
#include "engine/platform/parallel.h"
#include "engine/platform/vector_paths.h"
#include "job/tessary_error.h"

namespace Alignment {

namespace {

// The four channels of a pixel, added and scaled together; a pair of neighbouring pixels.
using Pixel = float __attribute__((vector_size(16)));
using Pair = float __attribute__((vector_size(32)));

Pixel load(const float* p) {
    Pixel v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

const LanczosTable& lanczos() {
    static const LanczosTable table;
    return table;
}

const LanczosPhases& lanczosPhases() {
    static const LanczosPhases phases;
    return phases;
}

// The six horizontal weights of every phase, each repeated over a pixel's four channels, so
// that one pair of lanes weighs two neighbouring source pixels at once.
class PairedPhases {
  public:
    PairedPhases() : m_weights(std::size_t(LanczosPhases::steps + 1) * 24) {
        const LanczosPhases& phases = lanczosPhases();
        for (int k = 0; k <= LanczosPhases::steps; ++k)
            for (int i = 0; i < 24; ++i)
                m_weights[std::size_t(24 * k + i)] = phases.phase(k)[i / 4];
    }
    const float* at(int k) const { return m_weights.data() + 24 * k; }

  private:
    std::vector<float> m_weights;
};

const PairedPhases& pairedPhases() {
    static const PairedPhases phases;
    return phases;
}

// The rows [first, last) of a source image of width x height pixels of rgbaFloat, held in
// memory: all of a decoded image, or the window of a photo's rows that a band reaches.
struct SourceRows {
    const std::uint8_t* const* rows = nullptr;  // row y at rows[y - first]
    int width = 0, height = 0;
    int first = 0, last = 0;

    const std::uint8_t* bytes(int y) const { return rows[y - first]; }
    const float* row(int y) const { return reinterpret_cast<const float*>(bytes(y)); }
};

// All the rows of a decoded image.
class WholeRows {
  public:
    explicit WholeRows(const Composite::Image& image) : m_pointers(std::size_t(image.height())) {
        for (int y = 0; y < image.height(); ++y) m_pointers[std::size_t(y)] = image.row(y);
        m_rows = {m_pointers.data(), image.width(), image.height(), 0, image.height()};
    }
    const SourceRows& rows() const { return m_rows; }

  private:
    std::vector<const std::uint8_t*> m_pointers;
    SourceRows m_rows;
};

// Canvas row y of the moved image (width pixels of rgbaFloat) into out. Most pixels take the
// unscaled six-by-six kernel inside the source, two taps to a vector.
[[gnu::always_inline]] inline void warpRowWith(const SourceRows& source, const SourceMap& toSource,
                                               int y, int width, float* out) {
    const LanczosTable& kernel = lanczos();
    const LanczosPhases& phases = lanczosPhases();
    const PairedPhases& paired = pairedPhases();
    const bool unscaled = toSource.filterScale() == 1.0;
    const int sw = source.width, sh = source.height;
    const double w = sw, h = sh;
    // The rows held: all of them, or a window that holds every row the pixels here reach.
    const int top = source.first, bottom = source.last;
    // An affine placement steps evenly along the row: no matrix product per pixel.
    const bool linear = toSource.linear();
    const SourceMap::RowLine line = linear ? toSource.rowLine(y) : SourceMap::RowLine{};
    Taps tx, ty;
    for (int x = 0; x < width; ++x, out += 4) {
        double u = line.u + x * line.du, v = line.v + x * line.dv;
        if (!linear) {
            const auto position = toSource(x + 0.5, y + 0.5);
            u = position[0], v = position[1];
        }
        if (!(u >= 0 && u <= w && v >= 0 && v <= h)) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        if (unscaled) {
            int fx = 0, fy = 0;
            const int kx = LanczosPhases::phaseAt(u, fx), ky = LanczosPhases::phaseAt(v, fy);
            if (fx >= 0 && fx + 6 <= sw && fy >= top && fy + 6 <= bottom) {
                // Six by six taps, inside the source: the common case, written out.
                const float* wx = paired.at(kx);
                const float* wy = phases.phase(ky);
                Pair w01, w23, w45, a, b, c;
                std::memcpy(&w01, wx, sizeof w01);
                std::memcpy(&w23, wx + 8, sizeof w23);
                std::memcpy(&w45, wx + 16, sizeof w45);
                Pair acc = {0, 0, 0, 0, 0, 0, 0, 0};
                for (int j = 0; j < 6; ++j) {
                    const std::uint8_t* p = source.bytes(fy + j) + 16 * fx;
                    std::memcpy(&a, p, sizeof a);
                    std::memcpy(&b, p + 32, sizeof b);
                    std::memcpy(&c, p + 64, sizeof c);
                    acc += wy[j] * (w01 * a + w23 * b + w45 * c);
                }
                const Pixel sum =
                    Pixel{acc[0], acc[1], acc[2], acc[3]} + Pixel{acc[4], acc[5], acc[6], acc[7]};
                std::memcpy(out, &sum, sizeof sum);
                continue;
            }
            phases.tapsAt(u, tx);
            phases.tapsAt(v, ty);
        } else {
            tapsAt(u, toSource.filterScale(), kernel, tx);
            tapsAt(v, toSource.filterScale(), kernel, ty);
        }
        Pixel acc = {0, 0, 0, 0};
        if (tx.first >= 0 && tx.first + tx.count <= sw && ty.first >= top &&
            ty.first + ty.count <= bottom) {
            for (int j = 0; j < ty.count; ++j) {
                const float* row = source.row(ty.first + j) + 4 * tx.first;
                Pixel sum = {0, 0, 0, 0};
                for (int i = 0; i < tx.count; ++i) sum += tx.weights[i] * load(row + 4 * i);
                acc += ty.weights[j] * sum;
            }
        } else {  // near the border: the taps outside read the edge pixels
            for (int j = 0; j < ty.count; ++j) {
                const int sy = std::clamp(ty.first + j, std::max(0, top), std::min(sh, bottom) - 1);
                const float* row = source.row(sy);
                Pixel sum = {0, 0, 0, 0};
                for (int i = 0; i < tx.count; ++i)
                    sum += tx.weights[i] * load(row + 4 * std::clamp(tx.first + i, 0, sw - 1));
                acc += ty.weights[j] * sum;
            }
        }
        std::memcpy(out, &acc, sizeof acc);
    }
}

// The same, compiled for the wider vectors of newer processors. The engine contracts no
// multiply-add (CMakeLists.txt), so the pixels are the plain twin's to the bit.
[[gnu::target("avx2")]] void warpRowWide(const SourceRows& source, const SourceMap& toSource, int y,
                                         int width, float* out) {
    warpRowWith(source, toSource, y, width, out);
}

void warpRowPlain(const SourceRows& source, const SourceMap& toSource, int y, int width,
                  float* out) {
    warpRowWith(source, toSource, y, width, out);
}

// The processor asked once (a plain call, not a resolver the loader runs: sanitizers could not
// yet run code then); the vector paths may be turned off at any time.
void warpRow(const SourceRows& source, const SourceMap& toSource, int y, int width, float* out) {
    static const bool wide = __builtin_cpu_supports("avx2");
    (wide && Composite::VectorPaths::enabled() ? warpRowWide : warpRowPlain)(source, toSource, y,
                                                                             width, out);
}

// The rows of a photo that the bands of movedRows reach, [first, first + count): row y in ring
// row y % (its height), so that the rows a band reaches again stay where they are; and the
// bitmap that newly reached rows are read into.
struct RowWindow {
    std::optional<Composite::Bitmap> ring;
    std::optional<Composite::Bitmap> reading;
    int first = 0, count = 0;
    std::vector<const std::uint8_t*> rows;  // where rows first to first + count lie
};

std::optional<Composite::Bitmap> windowBitmap(int width, int height) {
    return Composite::Bitmap::tryCreateForOverwrite(
        width, height, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
}

// Makes window hold the photo's rows [first, last): the rows it held that are still reached
// stay, the others are read from photoRows, at most `piece` rows at a time (what a band reads
// anew once the window has filled). False when memory runs out.
bool reach(RowWindow& window, const Composite::RowSource& photoRows, int width, int first, int last,
           int piece) {
    const int count = last - first;
    const int keptFrom = std::max(first, window.first);
    const int keptTo = std::min(last, window.first + window.count);
    const bool kept = keptFrom < keptTo;
    const std::size_t rowBytes = 16 * std::size_t(width);
    if (!window.ring || window.ring->height() < count) {
        // Room for a few rows more, so that a band reaching a little further fits.
        auto larger = windowBitmap(width, count + count / 4 + 8);
        if (!larger) return false;
        for (int y = keptFrom; y < keptTo; ++y)
            std::memcpy(larger->row(y % larger->height()),
                        window.ring->row(y % window.ring->height()), rowBytes);
        window.ring = std::move(larger);
    }
    Composite::Bitmap& ring = *window.ring;
    window.count = 0;  // until every row is in place
    const auto read = [&](int from, int to) {
        if (from >= to) return true;
        // Bands may grow (a merge's second pass reads more rows at once than its first).
        if (!window.reading || window.reading->height() < piece)
            window.reading = windowBitmap(width, piece);
        if (!window.reading) return false;
        for (int y0 = from; y0 < to; y0 += piece) {
            const int y1 = std::min(to, y0 + piece);
            photoRows(*window.reading, y0, y1);
            for (int y = y0; y < y1; ++y)
                std::memcpy(ring.row(y % ring.height()), window.reading->row(y - y0), rowBytes);
        }
        return true;
    };
    if (!(kept ? read(first, keptFrom) && read(keptTo, last) : read(first, last))) return false;
    window.first = first;
    window.count = count;
    window.rows.resize(std::size_t(count));
    for (int y = first; y < last; ++y)
        window.rows[std::size_t(y - first)] = ring.row(y % ring.height());
    return true;
}

}  // namespace

Composite::Image fitAligned(const Composite::Image& image, Composite::Size canvas,
                            const Placement& given, const std::string& photoName) {
    using namespace Composite;
    const auto failure = [&] { return TessaryError("Cannot render " + photoName + "."); };
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    if (!image || !(W >= 1 && H >= 1) || W > 1e9 || H > 1e9) throw failure();
    const Image source = converted(image, PixelFormat::rgbaFloat, linearSRGB());
    auto bitmap =
        Bitmap::tryCreateForOverwrite(int(W), int(H), PixelFormat::rgbaFloat, linearSRGB());
    if (!bitmap) throw failure();
    const SourceMap toSource(given, W, H, source.width(), source.height());
    const WholeRows whole(source);
    const int width = int(W);
    parallelFor(int(H), std::max(1, 16384 / width), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            warpRow(whole.rows(), toSource, y, width, reinterpret_cast<float*>(bitmap->row(y)));
    });
    return Image(std::move(*bitmap));
}

void addAligned(const Composite::Image& image, const Placement& placement, float weight,
                Composite::Bitmap& sums, const std::string& photoName) {
    using namespace Composite;
    if (!image) throw TessaryError("Cannot render " + photoName + ".");
    const Image source = converted(image, PixelFormat::rgbaFloat, linearSRGB());
    const int width = sums.width();
    const SourceMap toSource(placement, width, sums.height(), source.width(), source.height());
    const WholeRows whole(source);
    parallelFor(sums.height(), std::max(1, 16384 / width), [&](int begin, int end) {
        std::vector<float> row(4 * std::size_t(width));
        for (int y = begin; y < end; ++y) {
            warpRow(whole.rows(), toSource, y, width, row.data());
            float* acc = reinterpret_cast<float*>(sums.row(y));
            for (std::size_t i = 0; i < row.size(); ++i) acc[i] += weight * row[i];
        }
    });
}

Composite::RowSource movedRows(Composite::RowSource photoRows, Composite::Size photoSize,
                               Composite::Size canvas, const Placement& placement,
                               const std::string& photoName) {
    using namespace Composite;
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    const int sw = int(photoSize.width), sh = int(photoSize.height);
    if (!photoRows || !(W >= 1 && H >= 1) || W > 1e9 || H > 1e9 || sw < 1 || sh < 1)
        throw TessaryError("Cannot render " + photoName + ".");
    const auto map = std::make_shared<const SourceMap>(placement, W, H, sw, sh);
    const auto window = std::make_shared<RowWindow>();
    return [photoRows = std::move(photoRows), map, window, W, H, sw, sh, photoName](
               Bitmap& out, int y0, int y1) {
        const int width = int(W);
        if (out.width() != width || out.height() < y1 - y0 || y0 < 0 || y1 > int(H) || y0 >= y1)
            throw TessaryError("Cannot finish the composite.");
        // The rows the band reaches: a placement maps the band's rectangle onto the
        // quadrilateral of its mapped corners, widened by the kernel's reach.
        double top = 1e300, bottom = -1e300;
        for (const double y : {double(y0), double(y1)})
            for (const double x : {0.0, W}) {
                const double v = (*map)(x, y)[1];
                top = std::min(top, v), bottom = std::max(bottom, v);
            }
        const int margin = int(std::ceil(3 * map->filterScale())) + 2;
        int first = 0, last = 0;  // nothing reached: the band lies off the photo
        if (top <= bottom && top < sh + margin && bottom > -margin) {
            first = std::clamp(int(std::floor(top)) - margin, 0, sh);
            last = std::clamp(int(std::ceil(bottom)) + margin, 0, sh);
        }
        if (first >= last) {
            for (int j = 0; j < y1 - y0; ++j) std::memset(out.row(j), 0, 16 * std::size_t(width));
            return;
        }
        if (!reach(*window, photoRows, sw, first, last, std::max(16, y1 - y0)))
            throw TessaryError("Cannot allocate the composite at this resolution.");
        const SourceRows rows{window->rows.data(), sw, sh, first, last};
        parallelFor(y1 - y0, std::max(1, 16384 / width), [&](int begin, int end) {
            for (int j = begin; j < end; ++j)
                warpRow(rows, *map, y0 + j, width, reinterpret_cast<float*>(out.row(j)));
        });
    };
}

}  // namespace Alignment
