// SPDX-License-Identifier: GPL-3.0-or-later
// The imaging engine on 24-megapixel photos (6000 x 4000):
//   - fullImage of a JPEG and of a 16-bit TIFF onto a same-size canvas, next to libvips alone
//     decoding the same file into memory (the ratio of the two is the engine's overhead);
//   - render of 8 already decoded frames, in GB/s of frame data blended, next to a plain
//     single-threaded acc = a * src + (1 - a) * acc loop over the same buffers;
//   - thumbnail at 1200 pixels of the JPEG, next to libvips' own thumbnail, and of the TIFF;
//   - peak memory of render over 2, 8 and 32 layers decoded one by one ("peak_MB" is the growth
//     of the process's peak resident set during one iteration; accumulator and one frame are
//     384 MB each).
//
//   ninja -C build-<name> engine_bench && build-<name>/engine_bench
//
// The photos are generated once into <build>/bench-engine (about 160 MB).

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/blend/blend.h"
#include "engine/image/source.h"
#include "engine/platform/decoder.h"
#include "engine/platform/parallel.h"

namespace {

namespace fs = std::filesystem;
using namespace Composite;

constexpr int W = 6000, H = 4000;

fs::path benchFolder() {
    const fs::path folder = fs::path(TESSARY_BINARY_DIR) / "bench-engine";
    fs::create_directories(folder);
    return folder;
}

// A photo-like picture: smooth gradients with some texture, so that the JPEG is of the usual
// size for its pixel count.
vips::VImage photoLike(bool sixteenBit) {
    Decoder::initialiseVips();
    vips::VImage xy = vips::VImage::xyz(W, H);
    vips::VImage x = xy[0], y = xy[1];
    vips::VImage r = (x / W * 200 + (y / 37).sin() * 20 + 20);
    vips::VImage g = (y / H * 180 + (x / 53).cos() * 25 + 30);
    vips::VImage b = ((x + y) / (W + H) * 150 + ((x * y) / 9000).sin() * 15 + 40);
    vips::VImage rgb = r.bandjoin(g).bandjoin(b);
    if (sixteenBit)
        return (rgb * 256)
            .cast(VIPS_FORMAT_USHORT)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    return rgb.cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

const fs::path& jpegPath() {
    static const fs::path path = [] {
        const fs::path p = benchFolder() / "photo.jpg";
        if (!fs::exists(p))
            photoLike(false).jpegsave(p.c_str(), vips::VImage::option()->set("Q", 90));
        return p;
    }();
    return path;
}

const fs::path& tiffPath() {
    static const fs::path path = [] {
        const fs::path p = benchFolder() / "photo16.tif";
        if (!fs::exists(p)) photoLike(true).tiffsave(p.c_str());
        return p;
    }();
    return path;
}

InputPhoto photo(const fs::path& path) {
    return {path.string(), path.filename().string(), "", {}};
}

double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void vipsDecode(benchmark::State& state, const fs::path& path) {
    Decoder::initialiseVips();
    for (auto _ : state) {
        vips::VImage image = vips::VImage::new_from_file(
            path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        std::size_t size = 0;
        void* memory = image.write_to_memory(&size);
        benchmark::DoNotOptimize(memory);
        g_free(memory);
    }
}

void fullImageOf(benchmark::State& state, const fs::path& path) {
    const InputPhoto p = photo(path);
    for (auto _ : state) {
        Image frame = fullImage(p, {W, H});
        benchmark::DoNotOptimize(frame.data());
    }
}

void BM_VipsDecodeJPEG(benchmark::State& state) {
    vipsDecode(state, jpegPath());
}
void BM_FullImageJPEG(benchmark::State& state) {
    fullImageOf(state, jpegPath());
}
void BM_VipsDecodeTIFF16(benchmark::State& state) {
    vipsDecode(state, tiffPath());
}
void BM_FullImageTIFF16(benchmark::State& state) {
    fullImageOf(state, tiffPath());
}

void BM_VipsThumbnailJPEG(benchmark::State& state) {
    Decoder::initialiseVips();
    for (auto _ : state) {
        vips::VImage thumb = vips::VImage::thumbnail(jpegPath().c_str(), 1200);
        std::size_t size = 0;
        void* memory = thumb.write_to_memory(&size);
        benchmark::DoNotOptimize(memory);
        g_free(memory);
    }
}

void BM_ThumbnailJPEG(benchmark::State& state) {
    const InputPhoto p = photo(jpegPath());
    for (auto _ : state) {
        Image thumb = thumbnail(p, 1200);
        benchmark::DoNotOptimize(thumb.data());
    }
}

// A striped TIFF's thumbnail reads a band of strips at a time: "peak_MB" follows the
// thumbnail and the bands in flight, not the 144 MB of the decoded photo.
void BM_ThumbnailTIFF16(benchmark::State& state) {
    const InputPhoto p = photo(tiffPath());
    double growth = 0;
    for (auto _ : state) {
        resetPeak();
        const double before = residentMegabytes();
        Image thumb = thumbnail(p, 1200);
        benchmark::DoNotOptimize(thumb.data());
        growth = peakMegabytes() - before;
    }
    state.counters["peak_MB"] = growth;
}

// Eight distinct frames in the working space, made once.
const std::vector<Image>& decodedFrames() {
    static const std::vector<Image> frames = [] {
        std::vector<Image> list;
        for (int k = 0; k < 8; ++k) {
            auto bitmap = Bitmap::tryCreate(W, H, PixelFormat::rgbaFloat, linearSRGB());
            parallelFor(H, 16, [&](int begin, int end) {
                for (int y = begin; y < end; ++y) {
                    float* p = reinterpret_cast<float*>(bitmap->row(y));
                    for (int x = 0; x < W; ++x, p += 4)
                        p[0] = float(x % 97) / 97 * k, p[1] = 0.5f, p[2] = float(y % 31) / 31,
                        p[3] = 1;
                }
            });
            list.emplace_back(std::move(*bitmap));
        }
        return list;
    }();
    return frames;
}

constexpr double frameBytes = double(W) * H * 16;

void BM_RenderDecodedFrames(benchmark::State& state) {
    const auto& frames = decodedFrames();
    const ScopedWorkerLimit limit(int(state.range(0)));
    for (auto _ : state) {
        Image composite = render({W, H}, defaultWeights(8), [&](int k) { return frames[k]; });
        benchmark::DoNotOptimize(composite.data());
    }
    state.counters["GB/s"] = benchmark::Counter(8 * frameBytes * 1e-9 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_PlainBlendLoop(benchmark::State& state) {
    const auto& frames = decodedFrames();
    std::vector<float> acc(std::size_t(W) * H * 4, 0.0f);
    const auto weights = defaultWeights(8);
    for (auto _ : state) {
        double sum = 0;
        for (int k = 0; k < 8; ++k) {
            sum += weights[std::size_t(k)];
            const float a = float(weights[std::size_t(k)] / sum);
            for (int y = 0; y < H; ++y) {
                const float* src = reinterpret_cast<const float*>(frames[std::size_t(k)].row(y));
                float* dst = acc.data() + std::size_t(y) * W * 4;
                for (int i = 0; i < W * 4; ++i) dst[i] = a * src[i] + (1 - a) * dst[i];
            }
        }
        benchmark::DoNotOptimize(acc.data());
    }
    state.counters["GB/s"] = benchmark::Counter(8 * frameBytes * 1e-9 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// Each layer decoded from the JPEG when render asks for it, as the save does.
void BM_RenderPeakMemory(benchmark::State& state) {
    const InputPhoto p = photo(jpegPath());
    const int layers = int(state.range(0));
    double growth = 0;
    for (auto _ : state) {
        resetPeak();
        const double before = residentMegabytes();
        Image composite = render({W, H}, defaultWeights(layers), [&](int) {
            return fullImage(p, {W, H});
        });
        benchmark::DoNotOptimize(composite.data());
        growth = peakMegabytes() - before;
    }
    state.counters["peak_MB"] = growth;
}

}  // namespace

BENCHMARK(BM_VipsDecodeJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullImageJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsDecodeTIFF16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullImageTIFF16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsThumbnailJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailTIFF16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderDecodedFrames)
    ->Arg(1)
    ->Arg(int(std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainBlendLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderPeakMemory)
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->ArgName("layers")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("cores_used", std::to_string(std::thread::hardware_concurrency()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
