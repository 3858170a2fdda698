// SPDX-License-Identifier: GPL-3.0-or-later
// The zoomed-in view on a job of 10 photos of 24 megapixels (6000 x 4000, 16-bit TIFF): the
// time from choosing 100% to full-resolution pixels on screen (with the process's CPU time and
// its peak resident memory meanwhile), then the frame rate of panning at 100% and at 200% in a
// 1600 x 1000 view, each frame a scroll step and a full repaint of the viewport.
//
//   ninja -C build zoom_bench && build/zoom_bench [--mode median|clipped|lighten|darken]
//
// --mode renders 100% in that stacking mode (the mean without it).
// The photos are the editor benchmark's (bench/editor_support.h). Runs offscreen unless a platform
// is chosen.

#include <vips/vips8>

#include <sys/resource.h>

#include <QApplication>
#include <QScrollBar>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "app/editor_view.h"
#include "app/preview_pane.h"
#include "app/zoom_view.h"
#include "bench/editor_support.h"
#include "editor/editor_model.h"
#include "engine/platform/decoder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using BenchSupport::cpuSeconds;
using BenchSupport::statusMegabytes;
using BenchSupport::waitFor;

double seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

// Frames per second of panning: each frame scrolls one step and repaints the whole viewport.
double panRate(ZoomView& view, int frames) {
    QScrollBar& across = *view.horizontalScrollBar();
    QScrollBar& down = *view.verticalScrollBar();
    const auto start = Clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        across.setValue((frame * 23) % (across.maximum() + 1));
        down.setValue((frame * 11) % (down.maximum() + 1));
        view.viewport()->repaint();
    }
    return frames / seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    Composite::Decoder::initialiseVips();
    std::printf("cores: %u\n", std::thread::hardware_concurrency());

    StackMode mode = StackMode::mean;
    if (argc == 3 && std::string_view(argv[1]) == "--mode") {
        const std::optional<StackMode> chosen = StackModes::fromCommandLineName(argv[2]);
        if (!chosen) {
            std::fprintf(stderr, "zoom_bench: no stacking mode %s\n", argv[2]);
            return 2;
        }
        mode = *chosen;
    }
    std::printf("mode: %s\n", std::string(StackModes::info(mode).commandLineName).c_str());

    EditorModel model(BenchSupport::editorJob());
    model.setQuitAction([] {});
    model.setStackMode(mode);
    EditorView view(
        model, [] {}, [] {});
    view.resize(1600 + 380, 1000 + 60);
    view.show();
    if (!waitFor([&] { return bool(model.preview()) || model.error(); }) || model.error()) {
        std::fprintf(stderr, "zoom_bench: no preview\n");
        return 1;
    }
    model.work().waitUntilIdle();
    QCoreApplication::processEvents();
    ZoomView& zoom = *view.previewPane()->zoomView();

    for (int run = 0; run < 3; ++run) {
        // A changed opacity makes every run render afresh.
        model.setZoom(Zoom::fit);
        model.setOpacity(90 - run, 0);
        model.refresh();
        model.work().waitUntilIdle();
        QCoreApplication::processEvents();
        BenchSupport::resetPeak();
        const double residentBefore = statusMegabytes("VmRSS:");
        const double cpuBefore = cpuSeconds();
        const auto start = Clock::now();
        model.setZoom(1);
        if (!waitFor([&] { return zoom.showsFullResolution() || model.error(); }) ||
            model.error()) {
            std::fprintf(stderr, "zoom_bench: no full-resolution view\n");
            return 1;
        }
        zoom.viewport()->repaint();
        const double wall = seconds(Clock::now() - start);
        std::printf(
            "choose 100%% to full-resolution pixels: %.2f s wall, %.1f s CPU, peak +%.0f MB "
            "over %.0f MB resident\n",
            wall, cpuSeconds() - cpuBefore, statusMegabytes("VmHWM:") - residentBefore,
            residentBefore);
    }

    std::printf("viewport %d x %d\n", zoom.viewport()->width(), zoom.viewport()->height());
    for (double scale : {1.0, 2.0}) {
        model.setZoom(scale);
        QCoreApplication::processEvents();
        panRate(zoom, 20);
        std::printf("pan at %.0f%%: %.0f frames/s\n", scale * 100, panRate(zoom, 300));
    }
    return 0;
}
