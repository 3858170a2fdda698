// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/translation/translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTranslator>
#include <algorithm>
#include <map>
#include <vector>

namespace {

// The labels and hints of job/'s tables, as lupdate finds them; label() looks them up.
[[maybe_unused]] const char* const choiceTexts[] = {
    QT_TRANSLATE_NOOP("Choices", "TIFF (16-bit)"),
    QT_TRANSLATE_NOOP("Choices", "DNG (linear)"),
    QT_TRANSLATE_NOOP("Choices", "JPEG"),
    QT_TRANSLATE_NOOP("Choices", "Off"),
    QT_TRANSLATE_NOOP("Choices", "Use reference photo"),
    QT_TRANSLATE_NOOP("Choices", "Extend nearby pixels"),
    QT_TRANSLATE_NOOP("Choices", "Mean"),
    QT_TRANSLATE_NOOP("Choices", "Averages the photos by their opacities: the least noise."),
    QT_TRANSLATE_NOOP("Choices", "Median"),
    QT_TRANSLATE_NOOP("Choices",
                      "Takes the middle value at each pixel, each photo weighted by its opacity: "
                      "removes what passes through photos holding less than half of the total "
                      "opacity."),
    QT_TRANSLATE_NOOP("Choices", "Mean without outliers"),
    QT_TRANSLATE_NOOP("Choices",
                      "Averages the values that lie near the median: removes passers-by, keeps "
                      "most of the mean\u2019s noise reduction."),
    QT_TRANSLATE_NOOP("Choices", "Lighten"),
    QT_TRANSLATE_NOOP("Choices",
                      "Keeps the brightest value at each pixel: star trails and light paintings."),
    QT_TRANSLATE_NOOP("Choices", "Darken"),
    QT_TRANSLATE_NOOP("Choices",
                      "Keeps the darkest value at each pixel: removes bright passers-by from a "
                      "dark scene."),
    QT_TRANSLATE_NOOP("Choices", "Focus stack"),
    QT_TRANSLATE_NOOP("Choices",
                      "Takes each place from the photo in which it is sharpest: near and far in "
                      "focus at once."),
    QT_TRANSLATE_NOOP("Choices", "Fuse exposures"),
    QT_TRANSLATE_NOOP("Choices",
                      "Takes each place from the photos that expose it best: the highlights of "
                      "the darker frames, the shadows of the brighter ones."),
    QT_TRANSLATE_NOOP("Choices", "Merge to HDR"),
    QT_TRANSLATE_NOOP("Choices",
                      "Merges bracketed exposures into one image of the whole range: each value "
                      "counts by how well its photo exposed it."),
};

// The sentences of the engine, the model and tessary-open; %1, %2, … stand for the parts
// that vary.
const char* const messageTexts[] = {
    QT_TRANSLATE_NOOP("Messages", "Preparing preview\u2026"),
    QT_TRANSLATE_NOOP("Messages", "Preview unavailable"),
    QT_TRANSLATE_NOOP("Messages", "Rendering full-resolution composite\u2026"),
    QT_TRANSLATE_NOOP("Messages", "Blending %1\u2026"),
    QT_TRANSLATE_NOOP("Messages", "Saving %1\u2026"),
    QT_TRANSLATE_NOOP("Messages", "Aligning %1\u2026"),
    QT_TRANSLATE_NOOP("Messages", "Blending %1 of %2"),
    QT_TRANSLATE_NOOP("Messages", "Saving %1"),
    QT_TRANSLATE_NOOP("Messages", "Tessary needs at least two photos."),
    QT_TRANSLATE_NOOP("Messages", "Cannot open %1."),
    QT_TRANSLATE_NOOP("Messages", "Cannot read %1."),
    QT_TRANSLATE_NOOP("Messages", "Cannot preview %1."),
    QT_TRANSLATE_NOOP("Messages", "Cannot render %1."),
    QT_TRANSLATE_NOOP("Messages", "Cannot finish the composite."),
    QT_TRANSLATE_NOOP("Messages", "Cannot allocate the output image."),
    QT_TRANSLATE_NOOP("Messages", "Cannot allocate the composite at this resolution."),
    QT_TRANSLATE_NOOP("Messages", "Cannot allocate the white-edge mask."),
    QT_TRANSLATE_NOOP("Messages", "Cannot allocate the white-edge extension."),
    QT_TRANSLATE_NOOP("Messages", "Cannot render the extended frame."),
    QT_TRANSLATE_NOOP("Messages", "Set at least one opacity above 0%."),
    QT_TRANSLATE_NOOP("Messages", "The reference photo must match the frame dimensions."),
    QT_TRANSLATE_NOOP("Messages", "Cannot create the output file."),
    QT_TRANSLATE_NOOP("Messages", "Cannot encode the output file."),
    QT_TRANSLATE_NOOP("Messages", "Choose a new filename to protect the selected photos."),
    QT_TRANSLATE_NOOP("Messages", "No available filename. Choose a name with Save As."),
    QT_TRANSLATE_NOOP("Messages",
                      "A file with that name appeared while saving. Choose a different filename."),
    QT_TRANSLATE_NOOP("Messages",
                      "The composite is too large for this DNG encoder. Choose TIFF or JPEG."),
    QT_TRANSLATE_NOOP("Messages", "Could not save to %1."),
    QT_TRANSLATE_NOOP("Messages",
                      "The composite was saved to %1. %2 could not receive its path. Import the "
                      "file manually."),
    QT_TRANSLATE_NOOP("Messages", "The composite was saved to %1. Its path could not be recorded."),
    QT_TRANSLATE_NOOP("Messages",
                      "The composite was saved to %1 and its path was passed to %2, but the disk "
                      "did not confirm that they are stored (%3). Check the file before you rely "
                      "on it; do not import it again."),
    QT_TRANSLATE_NOOP("Messages",
                      "The composite was saved to %1 and its path recorded, but the disk did not "
                      "confirm that they are stored (%2). Check the file before you rely on it."),
    QT_TRANSLATE_NOOP("Messages",
                      "The composite was saved to %1, but the disk did not confirm that it is "
                      "stored (%2). %3 could not receive its path. Check the file, then import it "
                      "manually."),
    QT_TRANSLATE_NOOP("Messages",
                      "The composite was saved to %1, but the disk did not confirm that it is "
                      "stored (%2). Check the file before you rely on it."),
    QT_TRANSLATE_NOOP("Messages", "Choose a new filename: this is the job\u2019s receipt file."),
    QT_TRANSLATE_NOOP("Messages", "The receipt file %1 is one of the job\u2019s photos."),
    QT_TRANSLATE_NOOP("Messages", "The receipt file %1 is a folder."),
    QT_TRANSLATE_NOOP("Messages", "The receipt file is the composite."),
    QT_TRANSLATE_NOOP("Messages", "Tessary stopped at an unexpected internal error."),
    QT_TRANSLATE_NOOP("Messages", "tessary-open: %1"),
    // The reasons a photo cannot be read, on the line after the sentence naming it.
    QT_TRANSLATE_NOOP("Messages", "Not enough memory"),
    QT_TRANSLATE_NOOP("Messages", "Not enough memory for this photo"),
    QT_TRANSLATE_NOOP("Messages", "Not enough memory for a %1-megapixel photo"),
    QT_TRANSLATE_NOOP("Messages", "The image has no pixels"),
    QT_TRANSLATE_NOOP("Messages", "The image has no samples"),
    QT_TRANSLATE_NOOP("Messages", "The image has fewer strips than rows to fill"),
    QT_TRANSLATE_NOOP("Messages", "Strip %1 of %2 is missing or lies outside the file"),
    QT_TRANSLATE_NOOP("Messages", "Tile %1 of %2 is missing or lies outside the file"),
    QT_TRANSLATE_NOOP("Messages", "Not a regular file"),
    QT_TRANSLATE_NOOP("Messages", "Not a readable TIFF file"),
    QT_TRANSLATE_NOOP("Messages", "Not a JPEG, PNG, TIFF, HEIF, WebP or camera raw file"),
};

// One English sentence in a form that recognises finished lines made from it. "Blending %1 of %2"
// becomes ^Blending (.+?) of (.+?)$ with numbers {1, 2}. The source pointer refers to a literal in
// messageTexts and serves again as the key for the translation lookup, so it must stay exactly the
// text listed there.
struct Pattern {
    const char* source;
    QRegularExpression match;  // the whole line, one group per %N in order of appearance
    std::vector<int> numbers;  // the N of each group
    bool prefixed = false;     // "tessary-open: %1": the rest is a sentence of its own
};

// The sentences as patterns, those with the most fixed text first, so that "Saving %1…"
// is tried before "Saving %1".
const std::vector<Pattern>& patterns() {
    // Built on the first call and kept for the life of the program, so the expressions are put
    // together once.
    static const std::vector<Pattern> all = [] {
        // A percent sign and one digit. The "0%." in the sentence about opacities has no digit
        // after the sign and so counts as fixed text.
        static const QRegularExpression placeholder(QStringLiteral("%(\\d)"));
        std::vector<std::pair<qsizetype, Pattern>> sized;
        for (const char* source : messageTexts) {
            const QString text = QString::fromUtf8(source);
            QString expression = QStringLiteral("^");
            std::vector<int> numbers;
            // at is where the text not yet copied begins; fixed counts the characters outside
            // placeholders. "Blending %1 of %2" has 9 + 4 = 13 of them and "Blending %1…" has 9 +
            // 1 = 10, so the former is tried first.
            qsizetype at = 0, fixed = 0;
            for (auto it = placeholder.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch found = it.next();
                // Escaped because the sentences contain full stops and parentheses, which would
                // otherwise act as expression syntax.
                expression += QRegularExpression::escape(text.mid(at, found.capturedStart() - at));
                fixed += found.capturedStart() - at;
                // Takes at least one character and as few as the rest of the sentence allows. In
                // "Cannot open a.b.dng." the group still gets "a.b.dng", since the final full stop
                // must stand at the end of the line.
                expression += QStringLiteral("(.+?)");
                numbers.push_back(found.captured(1).toInt());
                at = found.capturedEnd();
            }
            // Adds what follows the last placeholder, or the whole sentence when it has none. The
            // closing anchor keeps a sentence from matching a line that merely begins with it.
            expression += QRegularExpression::escape(text.mid(at)) + QStringLiteral("$");
            fixed += text.size() - at;
            const bool prefixed = qstrcmp(source, "tessary-open: %1") == 0;
            sized.push_back(
                {fixed, Pattern{source, QRegularExpression(expression), numbers, prefixed}});
        }
        // Stable, so sentences with equally much fixed text keep their order in the table.
        std::stable_sort(sized.begin(), sized.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        // The lengths served the sorting and are dropped here; the patterns are moved over.
        std::vector<Pattern> sorted;
        for (auto& entry : sized) sorted.push_back(std::move(entry.second));
        return sorted;
    }();
    return all;
}

// Finds the sentence a finished English line was made from, takes the captured parts out of it and
// puts them into the translated sentence. The first matching pattern decides, so the result
// depends on the order patterns() gives.
QString translatedLine(const QString& line) {
    if (line.isEmpty()) return line;
    for (const Pattern& pattern : patterns()) {
        const QRegularExpressionMatch found = pattern.match.match(line);
        if (!found.hasMatch()) continue;
        // Without a translation Qt returns the source text itself, and the code below then
        // rebuilds the English line.
        const QString translated = QCoreApplication::translate("Messages", pattern.source);
        // Sorted by placeholder number and not by position, because a translation may name the
        // parts in another order. For "Blending 3 of 5" the parts are 1 → "3" and 2 → "5", and a
        // translation written "%2: %1" would give "5: 3".
        std::map<int, QString> parts;
        for (std::size_t k = 0; k < pattern.numbers.size(); ++k) {
            // Group 0 is the whole match, so the first part is group 1.
            const QString captured = found.captured(int(k) + 1);
            // A prefixed message carries a sentence of its own.
            parts[pattern.numbers[k]] = pattern.prefixed ? translatedLine(captured) : captured;
        }
        // One pass over the placeholders, so that a name holding "%2" stays as it is.
        static const QRegularExpression placeholder(QStringLiteral("%(\\d)"));
        QString result;
        qsizetype at = 0;
        for (auto it = placeholder.globalMatch(translated); it.hasNext();) {
            const QRegularExpressionMatch mark = it.next();
            result += translated.mid(at, mark.capturedStart() - at);
            const auto part = parts.find(mark.captured(1).toInt());
            // A placeholder in the translation that the English sentence lacks stays as written.
            result += part != parts.end() ? part->second : mark.captured(0);
            at = mark.capturedEnd();
        }
        // The text after the last placeholder, or the whole translation when it has none.
        return result + translated.mid(at);
    }
    // A line that fits no sentence, such as a reason given by the system, is shown unchanged.
    return line;
}

// Loads and installs one catalogue, for example tessary_de.qm for a German locale. The application
// is the parent and so owns an installed translator; one that cannot be loaded or installed is
// deleted at once and null is returned.
QTranslator* loaded(QCoreApplication& application, const QLocale& locale, const QString& name,
                    const QString& folder) {
    auto* translator = new QTranslator(&application);
    if (translator->load(locale, name, QStringLiteral("_"), folder) &&
        QCoreApplication::installTranslator(translator))
        return translator;
    delete translator;
    return nullptr;
}

}  // namespace

namespace Translation {

// Qt's own texts are translated only once Tessary's catalogue is in place; otherwise a language
// Tessary lacks would show Qt's texts translated among English ones. A missing qtbase catalogue
// does not change the result.
bool install(QCoreApplication& application, const QLocale& locale, const QString& folder) {
    const bool ours = loaded(application, locale, QStringLiteral("tessary"), folder) != nullptr;
    if (ours)
        loaded(application, locale, QStringLiteral("qtbase"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return ours;
}

// Tries a folder beside the program, then the share folder next to the program's own: for a
// program in /usr/bin that is /usr/share/tessary/translations. The first catalogue found ends the
// search, and without one the texts stay English. Call it before the views are made, since the
// sidebar, for one, sets its labels while it is being built.
void installForUser(QCoreApplication& application) {
    const QDir programs(QCoreApplication::applicationDirPath());
    for (const QString& folder :
         {programs.filePath(QStringLiteral("translations")),
          programs.filePath(QStringLiteral("../share/tessary/translations"))})
        if (install(application, QLocale(), folder)) return;
}

QString label(std::string_view english) {
    // A string_view need not end in a null character, which translate() relies on; the copy in the
    // byte array does.
    const QByteArray source(english.data(), qsizetype(english.size()));
    // The text itself is the key, so a label changed in the job's tables also has to change in
    // choiceTexts; one without a translation comes back in English.
    return QCoreApplication::translate("Choices", source.constData());
}

// Works line by line because a message may put a sentence and its reason on separate lines:
// "Cannot open a.dng." followed by "Not a regular file" is matched as two sentences. Empty lines
// survive the split and the join, so the layout of the message is kept.
QString message(const QString& english) {
    QStringList lines = english.split(QLatin1Char('\n'));
    for (QString& line : lines) line = translatedLine(line);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace Translation
