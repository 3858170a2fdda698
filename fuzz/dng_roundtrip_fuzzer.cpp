// SPDX-License-Identifier: GPL-3.0-or-later
// The linear DNG writer on small composites made from the input, read back by two readers we
// did not write: libtiff must find the preview in IFD 0 and the 16-bit linear samples in the
// raw sub-IFD, LibRaw must decode the same samples (from 22 pixels a side, its minimum), and both
// must equal the composite converted by the published BT.2020 matrix (clamped to the 16-bit range,
// within 2 steps). A composite with values above white is stored as half floats (predicted and
// deflated): libtiff must decode them to the converted values (negative ones 0) within half
// precision; LibRaw must open that file (Debian's cannot inflate it). Values out of range, and
// infinities and NaN, must neither crash the writer nor leave undefined samples.
//
// Input: width byte, height byte, then two bytes per sample (R, G, B of each pixel in turn).

#include <libraw/libraw.h>
#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <vips/vips8>

#include "engine/image/fit.h"
#include "engine/image/half_float.h"
#include "engine/platform/decoder.h"
#include "output/linear_dng.h"

namespace {

using Composite::Bitmap;
using Composite::Image;
using Composite::PixelFormat;
// Expected or read samples per pixel: 16-bit steps, or the floating-point values.
using Samples = std::vector<std::array<double, 3>>;

[[noreturn]] void finding(const std::string& what) {
    fprintf(stderr, "DNG round trip broken: %s\n", what.c_str());
    std::abort();
}

// A sample from two bytes: mostly the normal range, with room for out-of-range and special
// values that a composite could carry in its extended linear range.
float sampleFrom(std::uint8_t high, std::uint8_t low) {
    switch (high) {
        case 250:
            return -0.5f;
        case 251:
            return 4.0f;
        case 252:
            return std::numeric_limits<float>::infinity();
        case 253:
            return -std::numeric_limits<float>::infinity();
        case 254:
            return std::numeric_limits<float>::quiet_NaN();
        case 255:
            return 1.0f + float(low) / 64.0f;
        default:
            return float(high * 256 + low) / float(250 * 256 - 1);
    }
}

// Linear sRGB to linear BT.2020 (ITU-R BT.2087, equation 4).
std::array<double, 3> toRec2020(const float* c) {
    static constexpr double m[9] = {0.6274039, 0.3292830, 0.0433131, 0.0690973, 0.9195404,
                                    0.0113623, 0.0163914, 0.0880133, 0.8955953};
    std::array<double, 3> out{};
    for (int r = 0; r < 3; ++r)
        out[r] = m[3 * r] * c[0] + m[3 * r + 1] * c[1] + m[3 * r + 2] * c[2];
    return out;
}

struct Composed {
    Image image;
    Samples expected;       // 16-bit steps, or floats when floating
    bool floating = false;  // a value above white: the file holds half floats
    bool special = false;   // infinities or NaN: only well-formedness is checked
};

Composed composeFrom(const std::uint8_t* data, std::size_t size) {
    Composed out;
    if (size < 2) return out;
    const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    auto bitmap = Bitmap::tryCreate(width, height, PixelFormat::rgbaFloat, Composite::linearSRGB());
    std::size_t next = 0;
    auto byte = [&] { return size ? data[next++ % size] : std::uint8_t(0); };
    for (int y = 0; y < height; ++y) {
        auto* px = reinterpret_cast<float*>(bitmap->row(y));
        for (int x = 0; x < width; ++x, px += 4) {
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t high = byte();
                px[c] = sampleFrom(high, byte());
                if (!std::isfinite(px[c])) out.special = true;
            }
            px[3] = 1.0f;
            if (px[0] > 1 || px[1] > 1 || px[2] > 1) out.floating = true;
        }
    }
    for (int y = 0; y < height; ++y) {
        const auto* px = reinterpret_cast<const float*>(bitmap->row(y));
        for (int x = 0; x < width; ++x, px += 4) {
            const auto linear = toRec2020(px);
            std::array<double, 3> expected{};
            for (int c = 0; c < 3; ++c)
                expected[c] = out.floating
                                  ? std::max(linear[c], 0.0)
                                  : double(std::lround(std::clamp(linear[c], 0.0, 1.0) * 65535));
            out.expected.push_back(expected);
        }
    }
    out.image = Image(std::move(*bitmap));
    return out;
}

void compare(const Samples& read, const Composed& composed, const char* reader) {
    if (read.size() != composed.expected.size()) finding(std::string(reader) + ": pixel count");
    if (composed.special) return;
    for (std::size_t i = 0; i < read.size(); ++i)
        for (int c = 0; c < 3; ++c)
            if (std::fabs(read[i][c] - composed.expected[i][c]) >
                (composed.floating ? 1e-3 * composed.expected[i][c] + 3e-5 : 2))
                finding(std::string(reader) + ": sample " + std::to_string(i) + "." +
                        std::to_string(c) + " is " + std::to_string(read[i][c]) + ", not " +
                        std::to_string(composed.expected[i][c]));
}

int quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

Samples readWithLibTIFF(const std::filesystem::path& file, int width, int height, bool floating) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpenExt(file.c_str(), "rc", options.get()),
                                               TIFFClose);
    if (!tif) finding("libtiff cannot open the file");
    std::uint32_t subfile = 0, w = 0, h = 0;
    std::uint16_t bits = 0, spp = 0, photometric = 0;
    TIFFGetField(tif.get(), TIFFTAG_SUBFILETYPE, &subfile);
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    if (subfile != 1 || w > 256 || h > 256 || w < 1 || h < 1) finding("IFD 0 is not the preview");
    const Composite::Size preview = Composite::resized({double(width), double(height)}, 256);
    if (w != std::uint32_t(preview.width) || h != std::uint32_t(preview.height))
        finding("preview size");
    std::uint16_t count = 0;
    toff_t* subIFDs = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_SUBIFD, &count, &subIFDs) || count != 1)
        finding("no raw sub-IFD");
    if (!TIFFSetSubDirectory(tif.get(), subIFDs[0])) finding("the raw sub-IFD cannot be read");
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    if (int(w) != width || int(h) != height || bits != 16 || spp != 3 || photometric != 34892)
        finding("the raw sub-IFD does not describe the image");
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    if ((format == SAMPLEFORMAT_IEEEFP) != floating)
        finding(floating ? "values above white stored as integers" : "integers stored as floats");
    const auto value = [floating](std::uint16_t sample) {
        return floating ? double(Composite::HalfFloat::toFloat(sample)) : double(sample);
    };
    Samples samples;
    std::vector<std::uint16_t> row(std::size_t(TIFFScanlineSize(tif.get())) / 2);
    for (std::uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif.get(), row.data(), y) < 0) finding("libtiff cannot read a row");
        for (std::uint32_t x = 0; x < w; ++x)
            samples.push_back({value(row[3 * x]), value(row[3 * x + 1]), value(row[3 * x + 2])});
    }
    return samples;
}

Samples readWithLibRaw(const std::string& bytes, int width, int height, bool floating) {
    auto raw = std::make_unique<LibRaw>();
    // LibRaw takes the buffer as non-const but only reads it.
    if (raw->open_buffer(const_cast<char*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS)
        finding("LibRaw open");
    if (floating) return {};
    if (raw->unpack() != LIBRAW_SUCCESS) finding("LibRaw unpack");
    const auto& sizes = raw->imgdata.sizes;
    if (sizes.raw_width != width || sizes.raw_height != height) finding("LibRaw raw size");
    const auto* pixels = raw->imgdata.rawdata.color4_image;
    if (!pixels) finding("LibRaw found no linear data");
    const std::size_t pitch = sizes.raw_pitch / 8;
    Samples samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* px = pixels[std::size_t(y) * pitch + x];
            samples.push_back({double(px[0]), double(px[1]), double(px[2])});
        }
    return samples;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Composite::Decoder::initialiseVips();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Composed composed = composeFrom(data, size);
    if (!composed.image) return 0;
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("tessary-dng-fuzz-" + std::to_string(::getpid()) + ".dng");
    LinearDNG::write(composed.image, file);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int width = composed.image.width(), height = composed.image.height();
    compare(readWithLibTIFF(file, width, height, composed.floating), composed, "libtiff");
    // LibRaw, like dcraw, takes nothing under 22 pixels a side for a raw image.
    if (width >= 22 && height >= 22) {
        const Samples read = readWithLibRaw(bytes, width, height, composed.floating);
        if (!composed.floating) compare(read, composed, "LibRaw");
    }
    std::filesystem::remove(file);
    return 0;
}
