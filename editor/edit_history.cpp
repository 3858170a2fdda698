// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/edit_history.h"

// Moves whole settings snapshots between two stacks, undo and redo each saving the current state
// on the opposite stack.
void EditHistory::record(EditorSettings before) {
    m_redo.clear();
    m_undo.push_back(std::move(before));
    // Runs after the push, so the 501st step drops the oldest and 500 remain.
    if (m_undo.size() > limit) m_undo.erase(m_undo.begin());
}

std::optional<EditorSettings> EditHistory::undo(const EditorSettings& current) {
    if (m_undo.empty()) return std::nullopt;
    EditorSettings restored = std::move(m_undo.back());
    m_undo.pop_back();
    m_redo.push_back(current);
    return restored;
}

std::optional<EditorSettings> EditHistory::redo(const EditorSettings& current) {
    if (m_redo.empty()) return std::nullopt;
    EditorSettings restored = std::move(m_redo.back());
    m_redo.pop_back();
    m_undo.push_back(current);
    return restored;
}
