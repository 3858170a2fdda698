// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a 24-megapixel composite (6000 x 4000, linear float) as DNG, TIFF and JPEG through
// Composite::save, next to a plain copy of a file of the same size on the same disk (read and
// write in 1 MiB blocks, then fsync, as every save flushes its file too). The files go to
// $TMPDIR (or /tmp), so run it with TMPDIR on the disk you want to measure.
//
//   ninja -C build-<name> output_bench && build-<name>/output_bench
//
// "MB/s" is megabytes (10^6) of file written per second of wall time. dngPeakMemory reports
// the DNG writer's peak resident memory beyond the composite ("peak MiB"), measured by
// resetting the kernel's high-water mark (/proc/self/clear_refs) before the write.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/image/image.h"
#include "output/export.h"
#include "output/linear_dng.h"

namespace {

namespace fs = std::filesystem;
using Composite::Image;

constexpr int width = 6000;
constexpr int height = 4000;

// A gradient with fine deterministic grain, so that LZW and JPEG see photo-like detail
// rather than a flat field that compresses to nothing.
Image makeComposite() {
    Composite::Bitmap b = *Composite::Bitmap::tryCreate(
        width, height, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<float*>(b.row(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t hash =
                (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u);
            const float grain = float(hash % 1024) / 1024.0f * 0.02f;
            const float px[4] = {0.05f + 0.6f * float(x) / width + grain,
                                 0.1f + 0.3f * float(y) / height + grain, 0.4f - grain, 1.0f};
            std::memcpy(row + 4 * x, px, 16);
        }
    }
    return Image(std::move(b));
}

const Image& composite() {
    static const Image image = makeComposite();
    return image;
}

fs::path benchFolder() {
    static const fs::path folder = [] {
        fs::path f =
            fs::temp_directory_path() / ("tessary-output-bench-" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// The size of the last file each format produced, for the copy benchmarks.
std::map<std::string, std::uintmax_t>& sizes() {
    static std::map<std::string, std::uintmax_t> s;
    return s;
}

void reportBytes(benchmark::State& state, std::uintmax_t bytes) {
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void saveAs(benchmark::State& state, OutputFormat format) {
    const Image& image = composite();
    const std::string extension(OutputFormats::fileExtension(format));
    const fs::path target = benchFolder() / ("bench." + extension);
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        Composite::save(image, target, format, {}, false);
        state.PauseTiming();
        bytes = fs::file_size(target);
        fs::remove(target);
        state.ResumeTiming();
    }
    sizes()[extension] = bytes;
    reportBytes(state, bytes);
}

void saveDNG(benchmark::State& state) {
    saveAs(state, OutputFormat::dng);
}
void saveTIFF(benchmark::State& state) {
    saveAs(state, OutputFormat::tiff);
}
void saveJPEG(benchmark::State& state) {
    saveAs(state, OutputFormat::jpeg);
}

void copyFile(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::vector<char> block(1 << 20);
    for (ssize_t got; (got = ::read(in, block.data(), block.size())) > 0;)
        for (ssize_t done = 0; done < got;)
            done += ::write(out, block.data() + done, std::size_t(got - done));
    ::fsync(out);
    ::close(out);
    ::close(in);
}

// Copies a file as large as the last file of the format (saved first if it has not been).
void copySameSize(benchmark::State& state, const std::string& extension) {
    const std::uintmax_t bytes = sizes()[extension];
    if (bytes == 0) {
        state.SkipWithError("run the save benchmark of this format first");
        return;
    }
    const fs::path source = benchFolder() / "copy-source";
    const fs::path copy = benchFolder() / "copy";
    {
        std::vector<char> data(bytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 2654435761u >> 13);
        std::ofstream(source, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    }
    for (auto _ : state) {
        copyFile(source, copy);
        state.PauseTiming();
        fs::remove(copy);
        state.ResumeTiming();
    }
    fs::remove(source);
    reportBytes(state, bytes);
}

void copyDNGSize(benchmark::State& state) {
    copySameSize(state, "dng");
}
void copyTIFFSize(benchmark::State& state) {
    copySameSize(state, "tif");
}
void copyJPEGSize(benchmark::State& state) {
    copySameSize(state, "jpg");
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Resident memory that one DNG write adds at its peak, in MiB, measured in a forked child so
// that the allocator has kept nothing from earlier writes. A small write first makes the
// engine's lazily built conversion tables, which belong to the process, not to the writer.
double peakOfWrite(const Image& image, const fs::path& target) {
    int channel[2];
    if (::pipe(channel) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        Composite::Bitmap b = *Composite::Bitmap::tryCreate(
            64, 64, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
        LinearDNG::write(Image(std::move(b)), target);
        std::ofstream("/proc/self/clear_refs") << "5";  // high-water mark := current RSS
        const long before = statusKiB("VmRSS:");
        LinearDNG::write(image, target);
        const double peak = double(statusKiB("VmHWM:") - before) / 1024.0;
        [[maybe_unused]] auto written = ::write(channel[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(channel[1]);
    double peak = -1;
    [[maybe_unused]] auto got = ::read(channel[0], &peak, sizeof peak);
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return peak;
}

void dngPeakMemory(benchmark::State& state) {
    const Image& image = composite();
    const fs::path target = benchFolder() / "peak.dng";
    double peak = 0;
    for (auto _ : state) peak = peakOfWrite(image, target);
    fs::remove(target);
    state.counters["peak MiB"] = peak;
}

// First, before any other write has left memory with the allocator.
BENCHMARK(dngPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(saveDNG)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(copyDNGSize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(saveTIFF)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(copyTIFFSize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(saveJPEG)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(copyJPEGSize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("folder", benchFolder().string());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(benchFolder());
    return 0;
}
