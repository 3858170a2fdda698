// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/appearance.h"

#include <QFrame>
#include <QWidget>

namespace Appearance {

namespace {

// Keeps the unit the base font was set in: pointSizeF() is -1 for a font sized in pixels, which is
// then scaled in whole pixels and never below 1. At factor 0.88, 13 px gives 11.44 and so 11.
QFont scaled(const QFont& base, double factor) {
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    else
        font.setPixelSize(qMax(1, qRound(base.pixelSize() * factor)));
    return font;
}

// Blends each channel linearly and drops both alphas, so the result is opaque. Black over white at
// weight 0.6 gives 0.4 per channel.
QColor mixed(const QColor& a, const QColor& b, double weightOfA) {
    const double w = weightOfA;
    return QColor::fromRgbF(float(a.redF() * w + b.redF() * (1 - w)),
                            float(a.greenF() * w + b.greenF() * (1 - w)),
                            float(a.blueF() * w + b.blueF() * (1 - w)));
}

}  // namespace

QFont headlineFont(const QFont& base) {
    QFont font = scaled(base, 1.1);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont captionFont(const QFont& base) {
    return scaled(base, 0.88);
}

QFont calloutFont(const QFont& base) {
    return scaled(base, 0.94);
}

QColor secondaryTextColor(const QPalette& palette) {
    return mixed(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.6);
}

void useSecondaryText(QWidget& widget) {
    QPalette palette = widget.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        // Reads the widget's own palette, unchanged until setPalette() below, so the second pass
        // does not mix an already mixed colour.
        palette.setColor(group, QPalette::WindowText, secondaryTextColor(widget.palette()));
        palette.setColor(group, QPalette::Text, secondaryTextColor(widget.palette()));
    }
    widget.setPalette(palette);
}

QColor underPageColor(const QPalette& palette) {
    // A factor of 118 divides the brightness by 1.18, so 236 becomes 200.
    return palette.color(QPalette::Window).darker(118);
}

QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame is drawn in the foreground colour, so this role sets the line's tone.
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

}  // namespace Appearance
