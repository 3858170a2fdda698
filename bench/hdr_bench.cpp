// SPDX-License-Identifier: GPL-3.0-or-later
// The HDR merge on generated brackets whose scene is known.
//
// Accuracy: a scene of 14 stops (a log-uniform ramp with texture and colour), photographed in 3
// and in 5 frames 2 EV apart by a sensor of 12 stops (read noise 2^-12 of white, shot noise of
// 1/16384 of white per unit of signal), clipped at white, with a bright object that stands
// somewhere else in every frame; saved as 16-bit sRGB TIFFs and as 8-bit sRGB JPEGs (quality
// 95), with their exposure time, aperture and ISO in the EXIF (exiftool). For each set:
//   - the merge's relative error against the scene, after one global scale, median over each
//     luminance decile (away from the object's places), beside a noise-optimal merge of the same
//     frames with the true exposure times and the true noise (computed here, before encoding)
//     and, on the 8-bit frames, OpenCV's MergeDebevec and MergeRobertson with the true times
//     and the response each calibrates (both take 8-bit frames only);
//   - where the object stands in the canvas photo and where it stands in the others: the
//     merge's error there (present once, not ghosted);
//   - the exposures fitted from the pixels alone (no metadata) against the truth.
// Speed: 3 and 5 frames of 6000 x 4000 (16-bit TIFFs) merged into the floating-point DNG by the
// save (wall, CPU, growth of the peak resident set), beside OpenCV's MergeDebevec on the same
// frames as 8-bit images already in memory.
// Drift: a median of 8 frames whose exposure drifts over 2 EV (0 to -2, the canvas photo's 0),
// with a bright object standing at 12 places, each covered in one to three of the frames: the
// object error (mean absolute error in the objects' places against the clean scene) with and
// without "Match exposures", beside the same stack without drift, and without drift but with
// the noise each drifting frame brings once matched (its noise times its gain): the frames at
// -2 EV carry 4 times the noise at the canvas photo's exposure, which no matching removes.
// darktable: one picture written as the integer DNG and, with one pixel at 4 times white, as
// the floating-point DNG; darktable-cli develops both (its default processing, to PFM) and
// the two developments are compared away from that pixel (darktable 4.2 from Debian).
//
//   ninja -C build hdr_bench && build/hdr_bench [accuracy] [speed] [drift] [darktable]
//
// Inputs are generated into <build>/bench-hdr (TESSARY_BENCH_HDR names another folder).
// For other programs (bench/peers runs the anchors on the same frames):
//   build/hdr_bench write           writes the sets of the accuracy and speed sections, each
//                                   with frames.txt (a line per frame: file, EV, seconds,
//                                   f-number, ISO), and the 5-frame 16-bit ones again as
//                                   mosaic DNGs (SET-mosaic), for programs that read raws only
//   build/hdr_bench score SET FILE  scores a merge of SET (a PFM, Tessary's DNG, a mosaic DNG
//                                   of floats, or a float TIFF) as the accuracy section
//                                   does, a mosaic on each site's channel: "deciles" and ten
//                                   errors, "object" and two, and for the small sets
//                                   "optimal" and the noise-optimal merge's ten

#include <tiffio.h>
#include <zlib.h>
#include <opencv2/photo.hpp>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "editor/save_job.h"
#include "engine/exposure/exposure.h"
#include "engine/image/draw.h"
#include "engine/image/half_float.h"
#include "engine/platform/decoder.h"
#include "engine/platform/parallel.h"
#include "output/linear_dng.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using Composite::Image;

constexpr double readNoise = 1.0 / 4096, shotNoise = 1.0 / 16384;
constexpr double sceneStops = 14;

struct Bracket {
    int width = 0, height = 0;
    std::vector<double> evs;                  // of each frame, the canvas photo's first
    std::vector<std::vector<float>> linear;   // each frame's recorded values, RGB, noisy
    std::vector<float> scene;                 // the truth at the canvas photo's exposure, RGB
    std::vector<std::array<int, 2>> objects;  // where the object stands in each frame
    double base = 1;                          // scene to the canvas photo's recorded values
};

constexpr int objectSide = 60;

bool inObject(const std::array<int, 2>& at, int x, int y) {
    return x >= at[0] && x < at[0] + objectSide && y >= at[1] && y < at[1] + objectSide;
}

// The scene's value at a pixel (before any exposure), RGB, from 2^-14 to 1.
std::array<float, 3> sceneAt(int x, int y, int width, int height) {
    const double u = double(x) / (width - 1), v = double(y) / (height - 1);
    const double texture = 0.5 + 0.5 * std::sin(0.07 * x + 3 * v) * std::cos(0.05 * y);
    const double stops = sceneStops * std::clamp(0.92 * u + 0.08 * texture, 0.0, 1.0);
    const double value = std::exp2(stops - sceneStops);
    return {float(value), float(value * (0.8 + 0.15 * v)), float(value * (0.6 + 0.3 * texture))};
}

// The scene and, unless sceneOnly, the frames recorded of it.
Bracket generate(int width, int height, int frames, unsigned seed, bool sceneOnly = false) {
    Bracket b;
    b.width = width;
    b.height = height;
    // The canvas photo in the middle, then ever shorter and longer ones: 0, -2, +2, -4, +4.
    for (int i = 0; i < frames; ++i) b.evs.push_back(i == 0 ? 0 : (i % 2 ? -2 : 2) * ((i + 1) / 2));
    const double shortest = *std::min_element(b.evs.begin(), b.evs.end());
    b.base = 0.95 / std::exp2(shortest);  // the scene's brightest value just below white there
    for (int i = 0; i < frames; ++i)
        b.objects.push_back({width / 8 + i * width / (frames + 2), height / 2 - objectSide / 2});
    b.scene.resize(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto s = sceneAt(x, y, width, height);
            for (int c = 0; c < 3; ++c)
                b.scene[(std::size_t(y) * width + x) * 3 + c] = float(s[c] * b.base);
        }
    if (sceneOnly) return b;
    b.linear.assign(std::size_t(frames), std::vector<float>(b.scene.size()));
    Composite::parallelFor(frames * height, 16, [&](int begin, int end) {
        for (int item = begin; item < end; ++item) {
            const int i = item / height, y = item % height;
            std::mt19937 random(seed * 7919u + unsigned(item));
            std::normal_distribution<double> normal;
            const double gain = std::exp2(b.evs[std::size_t(i)]);
            for (int x = 0; x < width; ++x) {
                const bool object = inObject(b.objects[std::size_t(i)], x, y);
                for (int c = 0; c < 3; ++c) {
                    const std::size_t at = (std::size_t(y) * width + x) * 3 + c;
                    const double truth = object ? 0.02 * b.base : b.scene[at];
                    const double v = truth * gain;
                    const double noisy =
                        v + std::sqrt(readNoise * readNoise + shotNoise * v) * normal(random);
                    b.linear[std::size_t(i)][at] = float(std::clamp(noisy, 0.0, 1.0));
                }
            }
        }
    });
    return b;
}

double srgbEncode(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// Writes the capture settings of a frame exposed for seconds at f/8 and ISO 100 into its EXIF.
void recordExposure(const fs::path& file, double seconds) {
    const TestSupport::ProgramRun run =
        TestSupport::runProgram({"exiftool", "-q", "-overwrite_original", "-FNumber=8", "-ISO=100",
                                 "-ExposureTime=" + std::to_string(seconds), file.string()});
    if (run.status != 0) std::fprintf(stderr, "exiftool failed on %s\n", file.c_str());
}

// The frames as files with their exposure in the EXIF (or none): 16-bit TIFFs or 8-bit JPEGs.
std::vector<fs::path> writeFrames(const Bracket& b, const fs::path& folder, bool jpeg,
                                  bool metadata) {
    fs::create_directories(folder);
    std::vector<fs::path> files;
    std::ofstream list(folder / "frames.txt");
    for (std::size_t i = 0; i < b.linear.size(); ++i) {
        const fs::path file = folder / ("frame-" + std::to_string(i) + (jpeg ? ".jpg" : ".tif"));
        if (jpeg) {
            std::vector<std::uint8_t> bytes(b.linear[i].size());
            for (std::size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = std::uint8_t(std::lround(255 * srgbEncode(b.linear[i][k])));
            vips::VImage::new_from_memory(bytes.data(), bytes.size(), b.width, b.height, 3,
                                          VIPS_FORMAT_UCHAR)
                .jpegsave(file.c_str(), vips::VImage::option()->set("Q", 95));
        } else {
            std::vector<std::uint16_t> samples(b.linear[i].size());
            for (std::size_t k = 0; k < samples.size(); ++k)
                samples[k] = std::uint16_t(std::lround(65535 * srgbEncode(b.linear[i][k])));
            vips::VImage::new_from_memory(samples.data(), samples.size() * 2, b.width, b.height, 3,
                                          VIPS_FORMAT_USHORT)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
                .tiffsave(file.c_str());
        }
        // Frames at f/8, ISO 100, 1/125 s for the canvas photo.
        const double seconds = std::exp2(b.evs[i]) / 125;
        list << file.string() << ' ' << b.evs[i] << ' ' << seconds << " 8 100\n";
        if (metadata) recordExposure(file, seconds);
        files.push_back(file);
    }
    return files;
}

SaveSnapshot snapshotOf(const std::vector<fs::path>& files, int width, int height,
                        const fs::path& out) {
    SaveSnapshot s;
    for (const fs::path& f : files)
        s.manifest.inputs.push_back({f.string(), f.filename().string(), f.string(), {}});
    s.manifest.directory = out.parent_path().string();
    s.url = out;
    s.format = OutputFormat::dng;
    s.plan.canvas = {double(width), double(height)};
    for (std::size_t i = 0; i < files.size(); ++i) {
        s.plan.blendOrder.push_back(int(i));
        s.plan.layerWeights.push_back(100);
    }
    s.plan.stack.mode = StackMode::hdr;
    s.writeReceipt = false;
    s.mayReplace = true;
    return s;
}

// The merged RGB of Tessary's save, as linear floats at the canvas photo's exposure.
std::vector<float> tessaryMerge(const std::vector<fs::path>& files, const Bracket& b) {
    const Image merged = renderSaveComposite(snapshotOf(files, b.width, b.height, "/tmp/x.dng"),
                                             EditorEngine::standard(), {});
    const Image linear =
        Composite::converted(merged, Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    std::vector<float> out(std::size_t(b.width) * b.height * 3);
    for (int y = 0; y < b.height; ++y) {
        const auto* px = reinterpret_cast<const float*>(linear.row(y));
        for (int x = 0; x < b.width; ++x)
            for (int c = 0; c < 3; ++c) out[(std::size_t(y) * b.width + x) * 3 + c] = px[4 * x + c];
    }
    return out;
}

// Inverse-variance mean with the true exposures and noise, clipped values left out.
std::vector<float> optimalMerge(const Bracket& b) {
    std::vector<float> out(b.scene.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        double sum = 0, total = 0;
        for (std::size_t i = 0; i < b.linear.size(); ++i) {
            const double v = b.linear[i][k];
            if (v >= 0.99) continue;
            const double g = std::exp2(-b.evs[i]);
            const double w = 1 / (g * g * (readNoise * readNoise + shotNoise * std::max(v, 0.0)));
            sum += w * v * g;
            total += w;
        }
        out[k] = total > 0 ? float(sum / total) : 0;
    }
    return out;
}

// OpenCV's merge of the 8-bit frames with the true times and the calibrated response.
std::vector<float> opencvMerge(const std::vector<fs::path>& jpegs, const Bracket& b,
                               bool robertson) {
    std::vector<cv::Mat> images;
    std::vector<float> times;
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
        const vips::VImage frame = vips::VImage::new_from_file(jpegs[i].c_str());
        cv::Mat rgb(b.height, b.width, CV_8UC3);
        std::size_t bytes = 0;
        void* data = frame.write_to_memory(&bytes);
        std::memcpy(rgb.data, data, std::min(bytes, rgb.total() * 3));
        g_free(data);
        images.push_back(rgb);
        times.push_back(float(std::exp2(b.evs[i]) / 125));
    }
    cv::Mat response, hdr;
    if (robertson) {
        cv::createCalibrateRobertson()->process(images, response, times);
        cv::createMergeRobertson()->process(images, hdr, times, response);
    } else {
        cv::createCalibrateDebevec()->process(images, response, times);
        cv::createMergeDebevec()->process(images, hdr, times, response);
    }
    std::vector<float> out(b.scene.size());
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            for (int c = 0; c < 3; ++c)
                out[(std::size_t(y) * b.width + x) * 3 + c] = hdr.at<cv::Vec3f>(y, x)[c];
    return out;
}

bool nearObject(const Bracket& b, int x, int y) {
    for (const auto& at : b.objects)
        if (x >= at[0] - 8 && x < at[0] + objectSide + 8 && y >= at[1] - 8 &&
            y < at[1] + objectSide + 8)
            return true;
    return false;
}

// The one global scale that brings a merge to the truth: the median ratio, away from the object.
double globalScale(const Bracket& b, const std::vector<float>& merged) {
    std::vector<double> ratios;
    for (int y = 0; y < b.height; y += 3)
        for (int x = 0; x < b.width; x += 3) {
            if (nearObject(b, x, y)) continue;
            const std::size_t at = (std::size_t(y) * b.width + x) * 3 + 1;
            if (merged[at] > 0) ratios.push_back(b.scene[at] / merged[at]);
        }
    if (ratios.empty()) return NAN;
    std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2),
                     ratios.end());
    return ratios[ratios.size() / 2];
}

// Median relative error per luminance decile of the truth, after the global scale, away from
// the object.
std::array<double, 10> decileErrors(const Bracket& b, const std::vector<float>& merged) {
    const double scale = globalScale(b, merged);
    std::array<std::vector<double>, 10> errors;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            if (nearObject(b, x, y)) continue;
            const std::size_t at = (std::size_t(y) * b.width + x) * 3;
            const double luminance = b.scene[at + 1] / b.base;
            const int decile =
                std::clamp(int((std::log2(luminance) + sceneStops) / sceneStops * 10), 0, 9);
            for (int c = 0; c < 3; ++c)
                if (!std::isnan(merged[at + c]))  // a mosaic's missing channels
                    errors[std::size_t(decile)].push_back(
                        std::fabs(scale * merged[at + c] / b.scene[at + c] - 1));
        }
    std::array<double, 10> medians{};
    for (std::size_t d = 0; d < 10; ++d) {
        auto& e = errors[d];
        std::nth_element(e.begin(), e.begin() + std::ptrdiff_t(e.size() / 2), e.end());
        medians[d] = e.empty() ? NAN : e[e.size() / 2];
    }
    return medians;
}

// The merge's mean relative error over the object's square in frame i, after the global scale.
double objectError(const Bracket& b, const std::vector<float>& merged, std::size_t i) {
    const double scale = globalScale(b, merged);
    double sum = 0;
    int n = 0;
    for (int y = b.objects[i][1] + 4; y < b.objects[i][1] + objectSide - 4; ++y)
        for (int x = b.objects[i][0] + 4; x < b.objects[i][0] + objectSide - 4; ++x) {
            const std::size_t at = (std::size_t(y) * b.width + x) * 3 + 1;
            const double truth = i == 0 ? 0.02 * b.base : b.scene[at];
            if (std::isnan(merged[at])) continue;
            sum += std::fabs(scale * merged[at] / truth - 1);
            ++n;
        }
    return sum / n;
}

void accuracy() {
    const fs::path root = BenchSupport::folder("TESSARY_BENCH_HDR", "bench-hdr");
    for (const int frames : {3, 5}) {
        const Bracket b = generate(1500, 1000, frames, unsigned(frames));
        const std::vector<float> optimal = optimalMerge(b);
        for (const bool jpeg : {false, true}) {
            const std::string set = std::to_string(frames) + (jpeg ? "-jpeg" : "-tiff");
            const std::vector<fs::path> files = writeFrames(b, root / set, jpeg, true);
            const std::vector<float> merged = tessaryMerge(files, b);
            std::printf(
                "\n%d frames 2 EV apart, %s: median relative error per luminance decile "
                "(darkest first)\n",
                frames, jpeg ? "8-bit sRGB JPEG q95" : "16-bit sRGB TIFF");
            const auto row = [](const char* name, const std::array<double, 10>& e) {
                std::printf("  %-22s", name);
                for (double v : e) std::printf(" %7.4f", v);
                std::printf("\n");
            };
            row("Tessary", decileErrors(b, merged));
            row("noise-optimal (truth)", decileErrors(b, optimal));
            if (jpeg) {
                row("OpenCV Debevec", decileErrors(b, opencvMerge(files, b, false)));
                row("OpenCV Robertson", decileErrors(b, opencvMerge(files, b, true)));
            }
            std::printf("  object: error %.4f where the canvas photo shows it;",
                        objectError(b, merged, 0));
            double others = 0;
            for (std::size_t i = 1; i < b.objects.size(); ++i)
                others = std::max(others, objectError(b, merged, i));
            std::printf(" at most %.4f where only another frame shows it\n", others);
            // The exposures from the pixels alone.
            const std::vector<fs::path> bare = writeFrames(b, root / (set + "-bare"), jpeg, false);
            SaveSnapshot s = snapshotOf(bare, b.width, b.height, "/tmp/x.dng");
            const Composite::Exposure::Relative r =
                jobExposures(s.manifest, {}, 0, EditorEngine::standard());
            double worst = 0;
            for (std::size_t i = 0; i < b.evs.size(); ++i)
                worst = std::max(worst, std::fabs(r.ev[i] - b.evs[i]));
            std::printf("  exposures from the pixels alone: largest error %.3f EV\n", worst);
        }
    }
}

void speed() {
    const fs::path root = BenchSupport::folder("TESSARY_BENCH_HDR", "bench-hdr");
    const int width = 6000, height = 4000;
    const Bracket b = generate(width, height, 5, 11);
    const std::vector<fs::path> files = writeFrames(b, root / "24mp", false, true);
    std::printf("\n6000 x 4000, 16-bit TIFFs, into the floating-point DNG (%d cores)\n",
                Composite::workerCount());
    for (const int frames : {3, 5}) {
        const std::vector<fs::path> some(files.begin(), files.begin() + frames);
        const fs::path out = root / ("merged-" + std::to_string(frames) + ".dng");
        std::error_code ignored;
        fs::remove(out, ignored);
        SaveSnapshot s = snapshotOf(some, width, height, out);
        const BenchSupport::Cost cost =
            BenchSupport::measure([&] { runSaveJob(s, EditorEngine::standard(), {}); });
        std::printf("  Tessary, %d frames: wall %.2f s, CPU %.2f s, peak +%.0f MB, file %.0f MB\n",
                    frames, cost.wall, cost.cpu, cost.peakMB, double(fs::file_size(out)) / 1e6);
    }
    std::vector<cv::Mat> images;
    std::vector<float> times;
    for (std::size_t i = 0; i < files.size(); ++i) {
        cv::Mat rgb(height, width, CV_8UC3);
        for (std::size_t k = 0; k < rgb.total() * 3; ++k)
            rgb.data[k] = std::uint8_t(std::lround(255 * srgbEncode(b.linear[i][k])));
        images.push_back(rgb);
        times.push_back(float(std::exp2(b.evs[i]) / 125));
    }
    cv::Mat response = cv::Mat(256, 1, CV_32FC3), hdr;
    for (int v = 0; v < 256; ++v) response.at<cv::Vec3f>(v) = cv::Vec3f::all(float(v + 1) / 256);
    const BenchSupport::Cost cost = BenchSupport::measure(
        [&] { cv::createMergeDebevec()->process(images, hdr, times, response); });
    std::printf(
        "  OpenCV MergeDebevec, 5 frames in memory (8-bit, no file): wall %.2f s, CPU "
        "%.2f s, peak +%.0f MB\n",
        cost.wall, cost.cpu, cost.peakMB);
}

void drift() {
    const fs::path root = BenchSupport::folder("TESSARY_BENCH_HDR", "bench-hdr");
    const int width = 1200, height = 800, frames = 8, places = 12, side = 80;
    const auto sceneValue = [&](int x, int y, int c) {
        return 0.05 + 0.4 * (0.5 + 0.5 * std::sin(0.01 * x + 0.5 * c) * std::cos(0.013 * y));
    };
    const auto placeOf = [&](int p) {
        return std::array<int, 2>{60 + (p % 6) * 180, 150 + (p / 6) * 350};
    };
    // Place p is covered in 1 + p % 3 consecutive frames, starting at frame p % frames.
    const auto covers = [&](int p, int frame) {
        return (frame - p % frames + frames) % frames < 1 + p % 3;
    };
    const auto objectAt = [&](int x, int y, int frame) {
        for (int p = 0; p < places; ++p) {
            const auto at = placeOf(p);
            if (covers(p, frame) && x >= at[0] && x < at[0] + side && y >= at[1] &&
                y < at[1] + side)
                return true;
        }
        return false;
    };
    std::printf(
        "\nmedian of %d frames, %d x %d, tourists at %d places: object error "
        "(mean absolute, linear, white 1)\n",
        frames, width, height, places);
    // The third stack does not drift, but each frame carries the noise the drifting frame
    // carries once matched (brought up by its gain): what is left of the drift's error when
    // matching removes all of it but the noise darker frames must bring.
    for (const int variant : {0, 1, 2}) {
        const bool drifting = variant == 1;
        Bracket b;
        b.width = width;
        b.height = height;
        b.linear.assign(frames, std::vector<float>(std::size_t(width) * height * 3));
        for (int i = 0; i < frames; ++i) {
            b.evs.push_back(drifting ? -2.0 * i / (frames - 1) : 0.0);
            std::mt19937 random(unsigned(100 + i));
            std::normal_distribution<double> normal;
            const double gain = std::exp2(b.evs.back());
            const double noise = variant == 2 ? 0.01 * std::exp2(2.0 * i / (frames - 1)) : 0.01;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const double v = (objectAt(x, y, i) ? 0.9 : sceneValue(x, y, c)) * gain;
                        b.linear[std::size_t(i)][(std::size_t(y) * width + x) * 3 + c] =
                            float(std::clamp(v + noise * normal(random), 0.0, 1.0));
                    }
        }
        const std::vector<fs::path> files = writeFrames(b,
                                                        root / (variant == 0 ? "steady"
                                                                : drifting   ? "drift"
                                                                             : "steady-noisier"),
                                                        false, true);
        for (const bool match : {false, true}) {
            if (!drifting && match) continue;
            SaveSnapshot s = snapshotOf(files, width, height, "/tmp/x.dng");
            s.plan.stack.mode = StackMode::median;
            s.plan.stack.matchExposure = match;
            const Image linear =
                Composite::converted(renderSaveComposite(s, EditorEngine::standard(), {}),
                                     Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
            double sum = 0;
            std::size_t n = 0;
            for (int p = 0; p < places; ++p) {
                const auto at = placeOf(p);
                for (int y = at[1]; y < at[1] + side; ++y) {
                    const auto* px = reinterpret_cast<const float*>(linear.row(y));
                    for (int x = at[0]; x < at[0] + side; ++x)
                        for (int c = 0; c < 3; ++c, ++n)
                            sum += std::fabs(px[4 * x + c] - sceneValue(x, y, c));
                }
            }
            // Elsewhere the error is the noise alone: darker frames brought up carry more.
            double away = 0;
            std::size_t m = 0;
            for (int y = 0; y < height; y += 2) {
                const auto* px = reinterpret_cast<const float*>(linear.row(y));
                for (int x = 0; x < width; x += 2) {
                    bool object = false;
                    for (int i = 0; i < frames; ++i) object = object || objectAt(x, y, i);
                    if (object) continue;
                    for (int c = 0; c < 3; ++c, ++m)
                        away += std::fabs(px[4 * x + c] - sceneValue(x, y, c));
                }
            }
            const char* name = variant == 2 ? "no drift, matched noise"
                               : !drifting  ? "no drift"
                               : match      ? "drift, Match exposures"
                                            : "drift";
            std::printf("  %-24s object error %.4f, error away from the objects %.4f\n", name,
                        sum / double(n), away / double(m));
        }
    }
}

// A PFM's RGB, top row first.
std::vector<float> readPFM(const fs::path& file, int& width, int& height) {
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return {};
    char kind[3] = {};
    double scale = 0;
    if (std::fscanf(in, "%2s %d %d %lf", kind, &width, &height, &scale) != 4) width = 0;
    std::fgetc(in);
    std::vector<float> rows(std::size_t(std::max(width, 0)) * std::max(height, 0) * 3);
    if (std::fread(rows.data(), 4, rows.size(), in) != rows.size()) rows.clear();
    std::fclose(in);
    std::vector<float> flipped(rows.size());
    const std::size_t row = std::size_t(width) * 3;
    for (int y = 0; y < height && !rows.empty(); ++y)
        std::copy_n(rows.begin() + std::ptrdiff_t((height - 1 - y) * row), row,
                    flipped.begin() + std::ptrdiff_t(y * row));
    return flipped;
}

void darktable() {
    if (TestSupport::runProgram({"darktable-cli", "--version"}).status != 0) {
        std::printf("\ndarktable: darktable-cli is not installed (apt-get install darktable)\n");
        return;
    }
    const fs::path root = BenchSupport::folder("TESSARY_BENCH_HDR", "bench-hdr") / "darktable";
    fs::create_directories(root);
    const int width = 600, height = 400;
    const auto picture = [&](bool bright) {
        auto bitmap = Composite::Bitmap::tryCreate(width, height, Composite::PixelFormat::rgbaFloat,
                                                   Composite::linearSRGB());
        for (int y = 0; y < height; ++y) {
            auto* px = reinterpret_cast<float*>(bitmap->row(y));
            for (int x = 0; x < width; ++x, px += 4) {
                const float v = std::exp2(-8.0f + 8.0f * float(x) / (width - 1));
                px[0] = v;
                px[1] = v * (y < height / 2 ? 0.9f : 0.5f);
                px[2] = v * 0.3f;
                px[3] = 1;
            }
        }
        if (bright) reinterpret_cast<float*>(bitmap->row(0))[0] = 4.0f;
        return Image(std::move(*bitmap));
    };
    std::printf(
        "\ndarktable-cli, default development of the same picture as integer and as "
        "floating-point DNG\n");
    std::vector<float> developed[2];
    int w = 0, h = 0;
    for (const bool floating : {false, true}) {
        const fs::path dng = root / (floating ? "float.dng" : "integer.dng");
        const fs::path pfm = root / (floating ? "float.pfm" : "integer.pfm");
        LinearDNG::write(picture(floating), dng);
        std::error_code ignored;
        fs::remove(pfm, ignored);
        const TestSupport::ProgramRun run =
            TestSupport::runProgram({"darktable-cli", dng.string(), pfm.string(), "--core",
                                     "--configdir", (root / "config").string(), "--cachedir",
                                     (root / "cache").string(), "--library", ":memory:"},
                                    std::chrono::minutes(10));
        std::ofstream(root / "log") << run.out << run.err;
        if (run.status != 0 || !fs::exists(pfm)) {
            std::printf("  %s: darktable could not develop it (see %s)\n", dng.c_str(),
                        (root / "log").c_str());
            return;
        }
        developed[floating] = readPFM(pfm, w, h);
    }
    if (developed[0].size() != developed[1].size() || developed[0].empty()) {
        std::printf("  the developments differ in size\n");
        return;
    }
    double worst = 0, sum = 0;
    std::size_t n = 0;
    for (int y = 8; y < h; ++y)
        for (int x = 8; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t at = (std::size_t(y) * w + x) * 3 + c;
                const double d = std::fabs(developed[1][at] - developed[0][at]);
                worst = std::max(worst, d);
                sum += d;
                ++n;
            }
    std::printf(
        "  %d x %d developed; float against integer: mean difference %.5f, largest "
        "%.5f (output values 0 to 1)\n",
        w, h, sum / double(n), worst);
}

// The sets the accuracy and speed sections generate, by the name of their folder.
struct Set {
    const char* name;
    int width, height, frames;
    unsigned seed;
    bool jpeg;
};
constexpr std::array<Set, 5> sets{{{"3-tiff", 1500, 1000, 3, 3, false},
                                   {"3-jpeg", 1500, 1000, 3, 3, true},
                                   {"5-tiff", 1500, 1000, 5, 5, false},
                                   {"5-jpeg", 1500, 1000, 5, 5, true},
                                   {"24mp", 6000, 4000, 5, 11, false}}};

// The RGGB Bayer pattern of the mosaic frames: the channel each site records.
int siteChannel(int x, int y) {
    return (y % 2) * 2 + x % 2 == 0 ? 0 : (y % 2) * 2 + x % 2 == 3 ? 2 : 1;
}

// The frames as camera raws for programs that read nothing else: mosaic DNGs (one 16-bit sample
// per pixel behind an RGGB pattern, linear, white at 65535, the camera's colours linear sRGB),
// each site the recorded value of its channel, with the exposure in the EXIF (exiftool).
void writeMosaicFrames(const Bracket& b, const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream list(folder / "frames.txt");
    static const std::uint8_t dngVersion[4] = {1, 4, 0, 0};
    static const std::uint16_t patternDim[2] = {2, 2};
    static const std::uint8_t pattern[4] = {0, 1, 1, 2};
    static const float colorMatrix[9] = {3.2404542f,  -1.5371385f, -0.4985314f,
                                         -0.9692660f, 1.8760108f,  0.0415560f,
                                         0.0556434f,  -0.2040259f, 1.0572252f};
    static const float neutral[3] = {1, 1, 1};
    const float black = 0;
    const std::uint32_t white = 65535;
    for (std::size_t i = 0; i < b.linear.size(); ++i) {
        const fs::path file = folder / ("frame-" + std::to_string(i) + ".dng");
        TIFF* tif = TIFFOpen(file.c_str(), "w");
        if (!tif) continue;
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, b.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, b.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        TIFFSetField(tif, TIFFTAG_MAKE, "Tessary");
        TIFFSetField(tif, TIFFTAG_MODEL, "Bracket");
        TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
        TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Tessary Bracket");
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, patternDim);
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &black);
        TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
        std::vector<std::uint16_t> row(std::size_t(b.width));
        for (int y = 0; y < b.height; ++y) {
            for (int x = 0; x < b.width; ++x)
                row[std::size_t(x)] = std::uint16_t(
                    std::lround(65535 * b.linear[i][(std::size_t(y) * b.width + x) * 3 +
                                                    std::size_t(siteChannel(x, y))]));
            TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0);
        }
        TIFFClose(tif);
        const double seconds = std::exp2(b.evs[i]) / 125;
        list << file.string() << ' ' << b.evs[i] << ' ' << seconds << " 8 100\n";
        recordExposure(file, seconds);
    }
}

void writeSets() {
    const fs::path root = BenchSupport::folder("TESSARY_BENCH_HDR", "bench-hdr");
    for (const Set& set : sets) {
        const Bracket b = generate(set.width, set.height, set.frames, set.seed);
        writeFrames(b, root / set.name, set.jpeg, true);
        std::printf("%s\n", (root / set.name).c_str());
        // The 16-bit sets' frames also as camera raws, for hdrmerge.
        if (!set.jpeg && set.frames == 5) {
            const fs::path mosaic = root / (std::string(set.name) + "-mosaic");
            writeMosaicFrames(b, mosaic);
            std::printf("%s\n", mosaic.c_str());
        }
    }
}

// The RGB of Tessary's DNG in linear sRGB: the image directory's strips read by libtiff
// (integer or half-float samples, in linear BT.2020).
std::vector<float> readDNG(const fs::path& file, int& width, int& height) {
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return {};
    std::uint16_t count = 0, format = SAMPLEFORMAT_UINT;
    std::uint64_t* offsets = nullptr;
    std::uint32_t w = 0, h = 0, perStrip = 0;
    if (!TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) || count < 1 ||
        !TIFFSetSubDirectory(tif, offsets[0]) || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) ||
        !TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &perStrip)) {
        TIFFClose(tif);
        return {};
    }
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    auto bitmap = Composite::Bitmap::tryCreate(int(w), int(h), Composite::PixelFormat::rgbaFloat,
                                               Composite::linearRec2020());
    std::vector<std::uint16_t> strip(std::size_t(TIFFStripSize(tif)) / 2);
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        if (TIFFReadEncodedStrip(tif, s, strip.data(), -1) < 0) break;
        for (std::uint32_t j = 0; j < perStrip && s * perStrip + j < h; ++j) {
            auto* px = reinterpret_cast<float*>(bitmap->row(int(s * perStrip + j)));
            for (std::uint32_t x = 0; x < w; ++x, px += 4) {
                for (int c = 0; c < 3; ++c) {
                    const std::uint16_t v = strip[(std::size_t(j) * w + x) * 3 + std::size_t(c)];
                    px[c] = format == SAMPLEFORMAT_IEEEFP ? Composite::HalfFloat::toFloat(v)
                                                          : float(v) / 65535;
                }
                px[3] = 1;
            }
        }
    }
    TIFFClose(tif);
    const Image linear = Composite::converted(
        Image(std::move(*bitmap)), Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    width = int(w);
    height = int(h);
    std::vector<float> out(std::size_t(w) * h * 3);
    for (int y = 0; y < height; ++y) {
        const auto* px = reinterpret_cast<const float*>(linear.row(y));
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) out[(std::size_t(y) * width + x) * 3 + c] = px[4 * x + c];
    }
    return out;
}

// One Deflate tile of 32-bit floats with DNG's floating-point predictor of stride 2 (34894,
// which libtiff does not read): inflated, each row's bytes summed two apart, then its four
// byte planes (most significant first) put together.
bool inflateFloatTile(const std::vector<std::uint8_t>& raw, std::uint32_t tw, std::uint32_t th,
                      std::vector<float>& tile) {
    std::vector<std::uint8_t> bytes(std::size_t(tw) * th * 4);
    uLongf length = uLongf(bytes.size());
    if (uncompress(bytes.data(), &length, raw.data(), uLong(raw.size())) != Z_OK) return false;
    for (std::uint32_t y = 0; y < th; ++y) {
        std::uint8_t* row = bytes.data() + std::size_t(y) * tw * 4;
        for (std::size_t i = 2; i < std::size_t(tw) * 4; ++i) row[i] += row[i - 2];
        for (std::uint32_t x = 0; x < tw; ++x) {
            const std::uint32_t bits = std::uint32_t(row[x]) << 24 |
                                       std::uint32_t(row[tw + x]) << 16 |
                                       std::uint32_t(row[2 * tw + x]) << 8 | row[3 * tw + x];
            std::memcpy(&tile[std::size_t(y) * tw + x], &bits, 4);
        }
    }
    return true;
}

// The mosaic of a raw DNG of 32-bit floats (hdrmerge's, of the mosaic frames) as RGB, each site's
// channel at its place and NaN for the two it does not record; empty for any other DNG.
std::vector<float> readMosaic(const fs::path& file, int& width, int& height) {
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return {};
    std::uint16_t count = 0, samples = 0, bits = 0, photometric = 0;
    std::uint64_t* offsets = nullptr;
    std::uint32_t w = 0, h = 0, tw = 0, th = 0;
    std::vector<float> out;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) && count >= 1 &&
        TIFFSetSubDirectory(tif, offsets[0]) && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) &&
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) && samples == 1 &&
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) && bits == 32 &&
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_CFA &&
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &th)) {
        out.assign(std::size_t(w) * h * 3, NAN);
        std::uint16_t predictor = 1;
        TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
        std::vector<float> tile(std::size_t(tw) * th);
        std::uint64_t* sizes = nullptr;
        TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &sizes);
        for (std::uint32_t y0 = 0; y0 < h; y0 += th)
            for (std::uint32_t x0 = 0; x0 < w; x0 += tw) {
                const ttile_t t = TIFFComputeTile(tif, x0, y0, 0, 0);
                if (predictor == 34894) {
                    std::vector<std::uint8_t> raw(sizes ? std::size_t(sizes[t]) : 0);
                    if (raw.empty() ||
                        TIFFReadRawTile(tif, t, raw.data(), tsize_t(raw.size())) < 0 ||
                        !inflateFloatTile(raw, tw, th, tile))
                        continue;
                } else if (TIFFReadEncodedTile(tif, t, tile.data(), tsize_t(tile.size() * 4)) < 0) {
                    continue;
                }
                for (std::uint32_t y = y0; y < std::min(h, y0 + th); ++y)
                    for (std::uint32_t x = x0; x < std::min(w, x0 + tw); ++x)
                        out[(std::size_t(y) * w + x) * 3 +
                            std::size_t(siteChannel(int(x), int(y)))] =
                            tile[std::size_t(y - y0) * tw + (x - x0)];
            }
        width = int(w);
        height = int(h);
    }
    TIFFClose(tif);
    return out;
}

// A merged picture's linear RGB, top row first: a PFM, Tessary's DNG, a mosaic DNG, else what
// libvips reads.
std::vector<float> readMerge(const fs::path& file, int& width, int& height) {
    if (file.extension() == ".pfm") return readPFM(file, width, height);
    if (file.extension() == ".dng") {
        std::vector<float> mosaic = readMosaic(file, width, height);
        return mosaic.empty() ? readDNG(file, width, height) : mosaic;
    }
    const vips::VImage image = vips::VImage::new_from_file(file.c_str())
                                   .extract_band(0, vips::VImage::option()->set("n", 3))
                                   .cast(VIPS_FORMAT_FLOAT);
    width = image.width();
    height = image.height();
    std::vector<float> out(std::size_t(width) * height * 3);
    std::size_t bytes = 0;
    void* data = image.write_to_memory(&bytes);
    std::memcpy(out.data(), data, std::min(bytes, out.size() * sizeof(float)));
    g_free(data);
    return out;
}

int score(const std::string& name, const fs::path& file) {
    const auto set =
        std::find_if(sets.begin(), sets.end(), [&](const Set& s) { return name == s.name; });
    if (set == sets.end()) {
        std::fprintf(stderr, "no set %s\n", name.c_str());
        return 2;
    }
    // The noise-optimal merge beside it, where the frames are small enough to generate again.
    const bool small = set->width * set->height <= 2'000'000;
    const Bracket b = generate(set->width, set->height, set->frames, set->seed, !small);
    int width = 0, height = 0;
    const std::vector<float> merged = readMerge(file, width, height);
    if (width != b.width || height != b.height || merged.empty()) {
        std::fprintf(stderr, "%s: not a %d x %d picture\n", file.c_str(), b.width, b.height);
        return 1;
    }
    std::printf("deciles");
    for (const double e : decileErrors(b, merged)) std::printf(" %.4f", e);
    double others = 0;
    for (std::size_t i = 1; i < b.objects.size(); ++i)
        others = std::max(others, objectError(b, merged, i));
    std::printf("\nobject %.4f %.4f\n", objectError(b, merged, 0), others);
    if (small) {
        std::printf("optimal");
        for (const double e : decileErrors(b, optimalMerge(b))) std::printf(" %.4f", e);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Composite::Decoder::initialiseVips();
    if (argc > 1 && std::string(argv[1]) == "write") {
        writeSets();
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "score") return score(argv[2], argv[3]);
    bool all = argc < 2;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "accuracy") accuracy();
        if (std::string(argv[i]) == "speed") speed();
        if (std::string(argv[i]) == "drift") drift();
        if (std::string(argv[i]) == "darktable") darktable();
    }
    if (all) {
        accuracy();
        speed();
        drift();
        darktable();
    }
}
