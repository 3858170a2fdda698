// SPDX-License-Identifier: GPL-3.0-or-later
// EditorModel's zoom: the view's scale and the full-resolution render behind scales of 1 and
// above, requested on zooming in and after each edit while zoomed in.

#include <chrono>

#include "editor/editor_model.h"
#include "job/tessary_error.h"

namespace {

// Edits while zoomed in come in bursts (a slider drag): the full-resolution render, seconds
// long and not interruptible, starts only once they pause for this long.
constexpr std::chrono::milliseconds editPause(300);

}  // namespace

void EditorModel::setZoom(double zoom) {
    if (!Zoom::isStep(zoom) || zoom == m_full.zoom) return;
    const bool zoomingIn = m_full.zoom == Zoom::fit;
    m_full.zoom = zoom;
    emit zoomChanged();
    emit changed();
    if (zoomingIn) requestFullResolution();
}

QImage EditorModel::fullResolutionImage() const {
    if (m_full.image.isNull() || !(m_full.imageKey == fullResolutionKey())) return {};
    return m_full.image;
}

FullResolutionKey EditorModel::fullResolutionKey() const {
    return {compositePlan(), m_displaySpace};
}

void EditorModel::requestFullResolution() {
    FullResolutionKey key = fullResolutionKey();
    // A render for other settings is never shown again: its memory goes now.
    const bool stale = !m_full.image.isNull() && !(m_full.imageKey == key);
    if (stale) m_full.image = QImage();
    const bool wanted = m_full.zoom != Zoom::fit && !m_thumbnails.empty() && hasVisiblePhoto();
    if (!wanted || m_full.pendingKey == key || (!m_full.image.isNull() && !m_full.pendingKey)) {
        if (stale) {
            emit fullResolutionChanged();
            emit changed();
        }
        return;
    }
    // Zooming in renders at once; edits while zoomed in wait for a pause.
    const bool immediate = !m_full.pendingKey && !stale;
    if (m_full.work) m_full.work->cancel();
    if (!m_full.image.isNull()) {
        m_full.pendingKey.reset();
        ++m_full.token;  // a render still running answers settings no longer current
        emit fullResolutionChanged();
        emit changed();
        return;
    }
    FullResolutionRequest request;
    request.key = std::move(key);
    request.snapshot = compositeSnapshot();
    request.snapshot.writeReceipt = false;
    request.token = ++m_full.token;
    m_full.pendingKey = request.key;
    const auto delay = immediate ? std::chrono::milliseconds(0) : editPause;
    m_full.work = m_work.async(
        [this, request = std::move(request)] {
            QImage image;
            std::optional<QString> failure;
            try {
                image = renderFullResolution(request, m_engine);
            } catch (...) {
                // Any thrown value ends the pending state with its message.
                failure = QString::fromStdString(describe(std::current_exception()));
            }
            post([this, request, image = std::move(image), failure] {
                if (request.token != m_full.token) return;
                m_full.pendingKey.reset();
                m_full.work.reset();
                if (!failure) {
                    m_full.image = image;
                    m_full.imageKey = request.key;
                }
                emit fullResolutionChanged();
                emit changed();
                if (failure) setError(failure);
            });
        },
        delay);
    emit fullResolutionChanged();
    emit changed();
}
