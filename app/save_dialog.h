// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Save As dialog the window hands to the model: a window-modal file dialog in save mode,
// offering only the current format, starting at the suggested name and folder. It judges the file
// really written (the typed name with the format's extension): a job photo is refused at once,
// an existing file is replaced only when the user confirms, by that file's name.

#include <QPointer>
#include <QWidget>

#include "editor/editor_model.h"

// The dialog attaches to parent; once parent is gone it reports a cancel.
SaveDialog makeSaveDialog(QPointer<QWidget> parent);
