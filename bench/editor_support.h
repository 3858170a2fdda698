// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the editor's benchmarks share: the job of ten 24-megapixel TIFFs and the preview's job
// of ten 24-megapixel JPEGs they open, and waiting for the model while its events are delivered.

#include <vips/vips8>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "job/job.h"

namespace BenchSupport {

inline constexpr int editorPhotoCount = 10;

// Photo i of the editor's job, 6000 x 4000 16-bit: a diagonal gradient shifted by i pixels, odd
// photos with white margins on two sides.
inline void writeEditorPhoto(const std::filesystem::path& file, int i) {
    using vips::VImage;
    constexpr int width = 6000, height = 4000;
    const VImage xy = VImage::xyz(width, height);
    const VImage x = xy[0] + 3.0 * i, y = xy[1] + 2.0 * i;
    VImage rgb = (x * (40000.0 / width) + 4000)
                     .bandjoin(y * (30000.0 / height) + 8000)
                     .bandjoin((x + y) * (20000.0 / width) + 2000);
    if (i % 2 == 1) {
        const VImage margin = (xy[0] < 120) | (xy[1] < 80);
        rgb = margin.ifthenelse(std::vector<double>{65535, 65535, 65535}, rgb);
    }
    rgb.cast(VIPS_FORMAT_USHORT)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .tiffsave(file.c_str());
}

// The editor's job, its photos generated once into <build>/bench-photos (about 1.4 GB;
// TESSARY_BENCH_PHOTOS names another folder), saves going into its folder "out".
inline Manifest editorJob() {
    const std::filesystem::path photos = folder("TESSARY_BENCH_PHOTOS", "bench-photos");
    Manifest m;
    std::filesystem::create_directories(photos / "out");
    for (int i = 0; i < editorPhotoCount; ++i) {
        const std::filesystem::path file = photos / ("frame-" + std::to_string(i) + ".tif");
        if (!std::filesystem::exists(file)) writeEditorPhoto(file, i);
        m.inputs.push_back({file.string(), file.filename().string(), file.string(), {}});
    }
    m.receipt = (photos / "receipt.txt").string();
    m.directory = (photos / "out").string();
    return m;
}

inline constexpr int previewPhotoCount = 10;

// Preview photo i: 6000 x 4000 colour gradients shifted by i, with noise that JPEG has to
// keep, 8-bit sRGB at quality 95.
inline void writePreviewPhoto(const std::filesystem::path& file, int i) {
    using vips::VImage;
    const VImage xy = VImage::xyz(6000, 4000);
    const VImage x = xy[0] + 40.0 * i, y = xy[1] + 25.0 * i;
    const VImage rgb = (x * (180.0 / 6000) + 40)
                           .bandjoin(y * (150.0 / 4000) + 60)
                           .bandjoin((x + y) * (120.0 / 10000) + 30);
    const VImage noise = VImage::gaussnoise(6000, 4000, VImage::option()->set("sigma", 6.0));
    (rgb + noise.bandjoin(noise).bandjoin(noise))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(file.c_str(), VImage::option()->set("Q", 95));
}

// A job of count photos (the preview's ten unless told) from the ten preview photos, written once
// into preview-photos beside the program (about 40 MB): photo k is preview photo k % 10, under its
// own name.
inline Manifest previewJob(int count = previewPhotoCount) {
    const std::filesystem::path photos = folder("TESSARY_PREVIEW_PHOTOS", "preview-photos");
    std::filesystem::create_directories(photos);
    Manifest m;
    for (int k = 0; k < count; ++k) {
        const std::filesystem::path file = photos / ("photo-" + std::to_string(k % 10) + ".jpg");
        if (k < 10 && !std::filesystem::exists(file)) writePreviewPhoto(file, k);
        m.inputs.push_back(
            {file.string(), "photo-" + std::to_string(k) + ".jpg", file.string(), {}});
    }
    m.receipt = (photos / "receipt.txt").string();
    m.directory = photos.string();
    return m;
}

// Delivers the main thread's events until done answers true (then true) or the limit passes.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::steady_clock::duration limit = std::chrono::minutes(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(100);
    }
    return true;
}

}  // namespace BenchSupport
