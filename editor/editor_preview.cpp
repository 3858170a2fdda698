// SPDX-License-Identifier: GPL-3.0-or-later
// EditorModel's preview pipeline: loading the photos once, then coalesced background renders
// whose results are published only while they answer the newest request.

#include "editor/editor_model.h"
#include "editor/preview_render.h"
#include "engine/composite.h"
#include "job/tessary_error.h"

namespace {

struct LoadOutcome {
    std::vector<Composite::Size> sizes;
    std::vector<Composite::Image> thumbnails;
    std::vector<QImage> rowImages;
    std::optional<QString> failure;
};

// A small sRGB copy for the photo row, drawn the colour-managed way.
QImage rowImage(const Composite::Image& thumbnail) {
    const Composite::Size size =
        Composite::resized(thumbnail.size(), EditorModel::rowThumbnailLongEdge);
    Composite::Bitmap bitmap = Composite::rgbContext(size, 8, Composite::sRGB());
    Composite::draw(thumbnail, bitmap, Composite::Rect{0, 0, size.width, size.height});
    makeOpaque(bitmap);
    return qImageOf(Composite::Image(std::move(bitmap)));
}

LoadOutcome loadPhotos(const std::vector<InputPhoto>& photos, const EditorEngine& engine) {
    LoadOutcome outcome;
    try {
        for (const InputPhoto& photo : photos) {
            outcome.sizes.push_back(engine.sourceSize(photo));
            outcome.thumbnails.push_back(engine.thumbnail(photo, EditorModel::thumbnailLongEdge));
            outcome.rowImages.push_back(rowImage(outcome.thumbnails.back()));
        }
    } catch (const std::exception& failure) {
        outcome = LoadOutcome{};
        outcome.failure = QString::fromStdString(describe(failure));
    }
    return outcome;
}

}  // namespace

void EditorModel::start() {
    if (m_started) return;
    m_started = true;
    setStatus(QStringLiteral("Preparing preview\u2026"));
    m_work.async([this, photos = m_manifest.inputs] {
        LoadOutcome outcome = loadPhotos(photos, m_engine);
        post([this, outcome = std::move(outcome)] {
            if (outcome.failure) {
                setStatus(QStringLiteral("Preview unavailable"));
                setError(outcome.failure);
                return;
            }
            m_layers.sourceSizes = outcome.sizes;
            emit sourceSizesChanged();
            emit changed();
            m_thumbnails = outcome.thumbnails;
            m_thumbnailImages = outcome.rowImages;
            emit thumbnailsChanged();
            emit changed();
            setStatus(QString());
            refresh();
        });
    });
}

void EditorModel::refresh() {
    if (m_previewWork) m_previewWork->cancel();
    const std::uint64_t request = ++m_previewRequest;
    if (m_thumbnails.empty() || !hasVisiblePhoto()) {
        setPreview({}, {});
        return;
    }
    PreviewRequest snapshot;
    snapshot.blendOrder = blendOrder();
    const std::vector<double> all = weights();
    for (int index : snapshot.blendOrder) snapshot.layerWeights.push_back(all[index]);
    snapshot.thumbnails = m_thumbnails;
    snapshot.fill = requiresReference() ? WhiteEdgeFill::off : whiteEdgeFill();
    snapshot.reference = selectedReference();
    snapshot.photos = m_manifest.inputs;
    snapshot.canvas = Composite::resized(size(), previewLongEdge);
    snapshot.request = request;
    m_previewWork = m_work.async(
        [this, snapshot = std::move(snapshot)] {
            std::optional<PreviewResult> result;
            std::optional<QString> failure;
            try {
                result = renderPreview(snapshot, *m_cache, m_engine);
            } catch (const std::exception& error) {
                failure = QString::fromStdString(describe(error));
            }
            post([this, request = snapshot.request, result = std::move(result), failure] {
                if (request != m_previewRequest) return;  // overtaken by a newer request
                if (failure) return setError(failure);
                setPreview(result->preview, result->display);
            });
        },
        std::chrono::milliseconds(renderDelayMilliseconds));
}
