// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment on a generated handheld stack: 8 frames of 6000 x 4000 (16-bit TIFF) of one
// textured landscape under a plain sky, each seen through a known similarity (shifts up to
// +-60 pixels, rotation +-1.5 degrees, scale +-1 %), with noise of 2 % of the range and a
// bright object at another place in every frame. For each model:
//   - corner_px: the root-mean-square distance, over the four corners of frames 1 to 7, between
//     where the save's placements and the truth put them on frame 0's canvas, at full
//     resolution; thumb_px the same for the thumbnail estimate scaled up alone (no refinement),
//     measuring_px that estimate on its own measuring canvas;
//   - the aligned save into a 16-bit TIFF, estimation from thumbnails included, as the command
//     line makes it (aligned_s, aligned_cpu_s, aligned_MB: wall and process CPU time, growth
//     of the peak resident set; measure_s and measure_MB of the measuring alone), next to the
//     same save unaligned, and the ratio of their walls.
//
//   ninja -C build align_bench && build/align_bench
//   build/align_bench --write-stack    # makes the stack (if missing) and prints its folder
//
// The stack is generated once into <build>/bench-handheld (TESSARY_BENCH_HANDHELD names
// another folder; about 1.2 GB) with truth.txt: per frame its index and the row-major 3 x 3
// map from frame 0's pixel positions (continuous, top-left corner at 0, 0) to its own.

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "editor/save_job.h"
#include "engine/blend/blend.h"
#include "engine/image/fit.h"
#include "engine/platform/decoder.h"
#include "engine/platform/matrix3.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"

namespace {

namespace fs = std::filesystem;
using Matrix = std::array<double, 9>;
constexpr int width = 6000, height = 4000, frames = 8;
constexpr int margin = 200;  // scene beyond frame 0 on every side: more than any frame reaches
constexpr int sceneWidth = width + 2 * margin, sceneHeight = height + 2 * margin;

fs::path stackFolder() {
    return BenchSupport::folder("TESSARY_BENCH_HANDHELD", "bench-handheld");
}

Matrix similarity(double dx, double dy, double degrees, double scale) {
    const double t = degrees * 3.14159265358979323846 / 180;
    const double a = scale * std::cos(t), b = scale * std::sin(t);
    const double cx = width / 2.0, cy = height / 2.0;
    return {a, -b, cx - a * cx + b * cy + dx, b, a, cy - b * cx - a * cy + dy, 0, 0, 1};
}

// Frame k's map from frame 0: frame 0 is the scene's centre itself.
std::vector<Matrix> truths() {
    std::mt19937 random(2026);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<Matrix> out{similarity(0, 0, 0, 1)};
    for (int k = 1; k < frames; ++k) {
        const double dx = 60 * unit(random), dy = 60 * unit(random);
        const double degrees = 1.5 * unit(random), scale = 1 + 0.01 * unit(random);
        out.push_back(similarity(dx, dy, degrees, scale));
    }
    return out;
}

// Gaussian noise smoothed to features of about `scale` pixels, unit spread.
vips::VImage noiseAt(int scale, int seed) {
    using vips::VImage;
    const int w = sceneWidth / scale + 8, h = sceneHeight / scale + 8;
    VImage noise = VImage::gaussnoise(
        w, h, VImage::option()->set("sigma", 1.0)->set("mean", 0.0)->set("seed", seed));
    noise = noise.resize(scale, VImage::option()->set("kernel", VIPS_KERNEL_CUBIC));
    return noise.crop(0, 0, sceneWidth, sceneHeight);
}

// The scene in 0..1: textured hills of every scale below a sky with only a faint gradient.
vips::VImage scene() {
    using vips::VImage;
    const VImage detail = noiseAt(2, 11) * 0.035 + noiseAt(6, 12) * 0.05 + noiseAt(20, 13) * 0.055 +
                          noiseAt(80, 14) * 0.055;
    const VImage tint = noiseAt(40, 15) * 0.05;
    const VImage xy = VImage::xyz(sceneWidth, sceneHeight).cast(VIPS_FORMAT_FLOAT);
    const VImage x = xy[0], y = xy[1];
    const VImage horizon = (x * (360.0 / 3000)).sin()  // vips's sin takes degrees
                               * 120 +
                           0.3 * sceneHeight;
    VImage ground = ((y - horizon) / 6);
    ground = (ground < 0).ifthenelse(0, (ground > 1).ifthenelse(1, ground));
    const VImage land =
        (detail + 0.42 + tint).bandjoin(detail + 0.38).bandjoin(detail * 0.8 + 0.22 - tint);
    const VImage sky = (y * (0.12 / sceneHeight) + 0.55)
                           .bandjoin(y * (0.08 / sceneHeight) + 0.68)
                           .bandjoin(y * (0.04 / sceneHeight) + 0.86);
    return (land * ground + sky * (1 - ground)).cast(VIPS_FORMAT_FLOAT);
}

// Frame k: the scene seen through its truth (bicubic), the object, then the noise.
vips::VImage frame(const vips::VImage& world, const Matrix& truth, int k) {
    using vips::VImage;
    const Matrix back = Composite::inverse(truth);
    // Frame pixel (x, y) is centred at (x + 0.5, y + 0.5); scene pixel i at i + 0.5 - margin.
    const VImage xy = VImage::xyz(width, height).cast(VIPS_FORMAT_DOUBLE) + 0.5;
    const VImage u = xy[0] * back[0] + xy[1] * back[1] + (back[2] + margin - 0.5);
    const VImage v = xy[0] * back[3] + xy[1] * back[4] + (back[5] + margin - 0.5);
    VImage seen = world.mapim(
        u.bandjoin(v),
        VImage::option()->set("interpolate", vips::VInterpolate::new_from_name("bicubic")));
    const int left = 500 + 700 * k, top = 2300 + 60 * k;
    const VImage object =
        (xy[0] >= left) & (xy[0] < left + 420) & (xy[1] >= top) & (xy[1] < top + 640);
    seen = object.ifthenelse(std::vector<double>{0.95, 0.8, 0.15}, seen);
    VImage noise;
    for (int c = 0; c < 3; ++c) {
        const VImage band = VImage::gaussnoise(
            width, height,
            VImage::option()->set("sigma", 0.02)->set("mean", 0.0)->set("seed", 100 * k + c));
        noise = c == 0 ? band : noise.bandjoin(band);
    }
    return (seen + noise) * 65535;
}

Manifest handheldStack() {
    Composite::Decoder::initialiseVips();
    const fs::path folder = stackFolder();
    const std::vector<Matrix> truth = truths();
    if (!fs::exists(folder / "complete")) {
        fs::create_directories(folder);
        const vips::VImage world = scene().copy_memory();
        std::ofstream table(folder / "truth.txt");
        for (int k = 0; k < frames; ++k) {
            BenchSupport::save16(frame(world, truth[std::size_t(k)], k),
                                 folder / ("frame-" + std::to_string(k) + ".tif"));
            table << k;
            for (const double value : truth[std::size_t(k)]) {
                char text[40];
                std::snprintf(text, sizeof text, " %.17g", value);
                table << text;
            }
            table << "\n";
        }
        table.close();
        std::ofstream(folder / "complete") << "ok";
    }
    Manifest manifest;
    for (int k = 0; k < frames; ++k) {
        const std::string path = (folder / ("frame-" + std::to_string(k) + ".tif")).string();
        manifest.inputs.push_back({path, "frame " + std::to_string(k), path, std::nullopt});
    }
    manifest.directory = folder.string();
    return manifest;
}

// The root-mean-square corner distance of frames 1 to 7 on a canvas of `canvas`, or -1 when a
// frame has no placement.
template <typename PlacementOf>
double cornerError(const PlacementOf& placementOf, Composite::Size canvas) {
    const std::vector<Matrix> truth = truths();
    double sum = 0;
    int count = 0;
    for (int k = 1; k < frames; ++k) {
        const std::optional<Alignment::Placement> placement = placementOf(k);
        if (!placement) return -1;
        const Alignment::Placement estimated = placement->scaledTo(canvas);
        const Alignment::Placement exact =
            Alignment::Placement{truth[std::size_t(k)], {width, height}}.scaledTo(canvas);
        for (const double y : {0.0, canvas.height})
            for (const double x : {0.0, canvas.width}) {
                const auto a = estimated.apply(x, y), b = exact.apply(x, y);
                sum += std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2);
                ++count;
            }
    }
    return std::sqrt(sum / count);
}

void alignedSave(benchmark::State& state) {
    const AlignmentModel model = AlignmentModel(state.range(0));
    SaveSnapshot snapshot;
    snapshot.manifest = handheldStack();
    snapshot.url = stackFolder() / "composite.tif";
    snapshot.format = OutputFormat::tiff;
    snapshot.plan.canvas = {width, height};
    for (int k = 0; k < frames; ++k) snapshot.plan.blendOrder.push_back(k);
    snapshot.plan.layerWeights = Composite::defaultWeights(frames);
    snapshot.writeReceipt = false;
    const EditorEngine engine = EditorEngine::standard();
    for (auto _ : state) {
        fs::remove(snapshot.url);
        const BenchSupport::Cost plain =
            BenchSupport::measure([&] { runSaveJob(snapshot, engine, {}); });
        fs::remove(snapshot.url);
        SaveSnapshot aligned = snapshot;
        aligned.plan.align = model;
        // As the command line: measured from the thumbnails, refined while saving.
        const BenchSupport::Cost estimating = BenchSupport::measure(
            [&] { aligned.plan.alignment = saveAlignment(aligned, engine, {}); });
        const BenchSupport::Cost saving =
            BenchSupport::measure([&] { runSaveJob(aligned, engine, {}); });
        const BenchSupport::Cost cost{estimating.wall + saving.wall, estimating.cpu + saving.cpu,
                                      std::max(estimating.peakMB, saving.peakMB)};
        state.SetIterationTime(cost.wall);
        const JobAlignment& used = *aligned.plan.alignment;
        const Composite::Size measuring =
            Composite::resized(snapshot.plan.canvas, Alignment::measuringLongEdge);
        const auto measured = [&](int k) -> std::optional<Alignment::Placement> {
            if (const Alignment::Placement* p = used.placementOf(k)) return *p;
            return std::nullopt;
        };
        state.counters["corner_px"] =
            cornerError([&](int k) { return used.refined->find(k, snapshot.plan.canvas); },
                        snapshot.plan.canvas);
        state.counters["thumb_px"] = cornerError(measured, snapshot.plan.canvas);
        state.counters["measuring_px"] = cornerError(measured, measuring);
        state.counters["aligned_s"] = cost.wall;
        state.counters["aligned_cpu_s"] = cost.cpu;
        state.counters["aligned_MB"] = cost.peakMB;
        state.counters["measure_s"] = estimating.wall;
        state.counters["measure_MB"] = estimating.peakMB;
        state.counters["unaligned_s"] = plain.wall;
        state.counters["unaligned_cpu_s"] = plain.cpu;
        state.counters["unaligned_MB"] = plain.peakMB;
        state.counters["ratio"] = cost.wall / plain.wall;
        fs::remove(snapshot.url);
    }
    state.counters["cores"] = Composite::workerCount();
}

BENCHMARK(alignedSave)
    ->ArgName("model")
    ->Arg(int(AlignmentModel::similarity))
    ->Arg(int(AlignmentModel::homography))
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--write-stack") == 0) {
        handheldStack();
        std::printf("%s\n", stackFolder().c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
    // As the programs run: the memory figures are theirs.
    Composite::returnFreedMemoryPromptly();
    handheldStack();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
