// SPDX-License-Identifier: GPL-3.0-or-later
// The preview as the photographer meets it, in the real EditorModel, on 10 JPEGs of 24
// megapixels (6000 x 4000, 8-bit sRGB, quality 95, gradients under sensor-like noise):
//   - firstPreview: from EditorModel::start to the published first preview (the photos'
//     sizes, their thumbnails decoded with shrink-on-load and the first preview's frames,
//     then the first render); "loaded_ms" is the part until the thumbnails are published;
//   - firstPreview/aligned: the same with Align photos on, the photos measured included;
//   - reblend: from setOpacity to the published preview with every thumbnail cached, white
//     edges off; "reblend_ms" is that time less the model's 45 ms coalescing delay;
//   - reblendRender: the re-blend of the 10 cached layers at the 1100-pixel preview canvas
//     alone (renderPreview with a warm cache, both screen images made);
//   - drag: the opacity of one photo changes every 16 ms for 60 moves, as a slider drag does;
//     "previews_per_s" is the rate of previews published while the drag goes on, "previews"
//     their number per drag (white edges off, then filled from nearby pixels).
// "cpu_ms" is the process's CPU time (every thread) per iteration: on a shared machine it
// moves far less than the wall time. The program ends with each goal beside its figure.
//
//   ninja -C build-<name> preview_bench && build-<name>/preview_bench
//   taskset -c 0,1 build-<name>/preview_bench    # the same on 2 cores
//
// The photos are written once into preview-photos beside the program (about 40 MB).

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/editor_support.h"
#include "editor/editor_model.h"
#include "editor/preview_render.h"
#include "engine/platform/decoder.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
const Manifest& job() {
    static const Manifest manifest = BenchSupport::previewJob();
    return manifest;
}

bool waitFor(const std::function<bool()>& done) {
    return BenchSupport::waitFor(done, std::chrono::minutes(2));
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of every thread of the process so far.
double processCpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The figures the goals are checked against, filled in by the benchmarks as they run.
struct Figures {
    double firstPreviewMs = -1, firstPreviewCpuMs = -1, loadedMs = -1, alignedFirstPreviewMs = -1;
    double reblendMs = -1, reblendRenderMs = -1, reblendRenderCpuMs = -1;
    double dragOff = -1, dragNearby = -1;
};

void firstPreview(benchmark::State& state, bool aligned, Figures& figures) {
    double wall = 0, cpu = 0, loaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EditorModel model(job());
        model.setAlignPhotos(aligned);
        state.ResumeTiming();
        const auto start = Clock::now();
        QObject::connect(&model, &EditorModel::thumbnailsChanged,
                         [&] { loaded += millisecondsSince(start); });
        const double cpuStart = processCpuMilliseconds();
        model.start();
        if (!waitFor([&] { return bool(model.preview()) || model.error(); }))
            state.SkipWithError("no preview");
        if (model.error()) state.SkipWithError(model.error()->toStdString().c_str());
        wall += millisecondsSince(start);
        cpu += processCpuMilliseconds() - cpuStart;
    }
    const double runs = double(state.iterations());
    state.counters["cpu_ms"] = cpu / runs;
    state.counters["loaded_ms"] = loaded / runs;
    if (aligned) {
        figures.alignedFirstPreviewMs = wall / runs;
        return;
    }
    figures.firstPreviewMs = wall / runs;
    figures.firstPreviewCpuMs = cpu / runs;
    figures.loadedMs = loaded / runs;
}

void reblend(benchmark::State& state, Figures& figures) {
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
    figures.reblendMs = perRun - EditorModel::renderDelayMilliseconds;
}

void reblendRender(benchmark::State& state, Figures& figures) {
    EditorModel model(job());
    model.start();
    waitFor([&] { return bool(model.preview()); });
    model.work().waitUntilIdle();
    PreviewRequest request;
    request.thumbnails = model.thumbnails();
    request.plan = model.compositePlan().scaled(EditorModel::previewLongEdge);
    PreviewCache cache;
    const EditorEngine engine = EditorEngine::standard();
    renderPreview(request, cache, engine);  // warms this cache
    int step = 0;
    double wall = 0;
    const double cpuStart = processCpuMilliseconds();
    for (auto _ : state) {
        request.plan.layerWeights[3] = 20 + (step++ % 60);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(renderPreview(request, cache, engine));
        wall += millisecondsSince(start);
    }
    const double runs = double(state.iterations());
    state.counters["cpu_ms"] = (processCpuMilliseconds() - cpuStart) / runs;
    figures.reblendRenderMs = wall / runs;
    figures.reblendRenderCpuMs = (processCpuMilliseconds() - cpuStart) / runs;
}

// 60 opacity moves 16 ms apart. "previews_per_s" is the steady rate while the drag goes on:
// the previews published between the first and the last of them that came before the last
// move, over that time; "previews" is how many came during one drag (about 0.95 s).
void drag(benchmark::State& state, WhiteEdgeFill fill, double& figure) {
    EditorModel model(job());
    model.setWhiteEdgeFill(fill);
    model.start();
    waitFor([&] { return bool(model.preview()); });
    model.work().waitUntilIdle();
    QCoreApplication::processEvents();
    std::vector<Clock::time_point> shown;
    QObject::connect(&model, &EditorModel::previewChanged, [&] { shown.push_back(Clock::now()); });
    constexpr int moves = 60;
    constexpr auto interval = std::chrono::milliseconds(16);
    double intervals = 0, seconds = 0, previews = 0;
    for (auto _ : state) {
        shown.clear();
        const auto start = Clock::now();
        for (int move = 0; move < moves; ++move) {
            const auto due = start + move * interval;
            while (Clock::now() < due) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                QThread::usleep(200);
            }
            model.setOpacity(20 + (move % 60), 3);
            model.refresh();
        }
        const std::size_t during = shown.size();
        previews += double(during);
        if (during >= 2) {
            intervals += double(during - 1);
            seconds += std::chrono::duration<double>(shown[during - 1] - shown[0]).count();
        }
        state.PauseTiming();
        model.work().waitUntilIdle();  // the render after the drag is not counted
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    figure = seconds > 0 ? intervals / seconds : 0;
    state.counters["previews_per_s"] = figure;
    state.counters["previews"] = previews / double(state.iterations());
}

// Each goal beside its measured value.
void printGoals(const Figures& f) {
    const int cores = Composite::workerCount();
    const double firstGoal = cores <= 2 ? 1200 : 500;
    struct Row {
        const char* what;
        double value;
        const char* unit;
        double goal;
        bool atMost;
    };
    const Row rows[] = {
        {"first preview, 10 x 24 MP JPEGs (wall)", f.firstPreviewMs, "ms", firstGoal, true},
        {"first preview with Align photos on (wall)", f.alignedFirstPreviewMs, "ms",
         cores <= 2 ? -1.0 : 1500.0, true},
        {"re-blend of 10 cached layers (wall)", f.reblendRenderMs, "ms", 8, true},
        {"previews per second while dragging, edges off", f.dragOff, "/s", cores <= 2 ? 12.0 : 20.0,
         false},
        {"previews per second while dragging, nearby fill", f.dragNearby, "/s", 8, false},
    };
    std::printf(
        "\nGoals on %d cores (wall times; CPU: first preview %.0f ms, re-blend %.1f ms; "
        "thumbnails published after %.0f ms; refresh-to-publish re-blend %.1f ms beyond the "
        "45 ms delay)\n",
        cores, f.firstPreviewCpuMs, f.reblendRenderCpuMs, f.loadedMs, f.reblendMs);
    for (const Row& row : rows) {
        if (row.value < 0 || row.goal < 0) continue;
        const bool met = row.atMost ? row.value <= row.goal : row.value >= row.goal;
        std::printf("  %-50s %8.1f %-3s goal %s %6.1f  %s\n", row.what, row.value, row.unit,
                    row.atMost ? "<=" : ">=", row.goal, met ? "met" : "NOT MET");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Composite::Decoder::initialiseVips();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("workers", std::to_string(Composite::workerCount()));
    job();
    Figures figures;
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("firstPreview", firstPreview, false, std::ref(figures))
        ->Unit(ms)
        ->Iterations(5)
        ->UseRealTime();
    benchmark::RegisterBenchmark("firstPreview/aligned", firstPreview, true, std::ref(figures))
        ->Unit(ms)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("reblend", reblend, std::ref(figures))
        ->Unit(ms)
        ->Iterations(40)
        ->UseRealTime();
    benchmark::RegisterBenchmark("reblendRender", reblendRender, std::ref(figures))
        ->Unit(ms)
        ->Iterations(40)
        ->UseRealTime();
    benchmark::RegisterBenchmark("drag/off", drag, WhiteEdgeFill::off, std::ref(figures.dragOff))
        ->Unit(ms)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("drag/nearby", drag, WhiteEdgeFill::nearby,
                                 std::ref(figures.dragNearby))
        ->Unit(ms)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printGoals(figures);
    return 0;
}
