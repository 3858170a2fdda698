// SPDX-License-Identifier: GPL-3.0-or-later
// libvips before any Qt header: Qt's "signals" keyword would break GLib's headers.
#include <vips/vips8>

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <chrono>
#include <fstream>
#include <vector>

#include "app/editor_delegate.h"
#include "app/editor_view.h"
#include "app/editor_window.h"
#include "editor/editor_model.h"
#include "engine/image/source.h"
#include "job/tessary_error.h"

namespace WindowTest {

namespace {

// Starts from a flat colour image, swaps in gradient pixels if asked, then widens the result with
// white on the left. The margin counts inside the width: a 96-pixel photo with a margin of 12 has
// 84 coloured columns from x = 12 on.
void writePhoto(const std::filesystem::path& file, const PhotoSpec& spec) {
    if (spec.corrupt) {
        std::ofstream(file) << "not an image";
        return;
    }
    const int width = spec.width, height = spec.height;
    vips::VImage image =
        vips::VImage::black(width - spec.whiteMargin, height,
                            vips::VImage::option()->set("bands", 3))
            .linear({1, 1, 1}, {double(spec.red), double(spec.green), double(spec.blue)});
    // An image made from memory reads it until it is saved (copy_memory keeps an image that
    // is already in memory as it is), so the pixels live as long as the image.
    std::vector<unsigned char> pixels;
    if (spec.gradient) {
        const int inner = width - spec.whiteMargin;
        pixels.resize(std::size_t(inner) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < inner; ++x) {
                unsigned char* pixel = &pixels[(std::size_t(y) * inner + x) * 3];
                // Red stops short of 180: with 1600 columns the last one gets 1599 * 180 / 1600 =
                // 179. Picture pixels therefore never reach the margin's 255. The red and green of
                // the spec play no part here.
                pixel[0] = static_cast<unsigned char>(x * 180 / inner);
                pixel[1] = static_cast<unsigned char>(y * 180 / height);
                pixel[2] = static_cast<unsigned char>(spec.blue);
            }
        image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), inner, height, 3,
                                              VIPS_FORMAT_UCHAR)
                    .copy_memory();
    }
    // linear() gives floating-point bands, so they go back to 8 bits before the margin is added
    // and the file saved.
    image = image.cast(VIPS_FORMAT_UCHAR);
    if (spec.whiteMargin > 0)
        image = image.embed(
            spec.whiteMargin, 0, width, height,
            vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    image.pngsave(file.c_str());
}

}  // namespace

// Only the photo-{i}.png files are written. The originals and the receipt are just paths in the
// manifest, so a receipt that exists means a save wrote it.
Job::Job(const std::vector<PhotoSpec>& photos) {
    for (size_t i = 0; i < photos.size(); ++i) {
        const std::filesystem::path file = path("photo-" + std::to_string(i) + ".png");
        writePhoto(file, photos[i]);
        manifest.inputs.push_back(
            {file.string(), photos[i].name,
             path("originals/" + (photos[i].original.empty()
                                      ? "IMG_" + std::to_string(100 + i) + ".CR3"
                                      : photos[i].original))
                 .string(),
             std::nullopt});
    }
    manifest.receipt = path("receipt.txt").string();
    manifest.directory = folder.path().toStdString();
}

std::filesystem::path Job::path(const std::string& file) const {
    return std::filesystem::path(folder.path().toStdString()) / file;
}

void Probe::hold(int letThrough) {
    std::lock_guard lock(m_lock);
    m_held = true;
    m_letThrough = letThrough;
}

// The failure flag stays as set until the next release(), so decodes that come later without a
// hold fail too.
void Probe::release(bool failSaves) {
    {
        // The lock ends before the notification, so woken decodes need not wait for this thread to
        // give it up.
        std::lock_guard lock(m_lock);
        m_held = false;
        m_fail = failSaves;
    }
    m_released.notify_all();
}

// Runs on the thread that decodes and blocks it there. After hold(2) the first two calls return at
// once and the third waits.
void Probe::waitWhileHeld(const InputPhoto& photo) {
    std::unique_lock lock(m_lock);
    if (m_held && m_letThrough > 0) {
        --m_letThrough;
        return;
    }
    // Set before sleeping, so a test can poll it to learn that a decode has really stopped here.
    // It stays false when nothing is held, and the wait below then returns at once.
    saveWaiting = m_held;
    m_released.wait(lock, [this] { return !m_held; });
    saveWaiting = false;
    if (m_fail) throw TessaryError("Cannot open " + photo.name + ".");
}

// Each wrapper captures the standard function before the entry is overwritten, so it calls the
// original and not itself. The captured shared pointer keeps the probe alive as long as any copy
// of the table.
EditorEngine probedEngine(std::shared_ptr<Probe> probe) {
    EditorEngine engine = EditorEngine::standard();
    engine.renderInto = [probe, renderInto = engine.renderInto](
                            const std::vector<Composite::HalfFrame>& frames,
                            const std::vector<double>& weights, const StackSettings& settings,
                            const std::vector<Composite::Bitmap*>& outputs) {
        ++probe->previewRenders;
        renderInto(frames, weights, settings, outputs);
    };
    // This and the next two entries pass the same gate before decoding, so a release that fails
    // throws without reading the photo.
    engine.photoLayer = [probe, photoLayer = engine.photoLayer](const InputPhoto& photo,
                                                                Composite::Size canvas) {
        probe->waitWhileHeld(photo);
        return photoLayer(photo, canvas);
    };
    engine.photoRows = [probe, photoRows = engine.photoRows](const InputPhoto& photo,
                                                             Composite::Size canvas) {
        probe->waitWhileHeld(photo);
        return photoRows(photo, canvas);
    };
    engine.fullImage = [probe, fullImage = engine.fullImage](const InputPhoto& photo,
                                                             Composite::Size canvas) {
        probe->waitWhileHeld(photo);
        return fullImage(photo, canvas);
    };
    return engine;
}

// Must run on the GUI thread, whose events it processes. The condition is asked before the clock,
// so one met in the last round still counts, and one already true returns without processing
// events.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

Editor::Editor(const std::vector<PhotoSpec>& photos, std::optional<std::string> host)
    : job(photos) {
    // The host has to be in the manifest before the model is built from it.
    job.manifest.host = std::move(host);
    m_ownModel = std::make_unique<EditorModel>(job.manifest, probedEngine(probe));
    model = m_ownModel.get();
}

// Frees waiting decodes first, then drops the view before the model it was built on. After
// launch() the delegate owns the model and the last reset does nothing.
Editor::~Editor() {
    probe->release(true);
    m_view.reset();
    m_delegate.reset();
    m_ownModel.reset();
}

EditorView& Editor::showView() {
    m_view = std::make_unique<EditorView>(
        *model, [this] { ++closeRequests; }, [this] { ++saveAsRequests; });
    m_view->resize(940, 580);
    m_view->show();
    m_view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    return *m_view;
}

void Editor::dropView() {
    m_view.reset();
}

EditorDelegate& Editor::launch() {
    // Hands over the model, so launch() can run only once per Editor. The plain model pointer
    // stays valid, as the object itself does not move.
    m_delegate = std::make_unique<EditorDelegate>(std::move(m_ownModel));
    m_delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(QTest::qWaitForWindowActive(m_delegate->window()));
    return *m_delegate;
}

bool Editor::waitUntilLoaded() {
    return waitFor([this] {
        return model->thumbnails().size() == job.manifest.inputs.size() && bool(model->preview());
    });
}

}  // namespace WindowTest
