// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/text_format.h"

#include <QCoreApplication>
#include <QTextDocument>

#include "job/host.h"

namespace TextFormat {

namespace {

// Builds the window's short labels and tooltips: numbers lose their fraction through this cast,
// which needs a finite value within the range of long long, and texts with words of their own are
// looked up under the translation context "TextFormat".
long long truncated(double value) {
    return static_cast<long long>(value);
}

}  // namespace

QString canvasSize(Composite::Size size) {
    return QStringLiteral("%1 \u00d7 %2 px").arg(truncated(size.width)).arg(truncated(size.height));
}

QString percentage(double weight) {
    // Only "%1" is a placeholder, the last percent sign is text: 79.9 gives "79%".
    return QStringLiteral("%1%").arg(truncated(weight));
}

QString spokenPercentage(double weight) {
    return QCoreApplication::translate("TextFormat", "%1 percent").arg(truncated(weight));
}

QString referenceEntry(int position, const QString& name) {
    // Widened before adding 1, so the largest int does not overflow. The name is appended after
    // the substitution, so a "%1" in it stays.
    return QStringLiteral("%1. ").arg(static_cast<long long>(position) + 1) + name;
}

QString saveToHost(const Manifest& manifest) {
    const std::optional<std::string> host = Host::name(manifest);
    if (!host) return QCoreApplication::translate("TextFormat", "Save");
    return QCoreApplication::translate("TextFormat", "Save to %1").arg(fromUtf8(*host));
}

QString saveToHostToolTip(const Manifest& manifest) {
    const std::optional<std::string> host = Host::fullName(manifest);
    if (!host)
        return QCoreApplication::translate("TextFormat", "Save beside the active source photo.");
    return QCoreApplication::translate("TextFormat",
                                       "Save beside the active source photo and import into %1.")
        .arg(fromUtf8(*host));
}

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // The pre style keeps runs of spaces and line breaks, which rich text would otherwise
    // collapse.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace TextFormat
