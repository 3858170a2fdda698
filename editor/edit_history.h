// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The job's settings as one plain value, and the undo and redo stacks over it.
//
// Undo restores whole snapshots rather than replaying operations, so a setting is covered by
// being in EditorSettings: EditorModel::settings() reads it and EditorModel::restore() writes
// it back; no operation needs an inverse of its own. The stacks know nothing of Qt or threads.

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "job/job.h"
#include "job/stack_mode.h"

// Every choice the user makes for the composite, and nothing that loading or saving sets.
struct EditorSettings {
    std::vector<double> stackDefaults;       // default opacity of each photo index
    std::map<int, double> opacityOverrides;  // the user's opacities
    std::vector<int> layerOrder;             // the layer list, top first
    WhiteEdgeFill whiteEdgeFill = WhiteEdgeFill::off;
    std::optional<int> referenceIndex;
    bool referenceOnlyForGaps = true;
    OutputFormat format = OutputFormat::tiff;
    StackSettings stack;                      // the blend's stacking mode and its outlier threshold
    bool alignPhotos = false;                 // photos lined up onto the canvas photo
    std::map<int, double> exposureOverrides;  // the user's exposures, on the measured scale
    bool operator==(const EditorSettings&) const = default;
};

class EditHistory {
  public:
    // At most this many steps are kept; the oldest go first.
    static constexpr std::size_t limit = 500;

    // The settings were before and have changed since: one undoable step. Clears redo.
    void record(EditorSettings before);
    // The settings to restore for undo (or redo), with current kept for the way back; none
    // when there is nothing to undo (or redo).
    std::optional<EditorSettings> undo(const EditorSettings& current);
    std::optional<EditorSettings> redo(const EditorSettings& current);

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }

  private:
    std::vector<EditorSettings> m_undo;  // oldest first
    std::vector<EditorSettings> m_redo;  // the next redo last
};
