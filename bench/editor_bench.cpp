// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's three costs on a job of 10 photos of 24 megapixels (6000 x 4000, 16-bit TIFF,
// the form a photo library hands an external editor):
//   - start to the first published preview (measuring, thumbnails, the first render);
//   - one preview re-blend after an opacity change with the cache warm, both the render alone
//     and refresh-to-publish (which includes the 45 ms coalescing delay);
//   - the full-resolution save next to decoding every visible photo once, with peak memory.
//
//   ninja -C build-<name> editor_bench && build-<name>/editor_bench
//
// The photos are generated once into <build>/bench-photos (about 1.4 GB; TESSARY_BENCH_PHOTOS
// names another folder). "peak_MB" is the
// growth of the process's peak resident set during one iteration (the peak is reset first).

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/editor_support.h"
#include "editor/editor_model.h"
#include "editor/preview_render.h"
#include "editor/save_job.h"
#include "engine/image/source.h"
#include "engine/platform/decoder.h"

namespace {

namespace fs = std::filesystem;
using BenchSupport::peakMegabytes;
using BenchSupport::resetPeak;
using BenchSupport::residentMegabytes;
using BenchSupport::waitFor;

const Manifest& job() {
    static const Manifest manifest = BenchSupport::editorJob();
    return manifest;
}

void startToFirstPreview(benchmark::State& state) {
    for (auto _ : state) {
        EditorModel model(job());
        model.start();
        if (!waitFor([&] { return bool(model.preview()) || model.error(); }))
            state.SkipWithError("no preview");
        if (model.error()) state.SkipWithError(model.error()->toStdString().c_str());
    }
}

// One loaded model in nearby mode whose extended previews are cached; main releases it.
std::unique_ptr<EditorModel>& warmSlot() {
    static std::unique_ptr<EditorModel> model;
    return model;
}

EditorModel& warmModel() {
    std::unique_ptr<EditorModel>& model = warmSlot();
    if (model) return *model;
    model = std::make_unique<EditorModel>(job());
    model->start();
    waitFor([&] { return bool(model->preview()); });
    model->setWhiteEdgeFill(WhiteEdgeFill::nearby);
    const Composite::Image before = model->preview();
    model->refresh();
    waitFor([&] { return !(model->preview() == before); });
    return *model;
}

void refreshToPublish(benchmark::State& state) {
    EditorModel& model = warmModel();
    int step = 0;
    for (auto _ : state) {
        const Composite::Image before = model.preview();
        model.setOpacity(20 + (step++ % 60), 3);
        model.refresh();
        waitFor([&] { return !(model.preview() == before); });
    }
}

void previewRenderWarm(benchmark::State& state) {
    EditorModel& model = warmModel();
    model.work().waitUntilIdle();
    PreviewRequest request;
    request.thumbnails = model.thumbnails();
    request.plan = model.compositePlan().scaled(EditorModel::previewLongEdge);
    request.plan.fill = WhiteEdgeFill(state.range(0));
    PreviewCache cache;
    const EditorEngine engine = EditorEngine::standard();
    renderPreview(request, cache, engine);  // warms this cache
    int step = 0;
    for (auto _ : state) {
        request.plan.layerWeights[3] = 20 + (step++ % 60);
        benchmark::DoNotOptimize(renderPreview(request, cache, engine));
    }
}

SaveSnapshot fullSnapshot(OutputFormat format) {
    const Manifest& manifest = job();
    LayerState layers =
        LayerState::initial(manifest.inputs, Composite::sourceSize(manifest.inputs[0]));
    layers.whiteEdgeFill = WhiteEdgeFill::nearby;
    SaveSnapshot snapshot;
    snapshot.url = fs::path(manifest.directory) / suggestedFilename(manifest, {}, format);
    snapshot.format = format;
    snapshot.chooseUniqueName = true;
    snapshot.manifest = manifest;
    snapshot.plan = compositePlan(layers, manifest.inputs, std::nullopt);
    return snapshot;
}

void fullResolutionSave(benchmark::State& state) {
    const SaveSnapshot snapshot = fullSnapshot(OutputFormat(state.range(0)));
    const EditorEngine engine = EditorEngine::standard();
    double peak = 0;
    for (auto _ : state) {
        const double base = residentMegabytes();
        resetPeak();
        const fs::path saved = runSaveJob(snapshot, engine, {});
        peak = std::max(peak, peakMegabytes() - base);
        state.PauseTiming();
        fs::remove(saved);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peak;
}

void decodeAllVisible(benchmark::State& state) {
    const Manifest& manifest = job();
    const Composite::Size canvas = Composite::sourceSize(manifest.inputs[0]);
    double peak = 0;
    for (auto _ : state) {
        const double base = residentMegabytes();
        resetPeak();
        for (const InputPhoto& photo : manifest.inputs)
            benchmark::DoNotOptimize(Composite::fullImage(photo, canvas));
        peak = std::max(peak, peakMegabytes() - base);
    }
    state.counters["peak_MB"] = peak;
}

BENCHMARK(startToFirstPreview)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Off: every render scales the thumbnails; nearby: the cached extended frames are blended.
BENCHMARK(previewRenderWarm)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgName("fill")
    ->Arg(int(WhiteEdgeFill::off))
    ->Arg(int(WhiteEdgeFill::nearby));
BENCHMARK(refreshToPublish)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(decodeAllVisible)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(fullResolutionSave)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime()
    ->ArgName("format")
    ->Arg(int(OutputFormat::tiff))
    ->Arg(int(OutputFormat::jpeg))
    ->Arg(int(OutputFormat::dng));

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Composite::Decoder::initialiseVips();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
    job();
    benchmark::RunSpecifiedBenchmarks();
    warmSlot().reset();
    benchmark::Shutdown();
    return 0;
}
