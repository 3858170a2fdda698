// SPDX-License-Identifier: GPL-3.0-or-later
// White-edge extension on a 24-megapixel frame (6000 x 4000, linear float), next to the cost of
// merely converting that frame to its 8-bit sRGB analysis copy.
//
//   ninja -C build-<name> white_edge_bench && build-<name>/white_edge_bench
//
// "MP/s" is megapixels of frame handled per second of wall time; "workers:0" runs on all cores,
// "workers:1" on the calling thread alone.

#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "engine/edges/frame_extension.h"
#include "engine/edges/white_edge.h"
#include "engine/platform/parallel.h"

namespace {

using Composite::Image;

constexpr int width = 6000;
constexpr int height = 4000;
// White margins of 5 % of the width on the left and 5 % of the height at the top: 9.75 % of
// the area, as a frame shifted to line up with another leaves them.
constexpr int leftMargin = width / 20;
constexpr int topMargin = height / 20;

enum class Border { whiteMargin, none };

Image makeFrame(Border border) {
    Composite::Bitmap b = *Composite::Bitmap::tryCreate(
        width, height, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<float*>(b.row(y));
        for (int x = 0; x < width; ++x) {
            const bool white = border == Border::whiteMargin && (x < leftMargin || y < topMargin);
            const float photo[4] = {0.05f + 0.6f * float(x) / width, 0.02f,
                                    0.7f - 0.5f * float(y) / height, 1.0f};
            const float paper[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            std::memcpy(row + 4 * x, white ? paper : photo, 16);
        }
    }
    return Image(std::move(b));
}

const Image& frame(Border border) {
    static const Image margin = makeFrame(Border::whiteMargin);
    static const Image plain = makeFrame(Border::none);
    return border == Border::whiteMargin ? margin : plain;
}

// The worker limit that the benchmark's argument asks for (0: none).
struct Workers {
    explicit Workers(const benchmark::State& state) {
        if (state.range(0) > 0) limit.emplace(int(state.range(0)));
    }
    std::optional<Composite::ScopedWorkerLimit> limit;
};

void report(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(double(width) * height / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void analysisCopy(benchmark::State& state) {
    const Workers workers(state);
    const Image& f = frame(Border::whiteMargin);
    for (auto _ : state) benchmark::DoNotOptimize(FrameExtension::detail::analysisCopy(f));
    report(state);
}

void extendMargin(benchmark::State& state) {
    const Workers workers(state);
    const Image& f = frame(Border::whiteMargin);
    for (auto _ : state) benchmark::DoNotOptimize(Composite::extendWhiteEdges(f, nullptr));
    report(state);
}

void extendMarginFromReference(benchmark::State& state) {
    const Workers workers(state);
    const Image& f = frame(Border::whiteMargin);
    const Image& reference = frame(Border::none);
    for (auto _ : state) benchmark::DoNotOptimize(Composite::extendWhiteEdges(f, &reference));
    report(state);
}

void overlayOfMargin(benchmark::State& state) {
    const Workers workers(state);
    const Image& f = frame(Border::whiteMargin);
    for (auto _ : state) benchmark::DoNotOptimize(FrameExtension::overlay(f, false));
    report(state);
}

void extendWithoutWhiteBorder(benchmark::State& state) {
    const Workers workers(state);
    const Image& f = frame(Border::none);
    for (auto _ : state) benchmark::DoNotOptimize(Composite::extendWhiteEdges(f, nullptr));
    report(state);
}

BENCHMARK(analysisCopy)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(extendMargin)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(extendMarginFromReference)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(overlayOfMargin)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(extendWithoutWhiteBorder)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
