// SPDX-License-Identifier: GPL-3.0-or-later
// The window in German, French and Spanish: every label of the shared tables is translated,
// the engine's sentences are translated with their names and paths kept, and the window shows
// its texts and reads typed numbers in the locale's way.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <memory>

#include "app/editor_view.h"
#include "app/photo_row.h"
#include "app/sidebar.h"
#include "app/translation/translation.h"
#include "editor/editor_model.h"
#include "job/stack_mode.h"
#include "window_fixture.h"

using namespace WindowTest;

namespace {

// Translations are checked at three levels: the compiled files alone, the function that translates
// the engine's finished sentences, and the whole window. InLanguage switches the process to a
// language for one scope and restores it at the end, so the tests do not affect each other. It has
// to be created before the widgets that are to appear in that language. The translation files are
// read from the build folder.
const QString kFolder = QStringLiteral(TESSARY_BINARY_DIR "/translations");

// Tessary's translation for language, installed while the object lives, with the locale.
class InLanguage {
  public:
    // m_previous copies the default locale before the body replaces it. The default is set as well
    // as the translator because number fields take their decimal sign from the locale, not from
    // the translated texts.
    explicit InLanguage(QLocale::Language language) : m_previous(QLocale()) {
        QLocale::setDefault(QLocale(language));
        m_installed =
            Translation::install(*QCoreApplication::instance(), QLocale(language), kFolder);
    }
    ~InLanguage() {
        // Relies on the installed translators being children of the application. It removes all of
        // them, so two of these objects must not overlap. findChildren returns a separate list,
        // which deleting the children does not disturb.
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        QLocale::setDefault(m_previous);
    }
    bool installed() const { return m_installed; }

  private:
    QLocale m_previous;
    bool m_installed = false;
};

}  // namespace

// A label of the shared tables without a translation would show in English among translated
// texts: a new row must come with its translations.
TEST(Translation, EveryTableLabelIsTranslatedInEveryShippedLanguage) {
    // Stack modes give a label and a hint, the other two tables a label only. The views point into
    // the tables, so nothing is copied.
    std::vector<std::string_view> labels;
    for (const StackModeInfo& row : stackModes) {
        labels.push_back(row.label);
        labels.push_back(row.hint);
    }
    for (const OutputFormatInfo& row : OutputFormats::table) labels.push_back(row.label);
    for (const WhiteEdgeFillInfo& row : WhiteEdgeFills::table) labels.push_back(row.label);
    for (const char* language : {"de", "fr", "es"}) {
        // Loaded but not installed: asked directly, a translator returns an empty string for a
        // missing text, whereas tr would fall back to English and hide the gap.
        QTranslator translator;
        ASSERT_TRUE(translator.load(QStringLiteral("tessary_") + QLatin1String(language), kFolder))
            << language;
        // The views need not end in a zero byte, which translate expects, so each is copied into a
        // QByteArray.
        for (std::string_view label : labels)
            EXPECT_FALSE(
                translator.translate("Choices", QByteArray(label.data(), qsizetype(label.size())))
                    .isEmpty())
                << language << ": " << label;
    }
}

TEST(Translation, EngineSentencesKeepTheirNamesAndPaths) {
    // Has to run before the object below installs German.
    EXPECT_EQ(Translation::message("Cannot open IMG 5.jpg."), "Cannot open IMG 5.jpg.")
        << "English without a translation";
    const InLanguage german(QLocale::German);
    ASSERT_TRUE(german.installed());
    // The cases cover names at the start and inside a sentence, counts, and texts of several
    // lines. In a%2b.jpg the %2 is what QString::arg takes for a place marker, so it shows that
    // names are not filled in twice. An unknown sentence must come back unchanged.
    const std::pair<QString, QString> cases[] = {
        {"Cannot open IMG 5.jpg.", "IMG 5.jpg kann nicht geöffnet werden."},
        {"Blending a%2b.jpg\u2026", "a%2b.jpg wird verrechnet\u2026"},
        {"Saving IMG-Tessary.tif\u2026", "IMG-Tessary.tif wird gespeichert\u2026"},
        {"Saving IMG-Tessary.tif", "IMG-Tessary.tif wird gespeichert"},
        {"Blending 3 of 10", "Verrechnen: 3 von 10"},
        {"Could not save to /photos/2024.\n\nNo available filename. Choose a name with Save As.",
         "In /photos/2024 konnte nicht gespeichert werden.\n\nKein freier Dateiname. Wählen Sie "
         "einen Namen mit „Speichern unter…“."},
        {"The composite was saved to /p/x.tif. darktable could not receive its path. Import the "
         "file manually.",
         "Das Komposit wurde unter /p/x.tif gespeichert. darktable konnte seinen Pfad nicht "
         "übernehmen. Importieren Sie die Datei von Hand."},
        {"Cannot open scan.tif.\nStrip 3 of 40 is missing or lies outside the file",
         "scan.tif kann nicht geöffnet werden.\nStreifen 3 von 40 fehlt oder liegt außerhalb der "
         "Datei"},
        {"tessary-open: Tessary needs at least two photos.",
         "tessary-open: Tessary braucht mindestens zwei Fotos."},
        {"Not a sentence Tessary writes.", "Not a sentence Tessary writes."},
    };
    for (const auto& [english, translated] : cases)
        EXPECT_EQ(Translation::message(english), translated) << english.toStdString();
}

TEST(Translation, TheWindowSpeaksTheLanguageAndReadsItsNumbers) {
    // For each language: the save button, the third entry of the blend modes, and the cancel
    // button.
    const std::pair<QLocale::Language, std::vector<QString>> languages[] = {
        {QLocale::German, {"In darktable speichern", "Mittelwert ohne Ausreißer", "Abbrechen"}},
        {QLocale::French,
         {"Enregistrer dans darktable", "Moyenne sans valeurs aberrantes", "Annuler"}},
        {QLocale::Spanish, {"Guardar en darktable", "Media sin valores atípicos", "Cancelar"}},
    };
    for (const auto& [language, texts] : languages) {
        // Declared before the editor, so the widgets are built in this language and are gone
        // before it is removed.
        const InLanguage shown(language);
        ASSERT_TRUE(shown.installed());
        Editor editor({{"a.png"}, {"b.png"}}, "darktable");
        EditorView& view = editor.showView();
        EXPECT_EQ(view.saveToLightroomButton()->text(), texts[0]);
        EXPECT_EQ(view.sidebar()->blendMode()->itemText(2), texts[1]);
        EXPECT_EQ(view.cancelButton()->text(), texts[2]);

        // The threshold is typed with the locale's decimal comma.
        ASSERT_TRUE(editor.waitUntilLoaded());
        editor.model->setStackMode(StackMode::clipped);
        QDoubleSpinBox& kappa = *view.sidebar()->kappa();
        // Keyboard focus needs an active window, so this is waited for before typing.
        view.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.window()));
        kappa.setFocus();
        kappa.selectAll();
        // The comma must be read as the decimal sign, giving 3.5 and not 35.
        QTest::keyClicks(&kappa, "3,5");
        QTest::keyClick(&kappa, Qt::Key_Return);
        EXPECT_EQ(editor.model->stack().kappa, 3.5) << QLocale(language).name().toStdString();
        EXPECT_EQ(kappa.text(), QStringLiteral("\u03ba 3,5"));

        // So is a photo's exposure, shown with the same comma.
        editor.model->setStackMode(StackMode::hdr);  // the mode that measures them
        ASSERT_TRUE(waitFor([&] { return !editor.model->exposures().empty(); }));
        // With two photos the other one is 1 - 0 = 1 or 1 - 1 = 0. The canvas photo's own box is
        // disabled and would take no typing.
        const int other = 1 - editor.model->canvasPhoto();
        QDoubleSpinBox& exposure = *view.sidebar()->rowOf(other)->exposure();
        exposure.setFocus();
        exposure.selectAll();
        // The keyboard's hyphen is accepted as a minus and then shown as U+2212.
        QTest::keyClicks(&exposure, "-1,5");
        QTest::keyClick(&exposure, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(editor.model->exposures()[std::size_t(other)], -1.5);
        EXPECT_EQ(exposure.text(), QStringLiteral("\u22121,5 EV"));
        // Catches an accessible name left in English; none of the three languages has this
        // spelling.
        EXPECT_FALSE(exposure.accessibleName().contains(QStringLiteral("exposure")));
    }
}
