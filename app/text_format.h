// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Texts the window shows: conversions from the model's UTF-8 strings and the few formatted
// labels, kept in one place so the views and the tests agree on them.

#include <QString>
#include <string_view>

#include "engine/image/image.h"
#include "job/job.h"

namespace TextFormat {

inline QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// "6000 × 4000 px": each side truncated toward zero.
QString canvasSize(Composite::Size size);
// "80%": the weight truncated toward zero.
QString percentage(double weight);
// "80 percent", for assistive technology.
QString spokenPercentage(double weight);
// "2. A.dng": the position p counted from 0, shown from 1.
QString referenceEntry(int position, const QString& name);

// The default button and its menu item: "Save to Lightroom", "Save to" the manifest's host, or
// "Save" for tessary-open's jobs.
QString saveToHost(const Manifest& manifest);
// Its tooltip: the composite goes beside the active source photo, and into the host if any.
QString saveToHostToolTip(const Manifest& manifest);

// A tooltip that shows text verbatim: Qt guesses rich text from the first tag it sees, so a
// name that looks like markup is escaped and shown as written.
QString plainToolTip(const QString& text);

}  // namespace TextFormat
