// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/text_format.h"

#include <QTextDocument>

namespace TextFormat {

namespace {

// Formats the window's labels, cutting numbers toward zero instead of rounding, so a weight of
// 99.9 reads 99%.
long long truncated(double value) {
    return static_cast<long long>(value);
}

}  // namespace

QString canvasSize(Composite::Size size) {
    return QStringLiteral("%1 \u00d7 %2 px").arg(truncated(size.width)).arg(truncated(size.height));
}

QString percentage(double weight) {
    return QStringLiteral("%1%").arg(truncated(weight));
}

QString spokenPercentage(double weight) {
    return QStringLiteral("%1 percent").arg(truncated(weight));
}

QString referenceEntry(int position, const QString& name) {
    // Widening before the + 1 avoids int overflow. The name is appended after arg() has run, so a
    // "%1" inside it stays as written.
    return QStringLiteral("%1. ").arg(static_cast<long long>(position) + 1) + name;
}

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // The pre style keeps line breaks and repeated spaces, which HTML would otherwise collapse.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace TextFormat
