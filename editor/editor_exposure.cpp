// SPDX-License-Identifier: GPL-3.0-or-later
// The photos' exposures: measured once for the loaded photos when a stack first scales them,
// shown relative to the canvas photo, set by the user, and turned into the gains of the stack
// a render takes.
#include <cmath>
#include <map>

#include "editor/editor_model.h"

void EditorModel::setMatchExposure(bool on) {
    if (on == m_layers.stack.matchExposure) return;
    m_layers.stack.matchExposure = on;
    emit stackChanged();
    emit changed();
}

namespace {

// The exposures on the measured scale, the user's in place of the measured ones.
std::vector<double> withOverrides(std::vector<double> measured,
                                  const std::map<int, double>& overrides) {
    for (const auto& [index, ev] : overrides)
        if (index >= 0 && std::size_t(index) < measured.size()) measured[std::size_t(index)] = ev;
    return measured;
}

}  // namespace

std::vector<double> EditorModel::exposures() const {
    // Until photos that joined the job are measured too, none is shown.
    if (m_measuredExposures.size() != m_manifest.inputs.size()) return {};
    std::vector<double> scale = withOverrides(m_measuredExposures, m_layers.exposureOverrides);
    if (scale.empty()) return scale;
    const double canvas = scale.at(std::size_t(canvasPhoto()));
    for (double& ev : scale) ev -= canvas;
    return scale;
}

bool EditorModel::exposureOverridden(int index) const {
    return m_layers.exposureOverrides.count(index) > 0;
}

void EditorModel::setExposure(int index, double ev) {
    const std::vector<double> scale =
        withOverrides(m_measuredExposures, m_layers.exposureOverrides);
    const int canvas = canvasPhoto();
    if (scale.empty() || scale.size() != m_manifest.inputs.size() || index < 0 ||
        std::size_t(index) >= scale.size() || index == canvas || !std::isfinite(ev))
        return;
    // On the measured scale, so that it stays with the photo when the canvas photo changes.
    const double value = scale[std::size_t(canvas)] + ev;
    const auto found = m_layers.exposureOverrides.find(index);
    if (found != m_layers.exposureOverrides.end() && found->second == value) return;
    m_layers.exposureOverrides[index] = value;
    emit exposuresChanged();
    emit changed();
}

StackSettings EditorModel::stackInEffect() const {
    if (!m_layers.stack.scalesExposure()) return m_layers.stack;
    return stackWithExposures(m_layers.stack, blendOrder(), exposures(), canvasPhoto());
}

void EditorModel::measureExposures() {
    // Only a stack that scales exposures shows or takes them: the others need no photo's
    // capture settings read. The thumbnails the fit takes come with the loading.
    if (m_exposuresMeasured || !m_layers.stack.scalesExposure() ||
        m_thumbnails.size() != m_manifest.inputs.size())
        return;
    m_exposuresMeasured = true;
    m_work.async(
        [this, manifest = m_manifest, thumbnails = m_thumbnails] {
            std::vector<double> measured = jobExposures(manifest, thumbnails, 0, m_engine).ev;
            post([this, measured = std::move(measured)] {
                m_measuredExposures = measured;
                emit exposuresChanged();
                emit changed();
            });
        },
        std::chrono::milliseconds(0), [](std::exception_ptr) {});
}
