// SPDX-License-Identifier: GPL-3.0-or-later
// tessary-compose with TESSARY_SIMD=off saves the pixels it saves with the vector paths on, in
// every mode, aligned and not.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "editor_fixtures.h"
#include "engine/platform/color_space.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vips::VImage;

const fs::path tool = fs::path(TESSARY_BINARY_DIR) / "tessary-compose";

// Four views of one textured scene, each shifted a few pixels (so alignment has work), one with
// a dark square passing (so the median and the clipped mean have an outlier to drop), in
// Display P3 (so the row loader converts through its matrix).
std::vector<fs::path> writeScene(const fs::path& folder) {
    const int w = 160, h = 120;
    const int shifts[][2] = {{0, 0}, {5, -3}, {-4, 6}, {7, 2}};
    const std::vector<uint8_t>& p3 = Composite::displayP3()->iccProfile();
    std::vector<fs::path> photos;
    for (int k = 0; k < 4; ++k) {
        // Crossed gratings of different periods: blobs and corners for the feature matcher.
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = x + shifts[k][0], v = y + shifts[k][1];
                std::uint8_t* px = &pixels[(std::size_t(y) * w + std::size_t(x)) * 3];
                px[0] = std::uint8_t(128 + 90 * std::sin(0.40 * u) * std::sin(0.30 * v) +
                                     30 * std::sin(0.12 * (u + v)));
                px[1] = std::uint8_t(120 + 80 * std::sin(0.23 * u + 0.09 * v));
                px[2] = std::uint8_t(110 + 70 * std::sin(0.51 * v) * std::cos(0.19 * u));
                if (k == 2 && x >= 50 && x < 80 && y >= 40 && y < 70)
                    px[0] = 20, px[1] = 15, px[2] = 10;
            }
        VImage view =
            VImage::new_from_memory(pixels.data(), pixels.size(), w, h, 3, VIPS_FORMAT_UCHAR)
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        vips_image_set_blob_copy(view.get_image(), VIPS_META_ICC_NAME, p3.data(), p3.size());
        photos.push_back(folder / ("view " + std::to_string(k) + ".tif"));
        view.tiffsave(photos.back().c_str());
    }
    return photos;
}

// The saved file's pixels, decoded.
std::string pixelsOf(const fs::path& file) {
    const VImage image = VImage::new_from_file(file.c_str());
    std::size_t size = 0;
    void* data = image.write_to_memory(&size);
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return std::to_string(image.width()) + "x" + std::to_string(image.height()) + ":" + bytes;
}

// libvips' worker threads, which write the photos and read the composites here, are not
// instrumented: ThreadSanitizer reports their allocator's own traffic. What this test checks is
// pixels, which the other builds check.
#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

TEST(VectorPathsCompose, PlainPathsSaveTheSamePixels) {
    if (!fs::exists(tool)) GTEST_SKIP() << "tessary-compose is not built at " << tool;
    if (underThreadSanitizer) GTEST_SKIP() << "libvips' threads are invisible to ThreadSanitizer";
    const EditorTest::TemporaryFolder folder;
    const std::vector<fs::path> photos = writeScene(folder.path);
    std::string unalignedMean, alignedMean;
    for (const char* mode : {"mean", "median", "clipped", "lighten", "darken"})
        for (const bool align : {false, true})
            for (const char* format : {"tiff", "jpeg"}) {
                const std::string label =
                    std::string(mode) + (align ? " aligned" : "") + " " + format;
                SCOPED_TRACE(label);
                std::string pixels[2];
                for (const bool plain : {false, true}) {
                    const fs::path out = folder.path / (label + (plain ? " plain" : ""));
                    std::vector<std::string> argv{
                        "env",         plain ? "TESSARY_SIMD=off" : "TESSARY_SIMD=",
                        tool.string(), "--mode",
                        mode,          "--format",
                        format,        "--out",
                        out.string()};
                    if (align) argv.push_back("--align");
                    for (const fs::path& photo : photos) argv.push_back(photo.string());
                    const TestSupport::ProgramRun run = TestSupport::runProgram(argv);
                    ASSERT_EQ(run.status, 0) << run.err;
                    pixels[plain] = pixelsOf(out);
                }
                EXPECT_TRUE(pixels[0] == pixels[1]) << "the plain paths saved other pixels";
                if (std::string(mode) == "mean" && std::string(format) == "tiff")
                    (align ? alignedMean : unalignedMean) = pixels[0];
            }
    EXPECT_NE(alignedMean, unalignedMean) << "the photos were not aligned: the warp never ran";
}

}  // namespace
