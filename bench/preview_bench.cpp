// SPDX-License-Identifier: GPL-3.0-or-later
// The preview as the photographer meets it, in the real EditorModel, on 10 JPEGs of 24
// megapixels (6000 x 4000, 8-bit sRGB, quality 95, gradients under sensor-like noise):
//   - firstPreview: from EditorModel::start to the published first preview (the photos'
//     sizes, their thumbnails decoded with shrink-on-load, the first render);
//   - reblend: from setOpacity to the published preview with every thumbnail cached, white
//     edges off; "reblend_ms" is that time less the model's 45 ms coalescing delay, which is
//     the re-blend of the 10 cached layers at the 1100-pixel preview canvas.
//
//   ninja -C build-<name> preview_bench && build-<name>/preview_bench
//
// The photos are written once into preview-photos beside the program (about 40 MB).

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "editor/editor_model.h"
#include "engine/platform/decoder.h"
#include "engine/platform/system_memory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int photoCount = 10;

fs::path photoFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "preview-photos";
}

// Photo i: colour gradients shifted by i, with noise that JPEG has to keep.
void writePhoto(const fs::path& file, int i) {
    using vips::VImage;
    const VImage xy = VImage::xyz(6000, 4000);
    const VImage x = xy[0] + 40.0 * i, y = xy[1] + 25.0 * i;
    const VImage rgb = (x * (180.0 / 6000) + 40)
                           .bandjoin(y * (150.0 / 4000) + 60)
                           .bandjoin((x + y) * (120.0 / 10000) + 30);
    const VImage noise = VImage::gaussnoise(6000, 4000, VImage::option()->set("sigma", 6.0));
    (rgb + noise.bandjoin(noise).bandjoin(noise))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(file.c_str(), VImage::option()->set("Q", 95));
}

const Manifest& job() {
    static const Manifest manifest = [] {
        Manifest m;
        fs::create_directories(photoFolder());
        for (int i = 0; i < photoCount; ++i) {
            const fs::path file = photoFolder() / ("photo-" + std::to_string(i) + ".jpg");
            if (!fs::exists(file)) writePhoto(file, i);
            m.inputs.push_back({file.string(), file.filename().string(), file.string(), {}});
        }
        m.receipt = (photoFolder() / "receipt.txt").string();
        m.directory = photoFolder().string();
        return m;
    }();
    return manifest;
}

bool waitFor(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(100);
    }
    return true;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void firstPreview(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        EditorModel model(job());
        state.ResumeTiming();
        model.start();
        if (!waitFor([&] { return bool(model.preview()) || model.error(); }))
            state.SkipWithError("no preview");
        if (model.error()) state.SkipWithError(model.error()->toStdString().c_str());
    }
}

void reblend(benchmark::State& state) {
    EditorModel model(job());
    model.start();
    waitFor([&] { return bool(model.preview()); });
    int step = 0;
    double total = 0;
    for (auto _ : state) {
        const Composite::Image before = model.preview();
        const auto start = Clock::now();
        model.setOpacity(20 + (step++ % 60), 3);
        model.refresh();
        waitFor([&] { return !(model.preview() == before); });
        total += millisecondsSince(start);
    }
    const double perRun = total / double(state.iterations());
    state.counters["reblend_ms"] = perRun - EditorModel::renderDelayMilliseconds;
}

BENCHMARK(firstPreview)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(reblend)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Composite::Decoder::initialiseVips();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("workers", std::to_string(Composite::workerCount()));
    job();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
