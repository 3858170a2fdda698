// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Photo files made in code and written with libvips (an encoder we did not write) into a
// temporary folder that is removed with the fixture.

#include <unistd.h>
#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/platform/decoder.h"
#include "job/job.h"
#include "job/tessary_error.h"
#include "support/scratch_folder.h"

namespace EngineTest {

namespace fs = std::filesystem;

// A scratch folder removed with the fixture.
struct TempFolder : TestSupport::ScratchFolder {
    TempFolder() : ScratchFolder("engine") {}
};

inline InputPhoto photoAt(const fs::path& path) {
    return {path.string(), path.filename().string(), path.string(), std::nullopt};
}

// An image of width x height pixels with `bands` samples of T each, from f(x, y, band).
template <class T>
vips::VImage makeImage(int width, int height, int bands,
                       const std::function<double(int, int, int)>& f) {
    Composite::Decoder::initialiseVips();
    std::vector<T> samples(std::size_t(width) * height * bands);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                samples[(std::size_t(y) * width + x) * bands + b] = T(f(x, y, b));
    const VipsBandFormat format = sizeof(T) == 1 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT;
    vips::VImage image(vips_image_new_from_memory_copy(samples.data(), samples.size() * sizeof(T),
                                                       width, height, bands, format));
    const bool rgb = bands >= 3;
    const VipsInterpretation interpretation =
        sizeof(T) == 1 ? (rgb ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W)
                       : (rgb ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_GREY16);
    return image.copy(vips::VImage::option()->set("interpretation", interpretation));
}

inline void setProfile(vips::VImage& image, const std::vector<std::uint8_t>& icc) {
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, icc.data(), icc.size());
}

inline void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The message of the TessaryError that f throws, or "no error".
template <class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const TessaryError& e) {
        return e.what();
    }
    return "no error";
}

inline std::vector<char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace EngineTest
