// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What several benchmarks share: where generated inputs live, the process's memory and CPU
// time, and writing generated 16-bit TIFFs.

#include <time.h>
#include <vips/vips8>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace BenchSupport {

// The folder the environment variable names, else `name` beside the benchmark program.
inline std::filesystem::path folder(const char* variable, const std::string& name) {
    if (const char* given = std::getenv(variable)) return given;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

inline double statusMegabytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
    return 0;
}
// The peak resident set since the last resetPeak, and the resident set now, in MB.
inline double peakMegabytes() {
    return statusMegabytes("VmHWM:");
}
inline double residentMegabytes() {
    return statusMegabytes("VmRSS:");
}
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Wall and process CPU seconds, and the growth of the peak resident set, of one call.
struct Cost {
    double wall = 0, cpu = 0, peakMB = 0;
};
inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
template <typename Call>
Cost measure(const Call& call) {
    const double base = residentMegabytes();
    resetPeak();
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    call();
    Cost cost;
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu = cpuSeconds() - cpu;
    cost.peakMB = peakMegabytes() - base;
    return cost;
}

// rgb (values in 16-bit units) as a 16-bit RGB TIFF without a profile.
inline void save16(const vips::VImage& rgb, const std::filesystem::path& file) {
    using vips::VImage;
    const VImage clipped = (rgb < 0).ifthenelse(0, (rgb > 65535).ifthenelse(65535, rgb));
    clipped.cast(VIPS_FORMAT_USHORT)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .tiffsave(file.c_str());
}

}  // namespace BenchSupport
