// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Save As dialog the window hands to the model: a window-modal file dialog in save mode,
// offering only the current format, starting at the suggested name and folder, and confirming
// before it accepts the name of an existing file.

#include <QPointer>
#include <QWidget>

#include "editor/editor_model.h"

// The dialog attaches to parent; once parent is gone it reports a cancel.
SaveDialog makeSaveDialog(QPointer<QWidget> parent);
