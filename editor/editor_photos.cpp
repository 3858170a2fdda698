// SPDX-License-Identifier: GPL-3.0-or-later
// EditorModel's photos in and out: files dropped onto the window join the job once they are
// read; a photo can be taken out while two others stay. Both are one undoable step: a photo
// taken out keeps its index and thumbnail, so undo only puts it back into the layer list.

#include <QStringList>
#include <set>

#include "editor/editor_model.h"
#include "job/tessary_error.h"

// What reading the dropped files gave, for the main thread.
struct EditorModel::AddedPhotos {
    std::vector<InputPhoto> photos;  // those that could be read, in the order dropped
    std::vector<Composite::Size> sizes;
    std::vector<Composite::Image> thumbnails;
    std::vector<QImage> rowImages;
    QStringList refusals;  // one sentence naming each file that could not be read
};

bool EditorModel::canAddPhotos() const {
    return !m_busy && !m_thumbnails.empty() && m_thumbnails.size() == m_manifest.inputs.size();
}

void EditorModel::addPhotos(const std::vector<std::filesystem::path>& files) {
    if (!canAddPhotos()) return;
    // The files of the photos in the job, and of those dropped before in this drop.
    std::set<std::string> known;
    for (int index : m_layers.layerOrder) {
        known.insert(m_manifest.inputs[std::size_t(index)].path);
        known.insert(m_manifest.inputs[std::size_t(index)].original);
    }
    std::vector<InputPhoto> photos;
    for (const std::filesystem::path& file : files) {
        const std::filesystem::path absolute = std::filesystem::absolute(file).lexically_normal();
        if (!known.insert(absolute.string()).second) continue;
        // The file is its own original: the composite is never written over it.
        photos.push_back(
            {absolute.string(), absolute.filename().string(), absolute.string(), std::nullopt});
    }
    if (photos.empty()) return;
    ++m_photosBeingAdded;
    m_work.async(
        [this, photos = std::move(photos)] {
            AddedPhotos added;
            for (const InputPhoto& photo : photos) {
                try {
                    const Composite::Size size = m_engine.sourceSize(photo);
                    Composite::Image thumbnail = m_engine.thumbnail(photo, thumbnailLongEdge);
                    added.rowImages.push_back(rowImage(thumbnail));
                    added.thumbnails.push_back(std::move(thumbnail));
                    added.sizes.push_back(size);
                    added.photos.push_back(photo);
                } catch (...) {
                    added.refusals << QString::fromStdString(describe(std::current_exception()));
                }
            }
            post(
                [this, added = std::move(added)]() mutable { applyAddedPhotos(std::move(added)); });
        },
        std::chrono::milliseconds(0),
        [this](std::exception_ptr failure) {
            post([this, message = QString::fromStdString(describe(failure))] {
                --m_photosBeingAdded;
                setError(message);
            });
        });
}

void EditorModel::applyAddedPhotos(AddedPhotos added) {
    --m_photosBeingAdded;
    // Loading failed meanwhile (nothing to add to) or nothing could be read.
    if (!added.photos.empty() && m_thumbnails.size() == m_manifest.inputs.size()) {
        beginEditGroup();
        for (std::size_t k = 0; k < added.photos.size(); ++k) {
            m_manifest.inputs.push_back(std::move(added.photos[k]));
            m_thumbnails.push_back(std::move(added.thumbnails[k]));
            m_thumbnailImages.push_back(std::move(added.rowImages[k]));
        }
        m_layers.addPhotos(m_manifest.inputs, added.sizes);
        m_exposuresMeasured = false;  // the new photos' too
        measureExposures();
        emit photosChanged();
        emit sourceSizesChanged();
        emit thumbnailsChanged();
        emit stackDefaultsChanged();
        emit layerOrderChanged();
        emit changed();
        endEditGroup();
    }
    if (!added.refusals.isEmpty()) setError(added.refusals.join(QLatin1Char('\n')));
}

bool EditorModel::canRemovePhoto(int index) const {
    return !m_busy && inJob(index) && m_layers.layerOrder.size() > 2;
}

void EditorModel::removePhoto(int index) {
    if (!canRemovePhoto(index)) return;
    const std::optional<int> reference = m_layers.referenceIndex;
    beginEditGroup();
    if (m_soloPhoto == index) setSoloPhoto(std::nullopt);
    m_layers.removePhoto(index);
    emit layerOrderChanged();
    if (reference != m_layers.referenceIndex) emit referenceIndexChanged();
    emit changed();
    endEditGroup();
}
