// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's text roles and colours, derived from the running style's palette and font so the
// editor follows the desktop's theme (light or dark) instead of fixing colours of its own.

#include <QColor>
#include <QFont>
#include <QPalette>

class QFrame;
class QWidget;

namespace Appearance {

// Section titles: the application font in bold, slightly larger.
QFont headlineFont(const QFont& base);
// Hints and notes under a control.
QFont captionFont(const QFont& base);
// Secondary information beside the controls (the canvas size).
QFont calloutFont(const QFont& base);

// Text that matters less than the controls around it: the window text mixed toward the window
// background, so it stays legible in light and dark palettes.
QColor secondaryTextColor(const QPalette& palette);
// Sets the widget's text colour to the secondary one, for enabled and disabled states.
void useSecondaryText(QWidget& widget);
// The backdrop behind the preview image: a shade darker than the window.
QColor underPageColor(const QPalette& palette);
// A one-pixel horizontal divider line in the palette's mid tone.
QFrame* makeDivider(QWidget* parent);

}  // namespace Appearance
