// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window in the user's language. The window's own texts go through Qt's tr(); the labels of
// job/'s tables and the English sentences that the engine and the model write (errors, status
// texts) are translated here, where they reach the screen. The English texts are the source
// texts, so without a translation everything reads as written.

#include <QLocale>
#include <QString>
#include <string_view>

class QCoreApplication;

namespace Translation {

// Loads Tessary's translation for locale (and Qt's own, for the standard buttons and dialogs)
// from folder into application. False when Tessary has none for the locale.
bool install(QCoreApplication& application, const QLocale& locale, const QString& folder);
// The same for the user's locale, from the translations installed beside the program (or in
// the build tree, beside the program built there).
void installForUser(QCoreApplication& application);

// A blend mode's label or hint, a format's label, a white-edge mode's label.
QString label(std::string_view english);
// A message of the engine or the model: each line matched against the known sentences, their
// variable parts (photo names, paths, reasons) kept as they are; a line not known stays English.
QString message(const QString& english);

}  // namespace Translation
