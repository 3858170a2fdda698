// SPDX-License-Identifier: GPL-3.0-or-later
// mergeBands: the one driver of the merges over all layers at once, and the preflight every
// composite shares.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>

#include "engine/bands/merge_bands.h"
#include "engine/image/half_float.h"
#include "engine/image/half_frame.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"
#include "job/tessary_error.h"

namespace Composite {

void requireVisibleWeights(const std::vector<double>& weights) {
    const bool inRange = std::all_of(weights.begin(), weights.end(), [](double w) {
        return std::isfinite(w) && w >= 0 && w <= 100;
    });
    const bool visible =
        std::any_of(weights.begin(), weights.end(), [](double w) { return w > 0; });
    if (!inRange || !visible) throw TessaryError("Set at least one opacity above 0%.");
}

CanvasPixels preflight(Size canvas, const std::vector<double>& weights) {
    requireVisibleWeights(weights);
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    if (!(W >= 1 && H >= 1 && W < 2147483647.0 && H < 2147483647.0))
        throw TessaryError("Cannot allocate the composite at this resolution.");
    return {int(W), int(H)};
}

Bitmap compositeBitmap(int width, int height, bool overwrite) {
    std::optional<Bitmap> bitmap =
        overwrite
            ? Bitmap::tryCreateForOverwrite(width, height, PixelFormat::rgbaFloat, linearSRGB())
            : Bitmap::tryCreate(width, height, PixelFormat::rgbaFloat, linearSRGB());
    if (!bitmap) throw TessaryError("Cannot allocate the composite at this resolution.");
    return std::move(*bitmap);
}

namespace {

// Bytes of layer rows read for one streamed band (two are in memory), all layers together:
// large enough that each read is long and sequential, small enough to stay a small part of the
// memory of a save.
constexpr std::size_t bandBudget = std::size_t(48) << 20;

// Layers of a fold read from their sources at once, at most: each holds its file open.
constexpr int mostFoldSources = 16;

// Pixels a piece of a merged band is cut at: the stack's lanes (engine/stack/stack_lanes.h) take 8.
constexpr int pieceAlignment = 8;

// The rows one band holds of every layer: [top, bottom) of the canvas, the band's own rows
// [y0, y1) among them.
struct BandRows {
    int top = 0, y0 = 0, y1 = 0, bottom = 0;
};

BandRows bandAround(int y0, int y1, int reach, int height) {
    return {std::max(0, y0 - reach), y0, y1, std::min(height, y1 + reach)};
}

// Every layer's rows of one band, read into bitmaps of its own unless a layer's frame is in
// memory.
class LayerBand {
  public:
    // halves: half-precision frames are read in place (covered plans widen them: their
    // coverage is read from float alpha).
    LayerBand(const BandPlan& plan, int rows, bool halves) : m_plan(plan) {
        m_halves = halves && !plan.covered;
        for (const BandSource& layer : plan.layers)
            m_rows.push_back(layer.frame || (layer.half && m_halves)
                                 ? std::optional<Bitmap>()
                                 : compositeBitmap(plan.canvas.width, rows, true));
    }
    // The band's rows, before they are read.
    void hold(const BandRows& band) { m_band = band; }
    // Reads the rows held of layer i.
    void read(std::size_t i) {
        if (!m_rows[i]) return;
        const BandSource& layer = m_plan.layers[i];
        if (!layer.half) return layer.rows(*m_rows[i], m_band.top, m_band.bottom);
        for (int y = m_band.top; y < m_band.bottom; ++y)
            HalfFloat::widen(layer.half->row(y), layer.half->width(),
                             reinterpret_cast<float*>(m_rows[i]->row(y - m_band.top)));
    }
    // Pixel x of canvas row y of layer i at half precision, when it is read in place.
    const std::uint16_t* halfAt(std::size_t i, int y, int x) const {
        if (m_rows[i] || !m_plan.layers[i].half) return nullptr;
        return m_plan.layers[i].half->row(y) + 4 * std::size_t(x);
    }
    // Pixel x of canvas row y of layer i (y within the band read).
    const float* at(std::size_t i, int y, int x) const {
        if (!m_rows[i] && !m_plan.layers[i].frame) return nullptr;
        const std::uint8_t* row =
            m_rows[i] ? m_rows[i]->row(y - m_band.top) : m_plan.layers[i].frame->row(y);
        return reinterpret_cast<const float*>(row) + 4 * std::size_t(x);
    }
    std::size_t stride(std::size_t i) const {
        if (!m_rows[i] && !m_plan.layers[i].frame)
            return 4 * std::size_t(m_plan.layers[i].half->width());
        return (m_rows[i] ? m_rows[i]->bytesPerRow() : m_plan.layers[i].frame->bytesPerRow()) /
               sizeof(float);
    }
    const BandRows& rows() const { return m_band; }

  private:
    const BandPlan& m_plan;
    std::vector<std::optional<Bitmap>> m_rows;
    BandRows m_band;
    bool m_halves = false;
};

// One thread's part of a merge: its merge function and the pieces' layer views and coverage.
class PieceMerger {
  public:
    PieceMerger(const BandPlan& plan, const BandMerge& merge)
        : m_plan(plan), m_merge(merge.worker()), m_layers(plan.layers.size()) {}

    // Merges columns [x0, x0 + n) of the band's rows [y0, y1) into out (row y0's pixel x0).
    void mergePiece(const LayerBand& band, int y0, int y1, int x0, int n, int above, int below,
                    float* out, std::size_t outStride) {
        const int given = above + (y1 - y0) + below;
        if (m_plan.covered)
            m_coverage.resize(m_layers.size() * std::size_t(n) * std::size_t(given));
        for (std::size_t i = 0; i < m_layers.size(); ++i) {
            PieceLayer& layer = m_layers[i];
            layer.pixels = band.at(i, y0, x0);
            layer.half = band.halfAt(i, y0, x0);
            layer.stride = band.stride(i);
            layer.weight = m_plan.layers[i].weight;
            layer.gain = m_plan.layers[i].gain;
            layer.reference = m_plan.layers[i].reference;
            layer.coverage = nullptr;
            if (!m_plan.covered) continue;
            std::uint8_t* coverage = &m_coverage[i * std::size_t(n) * std::size_t(given)];
            for (int j = 0; j < given; ++j) {
                const float* pixels = band.at(i, y0 - above + j, x0);
                std::uint8_t* rowCoverage = coverage + std::size_t(j) * std::size_t(n);
                for (int x = 0; x < n; ++x)
                    rowCoverage[x] = pixels[4 * std::size_t(x) + 3] > 0 ? 255 : 0;
            }
            layer.coverage = coverage + std::size_t(above) * std::size_t(n);
        }
        const MergePiece piece{m_layers.data(), int(m_layers.size()), n, y1 - y0, above, below};
        m_merge(piece, out, outStride);
    }

  private:
    const BandPlan& m_plan;
    MergeRows m_merge;
    std::vector<PieceLayer> m_layers;
    std::vector<std::uint8_t> m_coverage;
};

// Sources in memory: small bands, each read, merged and handed on by one thread.
void mergeInMemory(const BandPlan& plan, const BandMerge& merge, const BandSink& sink) {
    const int width = plan.canvas.width, height = plan.canvas.height;
    // Small bands keep every core busy on a canvas of a few hundred rows, and their rows in
    // cache from reading to the sink.
    const int rowsPerItem = merge.reach > 0 ? height : std::max(1, 4096 / width);
    parallelFor(height, rowsPerItem, [&](int begin, int end) {
        const BandRows rows = bandAround(begin, end, merge.reach, height);
        LayerBand band(plan, rows.bottom - rows.top, merge.halves);
        band.hold(rows);
        for (std::size_t i = 0; i < plan.layers.size(); ++i) band.read(i);
        PieceMerger merger(plan, merge);
        Bitmap out = compositeBitmap(width, end - begin, true);
        merger.mergePiece(band, begin, end, 0, width, begin - rows.top, rows.bottom - end,
                          reinterpret_cast<float*>(out.data()), out.bytesPerRow() / sizeof(float));
        sink(Image(std::move(out)), begin);
    });
}

// Sources that read files or decode: long bands read ahead while the one before is merged.
void mergeStreamed(const BandPlan& plan, const BandMerge& merge, const BandSink& sink) {
    const int width = plan.canvas.width, height = plan.canvas.height;
    const std::size_t layers = plan.layers.size();
    const std::size_t bandRowBytes = std::max<std::size_t>(1, layers) * std::size_t(width) * 16;
    const int bandRows =
        plan.bandRows > 0
            ? std::min(plan.bandRows, height)
            : int(std::clamp<std::size_t>(bandBudget / bandRowBytes,
                                          std::size_t(std::min(height, 1 + 2 * merge.reach)),
                                          std::size_t(height)));
    const int held = std::min(height, bandRows + 2 * merge.reach);
    // Two bands of every layer's rows: the next is read while this one is merged.
    LayerBand bands[2] = {LayerBand(plan, held, merge.halves), LayerBand(plan, held, merge.halves)};
    // The layers of a band are read side by side on all cores: one thread alone copies from
    // a file more slowly than the merge consumes the rows, and a layer read from its photo
    // decodes there.
    const auto readBand = [&](int y0, LayerBand& band) {
        band.hold(bandAround(y0, std::min(height, y0 + bandRows), merge.reach, height));
        parallelFor(int(layers), 1, [&](int begin, int end) {
            for (auto i = std::size_t(begin); i < std::size_t(end); ++i) band.read(i);
        });
    };
    // Declared after the bands: a read still running when this scope is left is waited for
    // before they go.
    std::future<void> pending = std::async(std::launch::async, readBand, 0, std::ref(bands[0]));
    for (int y0 = 0, b = 0; y0 < height; y0 += bandRows, b ^= 1) {
        const int rows = std::min(bandRows, height - y0);
        pending.get();
        if (y0 + bandRows < height)
            pending =
                std::async(std::launch::async, readBand, y0 + bandRows, std::ref(bands[b ^ 1]));
        const LayerBand& band = bands[b];
        const int above = y0 - band.rows().top, below = band.rows().bottom - (y0 + rows);
        Bitmap out = compositeBitmap(width, rows, true);
        const std::size_t outStride = out.bytesPerRow() / sizeof(float);
        float* const outPixels = reinterpret_cast<float*>(out.data());
        if (merge.reach > 0) {
            PieceMerger(plan, merge)
                .mergePiece(band, y0, y0 + rows, 0, width, above, below, outPixels, outStride);
        } else {
            // Pieces of rows, enough of them to keep every core busy when the bands are short
            // (many layers); each pixel is merged on its own, so the cut changes no pixel.
            const int pieces = std::clamp(3 * workerLimit() / rows, 1, std::max(1, width / 256));
            const int pieceWidth = ((width + pieces - 1) / pieces + pieceAlignment - 1) /
                                   pieceAlignment * pieceAlignment;
            parallelFor(rows * pieces, 1, [&](int begin, int end) {
                PieceMerger merger(plan, merge);
                for (int item = begin; item < end; ++item) {
                    const int j = item / pieces;
                    const int x0 = std::min(width, item % pieces * pieceWidth);
                    const int n = std::min(width - x0, pieceWidth);
                    if (n <= 0) continue;
                    merger.mergePiece(band, y0 + j, y0 + j + 1, x0, n, 0, 0,
                                      outPixels + std::size_t(j) * outStride + 4 * std::size_t(x0),
                                      outStride);
                }
            });
        }
        sink(Image(std::move(out)), y0);
    }
}

}  // namespace

void mergeBands(const BandPlan& plan, const BandMerge& merge, const BandSink& sink) {
    if (plan.canvas.width < 1 || plan.canvas.height < 1 || plan.layers.empty()) return;
    if (plan.streamed)
        mergeStreamed(plan, merge, sink);
    else
        mergeInMemory(plan, merge, sink);
}

namespace {

// Bands of a streamed group of a fold that its layers read ahead of the fold, the one folded
// among them.
constexpr int foldedAhead = 2;

// Rows of a band folded through a run of layers read in any order: small enough that the band
// of the accumulator and of one layer stay in a core's cache.
constexpr int anyOrderRows = 32;

// The layers of one group of a fold, read by rows and folded into the accumulator.
class FoldGroup {
  public:
    FoldGroup(Bitmap& accumulator, const Fold& fold) : m_accumulator(accumulator), m_fold(fold) {}

    int size() const { return int(m_layers.size()); }
    void add(FoldLayer layer) { m_layers.push_back(std::move(layer)); }

    // Folds the group's layers, in their order, and releases them.
    void fold() {
        if (m_layers.empty()) return;
        const bool anyOrder = std::all_of(m_layers.begin(), m_layers.end(),
                                          [](const FoldLayer& layer) { return layer.anyOrder; });
        if (anyOrder)
            foldInCache();
        else
            foldStreamed();
        m_layers.clear();
    }

  private:
    void addRows(int y0, const Bitmap& rows, int j0, int j1, const FoldLayer& layer) const {
        const int width = m_accumulator.width();
        for (int j = j0; j < j1; ++j)
            m_fold.add(reinterpret_cast<float*>(m_accumulator.row(y0 + j)),
                       reinterpret_cast<const float*>(rows.row(j)), width, layer.weight,
                       layer.gain);
    }

    // Small bands on all cores, each read from every layer in turn into a bitmap of its thread
    // and folded while both are in cache.
    void foldInCache() {
        const int width = m_accumulator.width(), height = m_accumulator.height();
        const int bands = (height + anyOrderRows - 1) / anyOrderRows;
        // A few chunks a thread, each with its bitmap.
        const int grain = std::max(1, bands / (3 * workerLimit()));
        parallelFor(bands, grain, [&](int begin, int end) {
            const ScopedWorkerLimit oneThread(1);  // the bands are the parallel work
            Bitmap rows = compositeBitmap(width, anyOrderRows, true);
            for (int band = begin; band < end; ++band) {
                const int y0 = band * anyOrderRows, y1 = std::min(height, y0 + anyOrderRows);
                for (const FoldLayer& layer : m_layers) {
                    layer.rows(rows, y0, y1);
                    addRows(y0, rows, 0, y1 - y0, layer);
                }
            }
        });
    }

    // Long bands from the top, each layer read by a thread of its own (a photo's decoder runs
    // on one core) a few bands ahead of the fold, which takes each band once every layer has
    // read it.
    void foldStreamed() {
        const int width = m_accumulator.width(), height = m_accumulator.height();
        const std::size_t layers = m_layers.size();
        const std::size_t rowBytes = layers * std::size_t(width) * 16;
        const int bandRows =
            int(std::clamp<std::size_t>(bandBudget / foldedAhead / rowBytes, 1, height));
        const int bands = (height + bandRows - 1) / bandRows;
        // Band b of layer g is read into slot b % foldedAhead of that layer.
        std::vector<std::vector<Bitmap>> slots(layers);
        for (std::vector<Bitmap>& layer : slots)
            for (int k = 0; k < foldedAhead; ++k)
                layer.push_back(compositeBitmap(width, bandRows, true));
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> read(layers, 0);  // bands each layer has read
        int folded = 0;                    // bands folded
        bool stop = false;
        std::exception_ptr failure;
        const auto readLayer = [&](std::size_t g) {
            const ScopedWorkerLimit oneThread(1);  // the layers are the parallel work
            try {
                for (int b = 0; b < bands; ++b) {
                    {
                        std::unique_lock lock(mutex);
                        changed.wait(lock, [&] { return stop || b - folded < foldedAhead; });
                        if (stop) return;
                    }
                    const int y0 = b * bandRows;
                    m_layers[g].rows(slots[g][std::size_t(b % foldedAhead)], y0,
                                     std::min(height, y0 + bandRows));
                    const std::lock_guard lock(mutex);
                    read[g] = b + 1;
                    changed.notify_all();
                }
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                stop = true;
                changed.notify_all();
            }
        };
        {
            // Stops the readers and waits for them, however this scope is left.
            struct Readers {
                std::mutex& mutex;
                std::condition_variable& changed;
                bool& stop;
                std::vector<std::future<void>> running;
                ~Readers() {
                    {
                        const std::lock_guard lock(mutex);
                        stop = true;
                    }
                    changed.notify_all();
                    for (std::future<void>& reader : running) reader.wait();
                }
            } readers{mutex, changed, stop, {}};
            for (std::size_t g = 0; g < layers; ++g)
                readers.running.push_back(std::async(std::launch::async, readLayer, g));
            const int rowGrain = std::max(1, 32768 / width);
            for (int b = 0; b < bands; ++b) {
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] {
                        return stop ||
                               std::all_of(read.begin(), read.end(), [&](int n) { return n > b; });
                    });
                    if (stop) break;
                }
                const int y0 = b * bandRows, y1 = std::min(height, y0 + bandRows);
                parallelFor(y1 - y0, rowGrain, [&](int begin, int end) {
                    for (std::size_t g = 0; g < layers; ++g)
                        addRows(y0, slots[g][std::size_t(b % foldedAhead)], begin, end,
                                m_layers[g]);
                });
                const std::lock_guard lock(mutex);
                folded = b + 1;
                changed.notify_all();
            }
        }
        if (failure) std::rethrow_exception(failure);
    }

    Bitmap& m_accumulator;
    const Fold& m_fold;
    std::vector<FoldLayer> m_layers;
};

}  // namespace

void foldLayers(CanvasPixels canvas, int count, const std::function<FoldLayer(int i)>& layerAt,
                const Fold& fold, const BandSink& sink) {
    const int width = canvas.width, height = canvas.height;
    Bitmap accumulator = compositeBitmap(width, height, bool(fold.start));
    const auto rowOf = [&](int y) { return reinterpret_cast<float*>(accumulator.row(y)); };
    const int rowGrain = std::max(1, 32768 / width);
    if (fold.start)
        parallelFor(height, rowGrain, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) fold.start(rowOf(y), width);
        });
    // Layers read from sources are read a few at once; each holds its file open until its group
    // is folded.
    const int most = std::clamp(std::min(workerLimit(), openFileAllowance()), 1, mostFoldSources);
    FoldGroup group(accumulator, fold);
    for (int i = 0; i < count; ++i) {
        FoldLayer layer = layerAt(i);
        if (layer.rows) {
            group.add(std::move(layer));
            if (group.size() == most) group.fold();
            continue;
        }
        // The layers before it first, so that every pixel takes the layers in blend order.
        group.fold();
        if (layer.draw) {
            layer.draw(accumulator, layer.weight);
            continue;
        }
        parallelFor(height, rowGrain, [&](int begin, int end) {
            for (int y = begin; y < end; ++y)
                fold.add(rowOf(y), reinterpret_cast<const float*>(layer.frame.row(y)), width,
                         layer.weight, layer.gain);
        });
        // The frame is released before the next layer is asked for.
    }
    group.fold();
    if (fold.finish)
        parallelFor(height, rowGrain, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) fold.finish(rowOf(y), width);
        });
    sink(Image(std::move(accumulator)), 0);
}

}  // namespace Composite
