// SPDX-License-Identifier: GPL-3.0-or-later
// The editor with many photos, as star-trail and time-lapse jobs bring them: 10, 100, 300 and
// 1 000 JPEGs of 24 megapixels (the preview photos, repeated), in the real EditorModel.
//   - "first_ms": from EditorModel::start to the published first preview, "first_cpu_ms" the
//     process's CPU time (every thread) meanwhile;
//   - "resident_MB": the process's resident set once the model is idle after it, and
//     "peak_MB" the peak while it loaded (both include the program itself, about 60 MB);
//   - "reblend_ms": setOpacity to the published preview, less the 45 ms coalescing delay;
//   - "canvas_px": the preview canvas's long edge, which the memory budget lowers.
// "align:1" runs the same with Align photos on.
//
//   ninja -C build-<name> photo_count_bench && build-<name>/photo_count_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <vips/vips8>

#include <QCoreApplication>
#include <chrono>
#include <string>

#include "bench/editor_support.h"
#include "editor/editor_model.h"
#include "engine/platform/decoder.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double processCpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void manyPhotos(benchmark::State& state) {
    const Manifest job = BenchSupport::previewJob(int(state.range(0)));
    for (auto _ : state) {
        Composite::returnFreedMemory();
        BenchSupport::resetPeak();
        const double before = BenchSupport::residentMegabytes();
        EditorModel model(job);
        model.setAlignPhotos(state.range(1) != 0);
        const auto start = Clock::now();
        const double cpuStart = processCpuMilliseconds();
        model.start();
        if (!BenchSupport::waitFor([&] { return bool(model.preview()) || model.error(); }))
            state.SkipWithError("no preview");
        if (model.error()) state.SkipWithError(model.error()->toStdString().c_str());
        const double first = millisecondsSince(start);
        state.counters["first_cpu_ms"] = processCpuMilliseconds() - cpuStart;
        model.work().waitUntilIdle();
        Composite::returnFreedMemory();
        state.counters["first_ms"] = first;
        state.counters["resident_MB"] = BenchSupport::residentMegabytes();
        state.counters["grown_MB"] = BenchSupport::residentMegabytes() - before;
        state.counters["peak_MB"] = BenchSupport::peakMegabytes();
        state.counters["canvas_px"] = model.preview().width();
        double reblend = 0;
        constexpr int moves = 8;
        for (int move = 0; move < moves; ++move) {
            const Composite::Image shown = model.preview();
            const auto changed = Clock::now();
            model.setOpacity(20 + move, 1);
            model.refresh();
            BenchSupport::waitFor([&] { return !(model.preview() == shown); });
            reblend += millisecondsSince(changed) - EditorModel::renderDelayMilliseconds;
        }
        state.counters["reblend_ms"] = reblend / moves;
    }
    state.counters["cores"] = Composite::workerCount();
}

BENCHMARK(manyPhotos)
    ->ArgNames({"photos", "align"})
    ->ArgsProduct({{10, 100, 300, 1000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Composite::returnFreedMemoryPromptly();
    Composite::Decoder::initialiseVips();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
