// SPDX-License-Identifier: GPL-3.0-or-later
#include "screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/editor_delegate.h"
#include "app/editor_window.h"
#include "app/translation/translation.h"
#include "editor/editor_model.h"
#include "job/tessary_error.h"
#include "window_fixture.h"

namespace Screenshots {

namespace {

// Opens the real editor window on a job read from a manifest and writes a series of PNG files
// showing it in different states. run() checks the arguments and sets up Qt, and shoot() then
// drives the model from state to state. Before each picture it waits until the model has reached
// the state and lets the window settle. The states build on each other, so their order matters,
// and the first failure ends the run with a nonzero exit code.
Manifest readManifest(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // A file that could not be opened leaves the stream in its failed state, so this one check
    // after reading covers that case too.
    if (!file) throw std::runtime_error(std::string("cannot read ") + path);
    return decodeManifest(bytes.str());
}

// The screen's pixels where the window is, so alerts on top of it are included; the window's
// own rendering where the platform cannot read the screen.
QPixmap capture(QWidget& window) {
    // Handles waiting paint events first, so the grab does not catch an outdated window.
    QCoreApplication::processEvents();
    if (QScreen* screen = window.screen()) {
        const QRect frame = window.frameGeometry();
        QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        if (!shot.isNull()) return shot;
    }
    return window.grab();
}

bool save(QWidget& window, const QDir& folder, const char* name) {
    const QString file = folder.filePath(QString::fromUtf8(name));
    if (!capture(window).save(file)) {
        std::cerr << "cannot write " << file.toStdString() << '\n';
        return false;
    }
    return true;
}

// Lets animations and pending paints settle before a picture is taken.
void settle(int milliseconds = 400) {
    // The condition is never true, so this runs for the full time. Unlike a plain sleep it keeps
    // the event loop going, without which nothing would be painted.
    WindowTest::waitFor([] { return false; }, milliseconds);
}

int shoot(const QDir& folder, const Manifest& manifest) {
    auto probe = std::make_shared<WindowTest::Probe>();
    EditorDelegate delegate(
        std::make_unique<EditorModel>(manifest, WindowTest::probedEngine(probe)));
    EditorModel& model = delegate.model();
    model.setQuitAction([] {});
    delegate.applicationDidFinishLaunching();
    QWidget& window = *delegate.window();

    auto fail = [&](const char* what) {
        std::cerr << "screenshot: " << what << '\n';
        probe->release(true);
        return 1;
    };
    const size_t count = manifest.inputs.size();
    if (!WindowTest::waitFor([&] { return model.thumbnails().size() == count && model.preview(); },
                             60000))
        return fail("the preview did not appear");
    settle();
    if (!save(window, folder, "idle.png")) return 1;

    // The photos merged as bracketed exposures, each row with its exposure.
    {
        const Composite::Image mean = model.preview();
        model.setStackMode(StackMode::hdr);
        if (!WindowTest::waitFor(
                [&] { return !model.exposures().empty() && !(model.preview() == mean); }, 60000))
            return fail("the HDR preview did not appear");
        settle();
        if (!save(window, folder, "hdr.png")) return 1;
        model.setStackMode(StackMode::mean);
        WindowTest::waitFor([&] { return false; }, 200);
    }

    // Zoomed to 100%: the fitted preview, marked, then the full-resolution composite.
    model.setZoom(1);
    if (!WindowTest::waitFor([&] { return !model.fullResolutionImage().isNull(); }, 120000))
        return fail("the full-resolution view did not appear");
    settle();
    if (!save(window, folder, "zoom-100.png")) return 1;
    model.setZoom(Zoom::fit);

    // Reference mode with the full-frame photo (the last one) as reference.
    const Composite::Image before = model.preview();
    model.setWhiteEdgeFill(WhiteEdgeFill::reference);
    model.setReferenceIndex(int(count) - 1);
    if (!WindowTest::waitFor([&] { return model.preview() && !(model.preview() == before); },
                             60000))
        return fail("the reference preview did not appear");
    settle();
    if (!save(window, folder, "reference.png")) return 1;

    // Before and after: the first photo held alone.
    const Composite::Image blend = model.preview();
    model.setSoloPhoto(0);
    if (!WindowTest::waitFor([&] { return model.preview() && !(model.preview() == blend); }, 60000))
        return fail("the photo alone did not appear");
    settle();
    if (!save(window, folder, "alone.png")) return 1;
    model.setSoloPhoto(std::nullopt);
    settle();

    // Busy: the save waits at its first layer after the reference photo has been decoded; the
    // overlay shows its steps and its Cancel button.
    probe->hold(1);
    model.saveToLightroom();
    if (!WindowTest::waitFor(
            [&] { return probe->saveWaiting && model.status().startsWith("Blending"); }, 60000))
        return fail("the save did not start");
    settle(600);
    if (!save(window, folder, "busy.png")) return 1;

    probe->release(true);
    if (!WindowTest::waitFor([&] { return !model.busy(); }, 60000))
        return fail("the save did not end");
    model.setError(std::nullopt);
    settle(200);
    model.setError(QString::fromUtf8("Could not save to ") +
                   QString::fromStdString(manifest.directory) +
                   QString::fromUtf8(".\n\nNo available filename. Choose a name with Save As."));
    settle(600);
    return save(window, folder, "error.png") ? 0 : 1;
}

}  // namespace

int run(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " --screenshot FOLDER MANIFEST\n";
        return 2;
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Tessary"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessary.Tessary"));
    // In the language of the environment, as the program is.
    Translation::install(application, QLocale(),
                         QStringLiteral(TESSARY_BINARY_DIR "/translations"));
    try {
        const Manifest manifest = readManifest(argv[3]);
        QDir folder(QString::fromLocal8Bit(argv[2]));
        if (!folder.mkpath(QStringLiteral("."))) throw std::runtime_error("cannot make the folder");
        return shoot(folder, manifest);
    } catch (const std::exception& error) {
        std::cerr << "screenshot: " << describe(error) << '\n';
        return 1;
    }
}

}  // namespace Screenshots
