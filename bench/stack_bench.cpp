// SPDX-License-Identifier: GPL-3.0-or-later
// The stacking modes on a generated "tourists" stack: frames of 6000 x 4000 (16-bit TIFF) of
// one smooth scene with noise of 2 % of the range, and a bright object standing at 12 places,
// each place covered in one to three of the frames. For each mode and stack depth:
//   - the full-resolution save into the 16-bit TIFF (wall and process CPU time, peak_MB: the
//     growth of the peak resident set during the save);
//   - object_error: the mean absolute error inside the objects' area against the clean scene,
//     and noise_factor: the noise elsewhere over that of one frame (1/sqrt(N) for the mean),
//     both in 16-bit units of the frames' own encoding; for the median of 8 also
//     encoded_median_error, the object error of the plain median of the frames' code values;
//   - the preview re-blend in the mode: 10 cached layers at 1100 pixels, both screen images.
//
//   ninja -C build stack_bench && build/stack_bench
//
// The stacks are generated once into <build>/bench-tourists-N (TESSARY_BENCH_TOURISTS names
// another parent folder): about 1.2 GB for 8 frames, 4.6 GB for 32.

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/save_job.h"
#include "engine/blend/blend.h"
#include "engine/blend/preview_blend.h"
#include "engine/image/draw.h"
#include "engine/image/fit.h"
#include "engine/image/source.h"
#include "engine/platform/decoder.h"
#include "engine/platform/system_memory.h"
#include "engine/stack/stack.h"

namespace {

namespace fs = std::filesystem;
constexpr int width = 6000, height = 4000, places = 12;
constexpr int objectWidth = 360, objectHeight = 900;

fs::path stackFolder(int frames) {
    const char* parent = std::getenv("TESSARY_BENCH_TOURISTS");
    const fs::path base =
        parent ? fs::path(parent) : fs::read_symlink("/proc/self/exe").parent_path();
    return base / ("bench-tourists-" + std::to_string(frames));
}

// The frames that show the object at place p: one to three of them, never the same twice.
bool covers(int p, int frame, int frames) {
    const int count = 1 + p % 3;
    for (int c = 0; c < count; ++c)
        if ((p * 5 + c * (frames / 3 + 1)) % frames == frame) return true;
    return false;
}

int objectLeft(int p) {
    return 150 + (p % 6) * 960;
}
int objectTop(int p) {
    return 600 + (p / 6) * 1800;
}

vips::VImage cleanScene() {
    using vips::VImage;
    const VImage xy = VImage::xyz(width, height);
    const VImage x = xy[0], y = xy[1];
    return (x * (30000.0 / width) + 12000)
        .bandjoin(y * (26000.0 / height) + 16000)
        .bandjoin((x + y) * (14000.0 / (width + height)) + 9000);
}

vips::VImage objectMask(int frame, int frames) {
    using vips::VImage;
    const VImage xy = VImage::xyz(width, height);
    VImage mask = VImage::black(width, height);
    for (int p = 0; p < places; ++p) {
        if (frame >= 0 && !covers(p, frame, frames)) continue;
        const VImage inside = (xy[0] >= objectLeft(p)) & (xy[0] < objectLeft(p) + objectWidth) &
                              (xy[1] >= objectTop(p)) & (xy[1] < objectTop(p) + objectHeight);
        mask = mask | inside;
    }
    return mask;
}

void save16(const vips::VImage& rgb, const fs::path& file) {
    rgb.cast(VIPS_FORMAT_USHORT)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .tiffsave(file.c_str());
}

// The stack of `frames` photos (and clean.tif), generated when missing.
Manifest tourists(int frames) {
    Composite::Decoder::initialiseVips();
    const fs::path folder = stackFolder(frames);
    const fs::path done = folder / "complete";
    if (!fs::exists(done)) {
        fs::create_directories(folder);
        const vips::VImage scene = cleanScene();
        save16(scene, folder / "clean.tif");
        for (int f = 0; f < frames; ++f) {
            const vips::VImage noise = vips::VImage::gaussnoise(width, height,
                                                                vips::VImage::option()
                                                                    ->set("sigma", 0.02 * 65535)
                                                                    ->set("mean", 0.0)
                                                                    ->set("seed", 3 * f));
            const vips::VImage noisy =
                scene +
                noise.bandjoin(noise.rot180()).bandjoin(noise.flip(VIPS_DIRECTION_HORIZONTAL));
            const vips::VImage object =
                objectMask(f, frames).ifthenelse(std::vector<double>{62000, 52000, 8000}, noisy);
            save16((object < 0).ifthenelse(0, (object > 65535).ifthenelse(65535, object)),
                   folder / ("frame-" + std::to_string(f) + ".tif"));
        }
        std::ofstream(done) << "ok";
    }
    Manifest manifest;
    for (int f = 0; f < frames; ++f) {
        const std::string path = (folder / ("frame-" + std::to_string(f) + ".tif")).string();
        manifest.inputs.push_back({path, "frame " + std::to_string(f), path, std::nullopt});
    }
    manifest.directory = folder.string();
    return manifest;
}

double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}
double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

// A file as 16-bit values of the frames' encoding (sRGB, as the generated TIFFs carry no
// profile), through the engine's own colour management.
Composite::Image asFrameEncoding(const fs::path& file) {
    const Composite::Image linear =
        Composite::fullImage({file.string(), "x", file.string(), std::nullopt}, {width, height});
    return Composite::converted(linear, Composite::PixelFormat::rgbx16, Composite::sRGB());
}

// object error and the standard deviation of the difference outside the objects.
std::pair<double, double> errors(const Composite::Image& result, const Composite::Image& clean,
                                 const std::vector<std::uint8_t>& mask) {
    double objectSum = 0, sum = 0, squares = 0;
    long objects = 0, others = 0;
    for (int y = 0; y < height; ++y) {
        const auto* r = reinterpret_cast<const std::uint16_t*>(result.row(y));
        const auto* c = reinterpret_cast<const std::uint16_t*>(clean.row(y));
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const double d = double(r[4 * x + ch]) - double(c[4 * x + ch]);
                if (mask[std::size_t(y) * width + x]) {
                    objectSum += std::fabs(d);
                    ++objects;
                } else {
                    sum += d, squares += d * d;
                    ++others;
                }
            }
    }
    const double mean = sum / double(others);
    return {objectSum / double(objects), std::sqrt(squares / double(others) - mean * mean)};
}

std::vector<std::uint8_t> objectPixels(int frames) {
    const vips::VImage mask = objectMask(-1, frames).cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    auto* bytes = static_cast<std::uint8_t*>(mask.write_to_memory(&size));
    std::vector<std::uint8_t> result(bytes, bytes + size);
    g_free(bytes);
    return result;
}

// The object error of the plain median of the frames' code values, per channel (the middle of
// the two middle values of an even count), as array tools compute it: what the median itself
// leaves of the objects on this stack, whatever the arithmetic around it.
double encodedMedianError(int frames, const std::vector<std::uint8_t>& mask) {
    const auto codes = [](const fs::path& file) {
        const vips::VImage image = vips::VImage::new_from_file(file.c_str());
        std::size_t size = 0;
        auto* data = static_cast<std::uint16_t*>(image.write_to_memory(&size));
        std::vector<std::uint16_t> values(data, data + size / 2);
        g_free(data);
        return values;
    };
    std::vector<std::vector<std::uint16_t>> stack;
    for (int f = 0; f < frames; ++f)
        stack.push_back(codes(stackFolder(frames) / ("frame-" + std::to_string(f) + ".tif")));
    const std::vector<std::uint16_t> clean = codes(stackFolder(frames) / "clean.tif");
    double sum = 0;
    long count = 0;
    std::vector<double> values(std::size_t(frames), 0.0);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            for (int f = 0; f < frames; ++f)
                values[std::size_t(f)] = stack[std::size_t(f)][3 * i + c];
            std::sort(values.begin(), values.end());
            const std::size_t m = values.size() / 2;
            const double median = values.size() % 2 ? values[m] : 0.5 * (values[m - 1] + values[m]);
            sum += std::fabs(median - clean[3 * i + c]);
            ++count;
        }
    }
    return sum / double(count);
}

void stackSave(benchmark::State& state) {
    const StackMode mode = StackMode(state.range(0));
    const int frames = int(state.range(1));
    const Manifest manifest = tourists(frames);
    SaveSnapshot snapshot;
    snapshot.url = stackFolder(frames) / "composite.tif";
    snapshot.format = OutputFormat::tiff;
    snapshot.manifest = manifest;
    snapshot.plan.canvas = {width, height};
    for (int f = 0; f < frames; ++f) snapshot.plan.blendOrder.push_back(f);
    snapshot.plan.layerWeights.assign(std::size_t(frames), 100);
    snapshot.plan.stack = {mode, defaultKappa};
    snapshot.writeReceipt = false;
    const EditorEngine engine = EditorEngine::standard();
    double peak = 0;
    fs::path saved;
    for (auto _ : state) {
        fs::remove(snapshot.url);
        const double base = residentMegabytes();
        std::ofstream("/proc/self/clear_refs") << "5";
        saved = runSaveJob(snapshot, engine, {});
        peak = std::max(peak, peakMegabytes() - base);
    }
    state.counters["peak_MB"] = peak;
    const std::vector<std::uint8_t> mask = objectPixels(frames);
    const Composite::Image clean = asFrameEncoding(stackFolder(frames) / "clean.tif");
    const auto [objectError, noise] = errors(asFrameEncoding(saved), clean, mask);
    const auto [frameObject, frameNoise] =
        errors(asFrameEncoding(manifest.inputs[0].path), clean, mask);
    state.counters["object_error"] = objectError;
    if (mode == StackMode::median && frames <= 8)
        state.counters["encoded_median_error"] = encodedMedianError(frames, mask);
    state.counters["noise_factor"] = noise / frameNoise;
    state.counters["cores"] = Composite::workerCount();
    fs::remove(saved);
}

void previewStack(benchmark::State& state) {
    const StackMode mode = StackMode(state.range(0));
    const Manifest manifest = tourists(8);
    const Composite::Size canvas = Composite::resized({width, height}, 1100);
    std::vector<Composite::HalfFrame> frames;
    for (int k = 0; k < 10; ++k) {
        const InputPhoto& photo = manifest.inputs[std::size_t(k % 8)];
        frames.push_back(Composite::halfFrame(
            Composite::fit(Composite::thumbnail(photo, 1200), canvas, photo.name)));
    }
    const std::vector<double> weights = Composite::defaultWeights(10);
    Composite::Bitmap p3 = Composite::rgbContext(canvas, 8, Composite::displayP3());
    Composite::Bitmap srgb = Composite::rgbContext(canvas, 8, Composite::sRGB());
    for (auto _ : state)
        Composite::renderStackInto(frames, weights, {mode, defaultKappa}, {&p3, &srgb});
    state.counters["cores"] = Composite::workerCount();
}

void modes(benchmark::internal::Benchmark* b, bool depths) {
    for (const StackModeInfo& row : stackModes)
        for (const int frames : depths ? std::vector<int>{8, 32} : std::vector<int>{0})
            depths ? b->Args({int(row.value), frames}) : b->Args({int(row.value)});
}

BENCHMARK(stackSave)
    ->Apply([](benchmark::internal::Benchmark* b) { modes(b, true); })
    ->ArgNames({"mode", "frames"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(previewStack)
    ->Apply([](benchmark::internal::Benchmark* b) { modes(b, false); })
    ->ArgNames({"mode"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
