// SPDX-License-Identifier: GPL-3.0-or-later
// EditorModel's preview pipeline: loading the photos once, then coalesced background renders
// whose results are published only while they answer the newest request.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "editor/editor_model.h"
#include "editor/preview_render.h"
#include "editor/qt_image.h"
#include "engine/image/draw.h"
#include "engine/image/fit.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"
#include "job/tessary_error.h"

namespace {

struct LoadOutcome {
    std::vector<Composite::Size> sizes;
    std::vector<Composite::Image> thumbnails;
    std::vector<QImage> rowImages;
    std::map<int, Composite::HalfFrame> frames;  // for the first preview, by photo index
    std::optional<QString> failure;
};

// The layer frames the first preview will blend, made as each thumbnail comes in: they need
// nothing but the thumbnail, so they are made beside the other photos' decoding, and the first
// render only blends.
struct FirstFrames {
    Composite::Size canvas;
    WhiteEdgeFill fill = WhiteEdgeFill::off;
    std::vector<bool> wanted;  // per photo index; empty when the render makes its own frames

    explicit FirstFrames(const PreviewRequest& first)
        : canvas(first.plan.canvas), fill(first.plan.fill) {
        if (first.plan.reference || first.plan.align) return;
        wanted.assign(first.plan.photos.size(), false);
        for (std::size_t k = 0; k < first.plan.blendOrder.size(); ++k)
            if (first.plan.layerWeights[k] > 0)
                wanted[std::size_t(first.plan.blendOrder[k])] = true;
    }
    bool wants(int index) const {
        return std::size_t(index) < wanted.size() && wanted[std::size_t(index)];
    }
};

}  // namespace

// A small sRGB copy for the photo row, drawn the colour-managed way.
QImage EditorModel::rowImage(const Composite::Image& thumbnail) {
    const Composite::Size size =
        Composite::resized(thumbnail.size(), EditorModel::rowThumbnailLongEdge);
    Composite::Bitmap bitmap = Composite::rgbContext(size, 8, Composite::sRGB());
    Composite::draw(thumbnail, bitmap, Composite::Rect{0, 0, size.width, size.height});
    makeOpaque(bitmap);
    return qImageOf(Composite::Image(std::move(bitmap)));
}

namespace {

// What decoding one thumbnail may hold at once: the photo decoded at up to 16 bits in three
// bands (formats without reduced decoding), plus the float thumbnail and its 16-bit copy, plus
// its layer frame (fitted and filled in float, then at half precision). An estimate that errs
// high, so that the budget below holds.
double loadingBytes(Composite::Size source, Composite::Size canvas, int thumbnailLongEdge) {
    const double thumbnailPixels = double(thumbnailLongEdge) * double(thumbnailLongEdge);
    return source.width * source.height * 6 + thumbnailPixels * 24 +
           canvas.width * canvas.height * 40;
}

// The thumbnail as a job of many photos keeps it: 16-bit linear Rec. 2020, half the bytes of
// float and steps 20 times finer than the 8-bit preview's, in a gamut beyond the preview's;
// unless it has transparent pixels, which only the float frame keeps.
Composite::Image compactThumbnail(Composite::Image thumbnail) {
    if (thumbnail.format() != Composite::PixelFormat::rgbaFloat) return thumbnail;
    for (int y = 0; y < thumbnail.height(); ++y) {
        const float* px = reinterpret_cast<const float*>(thumbnail.row(y));
        for (int x = 0; x < thumbnail.width(); ++x)
            if (px[4 * x + 3] != 1.0f) return thumbnail;
    }
    return Composite::converted(thumbnail, Composite::PixelFormat::rgbx16, Composite::displayP3());
}

// Lets photos start decoding while what they may hold fits the budget; one photo always may.
class LoadingBudget {
  public:
    explicit LoadingBudget(double bytes) : m_free(bytes) {}

    double acquire(double bytes) {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_inFlight == 0 || bytes <= m_free; });
        m_free -= bytes;
        ++m_inFlight;
        return bytes;
    }
    void release(double bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_free += bytes;
            --m_inFlight;
        }
        m_room.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_room;  // a photo finished
    double m_free;                   // bytes not promised to a photo in flight
    int m_inFlight = 0;
};

// One photo's part of loading: its size, then its thumbnails, or the failure of either.
struct PhotoLoad {
    Composite::Size size;
    Composite::Image thumbnail;
    QImage rowImage;
    Composite::HalfFrame frame;  // empty unless the first preview wants it
    std::optional<QString> failure;
};

// The photos are read several at once, each its size and then its thumbnails (bounded by the
// cores and by a quarter of the memory), on behalf of the one loading item. The outcome is the
// one of a loop in photo order: the failure of the lowest photo index wins, and photos after
// it need not be decoded.
LoadOutcome loadPhotos(const std::vector<InputPhoto>& photos, const EditorEngine& engine,
                       const FirstFrames& first, const EditorModel::PreviewSizes& sizes) {
    const int count = int(photos.size());
    std::vector<PhotoLoad> loads(photos.size());
    std::atomic<int> firstFailure{count};
    // Any thrown value counts, an exception or not: a failure must reach the user.
    const auto failed = [&](int index, std::exception_ptr failure) {
        loads[std::size_t(index)].failure = QString::fromStdString(describe(failure));
        int seen = firstFailure.load();
        while (index < seen && !firstFailure.compare_exchange_weak(seen, index)) {
        }
    };
    LoadingBudget budget(double(Composite::physicalMemoryBytes()) / 4);
    Composite::parallelFor(count, 1, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            if (i > firstFailure.load()) return;
            PhotoLoad& load = loads[std::size_t(i)];
            // The size comes from the file's header, read before the photo's decoding: its
            // failure is the photo's failure as the thumbnail's would be.
            try {
                load.size = engine.sourceSize(photos[std::size_t(i)]);
            } catch (...) {
                failed(i, std::current_exception());
                continue;
            }
            const double held =
                budget.acquire(loadingBytes(load.size, first.canvas, sizes.thumbnailLongEdge));
            try {
                load.thumbnail = engine.thumbnail(photos[std::size_t(i)], sizes.thumbnailLongEdge);
                if (sizes.compactThumbnails) load.thumbnail = compactThumbnail(load.thumbnail);
                load.rowImage = EditorModel::rowImage(load.thumbnail);
            } catch (...) {
                failed(i, std::current_exception());
            }
            if (!load.failure && first.wants(i)) {
                try {
                    load.frame = makeLayerFrame(load.thumbnail, first.canvas, first.fill,
                                                photos[std::size_t(i)].name, engine);
                } catch (...) {
                    // Not a loading failure: the render makes the frame again and reports why
                    // it cannot.
                }
            }
            budget.release(held);
        }
    });
    LoadOutcome outcome;
    if (firstFailure.load() < count) {
        outcome.failure = loads[std::size_t(firstFailure.load())].failure;
        return outcome;
    }
    for (int i = 0; i < count; ++i) {
        PhotoLoad& load = loads[std::size_t(i)];
        if (load.frame) outcome.frames[i] = std::move(load.frame);
        outcome.sizes.push_back(load.size);
        outcome.thumbnails.push_back(std::move(load.thumbnail));
        outcome.rowImages.push_back(std::move(load.rowImage));
    }
    return outcome;
}

}  // namespace

EditorModel::PreviewSizes EditorModel::previewSizesFor(int photoCount, Composite::Size canvasPhoto,
                                                       bool aligned) {
    const double budget =
        std::min(previewMemoryBudget, double(Composite::physicalMemoryBytes()) / 8);
    const double longSide = std::max(canvasPhoto.width, canvasPhoto.height);
    const double aspect =
        longSide > 0 ? std::min(canvasPhoto.width, canvasPhoto.height) / longSide : 1;
    const double photos = std::max(photoCount, 1);
    const double thumbnail = thumbnailLongEdge, canvas = previewLongEdge;
    PreviewSizes sizes;
    // Float thumbnails (16 bytes a pixel) and half-precision frames (8) at full size.
    if (aspect * photos * (16 * thumbnail * thumbnail + 8 * canvas * canvas) > budget) {
        sizes.compactThumbnails = true;
        // Per photo and square pixel of the canvas's long edge: the 16-bit thumbnail's 8 bytes
        // (its long edge in proportion) and the frame's 8.
        const double ratio = thumbnail / canvas;
        const double fitting = std::sqrt(budget / (8 * aspect * (ratio * ratio + 1) * photos));
        if (fitting < canvas) {
            sizes.canvasLongEdge = std::max(smallestPreviewLongEdge, std::floor(fitting));
            sizes.thumbnailLongEdge = int(std::ceil(sizes.canvasLongEdge * ratio));
        }
    }
    if (!aligned) return sizes;
    // The aligned frames are float with coverage, 16 bytes a pixel.
    const double thumbnails = (sizes.compactThumbnails ? 8 : 16) * aspect * photos *
                              double(sizes.thumbnailLongEdge) * sizes.thumbnailLongEdge;
    const double frames = std::sqrt(std::max(budget - thumbnails, 0.0) / (16 * aspect * photos));
    sizes.canvasLongEdge =
        std::clamp(std::floor(frames), smallestPreviewLongEdge, sizes.canvasLongEdge);
    return sizes;
}

EditorModel::PreviewSizes EditorModel::previewSizes() const {
    return previewSizesFor(int(m_manifest.inputs.size()), size(), alignPhotos());
}

void EditorModel::start() {
    if (m_started) return;
    m_started = true;
    setStatus(QStringLiteral("Preparing preview\u2026"));
    const auto unavailable = [this](const QString& failure) {
        setStatus(QStringLiteral("Preview unavailable"));
        setError(failure);
    };
    m_work.async(
        [this, unavailable, photos = m_manifest.inputs, first = previewSnapshot(),
         sizes = previewSizes()] {
            LoadOutcome outcome = loadPhotos(photos, m_engine, FirstFrames(first), sizes);
            // The cache belongs to the work queue, on which this runs.
            if (!outcome.failure) primeCache(first, *m_cache, std::move(outcome.frames));
            post([this, unavailable, outcome = std::move(outcome)] {
                if (outcome.failure) return unavailable(*outcome.failure);
                m_layers.sourceSizes = outcome.sizes;
                emit sourceSizesChanged();
                emit changed();
                m_thumbnails = outcome.thumbnails;
                m_thumbnailImages = outcome.rowImages;
                emit thumbnailsChanged();
                emit changed();
                setStatus(QString());
                schedulePreview(true);
                measureExposures();
            });
        },
        std::chrono::milliseconds(0),
        [this, unavailable](std::exception_ptr failure) {
            // Whatever escaped the loading, nothing was published and the user is told why.
            post([unavailable, message = QString::fromStdString(describe(failure))] {
                unavailable(message);
            });
        });
}

PreviewRequest EditorModel::previewSnapshot() const {
    PreviewRequest snapshot;
    snapshot.plan = compositePlan(m_soloPhoto).scaled(previewSizes().canvasLongEdge);
    snapshot.thumbnails = m_thumbnails;
    snapshot.display = m_displaySpace;
    return snapshot;
}

void EditorModel::refresh() {
    schedulePreview(false);
}

void EditorModel::schedulePreview(bool atOnce) {
    requestFullResolution();
    // Changes that keep coming each push the render back, but never beyond the limit counted
    // from the first change whose render has not started.
    const SerialQueue::Clock::time_point now = SerialQueue::Clock::now();
    if (!(m_previewWork && m_previewWork->cancel())) {
        // Nothing pending: a first change, unless the limit has just started a render and the
        // hand is still moving; then the next render is due one interval after that one.
        const auto limit = std::chrono::milliseconds(renderDelayLimitMilliseconds);
        const auto interval = std::chrono::milliseconds(renderIntervalMilliseconds);
        m_previewPendingSince =
            now < m_previewLimitedStart + limit ? m_previewLimitedStart + interval - limit : now;
    }
    const auto untilLimit = std::chrono::floor<std::chrono::milliseconds>(
        m_previewPendingSince + std::chrono::milliseconds(renderDelayLimitMilliseconds) - now);
    // Near the limit the render starts now rather than at the limit: in a drag the next change
    // comes about a frame later, and a render still running then is stale when it finishes.
    const auto delay =
        atOnce || untilLimit <= std::chrono::milliseconds(renderFrameMilliseconds)
            ? std::chrono::milliseconds(0)
            : std::min(untilLimit, std::chrono::milliseconds(renderDelayMilliseconds));
    const bool limited = !atOnce && delay < std::chrono::milliseconds(renderDelayMilliseconds);
    const std::uint64_t request = ++m_previewRequest;
    if (m_thumbnails.empty() || (!hasVisiblePhoto() && !m_soloPhoto)) {
        m_previewShown = request;
        setPreview({}, {});
        return;
    }
    PreviewRequest snapshot = previewSnapshot();
    snapshot.request = request;
    m_previewLimitedStart = limited ? now + delay : SerialQueue::Clock::time_point();
    m_previewWork = m_work.async(
        [this, limited, snapshot = std::move(snapshot)] {
            std::optional<PreviewResult> result;
            std::optional<QString> failure;
            const AlignmentProgress progress = [this](const std::string& status) {
                post([this, status = QString::fromStdString(status)] { setStatus(status); });
            };
            try {
                result = renderPreview(snapshot, *m_cache, m_engine, progress);
            } catch (...) {
                // Any thrown value, an exception or not, is shown as the render's failure.
                failure = QString::fromStdString(describe(std::current_exception()));
            }
            post([this, request = snapshot.request, display = snapshot.display, limited,
                  result = std::move(result), failure] {
                // A render overtaken by a newer request is dropped, except one that the limit
                // started: in a drag, changes always come while it runs, and it is still newer
                // than what is shown.
                // Placements stay valid whichever request measured them.
                if (result && result->alignment && result->alignment != m_alignment) {
                    m_alignment = result->alignment;
                    emit alignmentChanged();
                    emit changed();
                }
                if (result && result->measured && !m_busy) setStatus(QString());
                const bool newest = request == m_previewRequest;
                if (!newest && !(limited && !failure && request > m_previewShown)) return;
                if (failure) return setError(failure);
                m_previewShown = request;
                // The screen may have changed while it rendered.
                setPreview(result->preview, display == m_displaySpace
                                                ? result->display
                                                : screenImageOf(result->preview, m_displaySpace));
            });
        },
        delay);
}
