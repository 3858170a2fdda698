// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus: a few small, valid and nearly valid inputs per fuzz target, made in
// code so that the committed files can be regenerated (scripts/fuzz --seeds).
//
// Usage: fuzz_seeds <corpus folder>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <iterator>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "engine/image/image.h"
#include "engine/platform/decoder.h"
#include "output/linear_dng.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void manifestSeeds(const fs::path& folder) {
    using nlohmann::json;
    const json photo{{"path", "/tmp/export/IMG_0042.tif"},
                     {"name", "IMG_0042.CR3"},
                     {"original", "/Volumes/Photos/2024/IMG_0042.CR3"},
                     {"catalogID", "1842"}};
    const json plain{{"path", "b.jpg"}, {"name", "b"}, {"original", "b.CR3"}};
    const json full{{"inputs", {photo, plain}}, {"receipt", "/tmp/r.txt"}, {"directory", "/tmp"}};
    writeFile(folder / "full.json", full.dump(2));
    json nullID = full;
    nullID["inputs"][1]["catalogID"] = nullptr;
    nullID["extra"] = {{"ignored", true}};
    writeFile(folder / "null_catalog_id.json", nullID.dump());
    json missing = full;
    missing.erase("receipt");
    writeFile(folder / "missing_receipt.json", missing.dump());
    json wrongType = full;
    wrongType["inputs"][0]["name"] = 42;
    writeFile(folder / "wrong_type.json", wrongType.dump());
    writeFile(folder / "unicode.json",
              R"({"inputs":[{"path":"/t/\u00e9t\u00e9.jpg","name":"Caf\u00e9 \ud83d\udcf7",)"
              R"("original":"/o/x.NEF"}],"receipt":"r","directory":"d"})");
    writeFile(folder / "not_object.json", "[1, 2, 3]");
}

// A small colour gradient, the usual content of every image seed.
vips::VImage gradient(int width, int height) {
    vips::VImage x = vips::VImage::xyz(width, height);
    vips::VImage r = x.extract_band(0) * (255.0 / width);
    vips::VImage g = x.extract_band(1) * (255.0 / height);
    return r.bandjoin({g, (r + g) * 0.5})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The gradient as a composite (linear-light float, as the engine hands it to the writers).
Composite::Image imageOf(const vips::VImage& srgb) {
    auto bitmap = Composite::Bitmap::tryCreate(
        srgb.width(), srgb.height(), Composite::PixelFormat::rgbaFloat, Composite::linearSRGB());
    const vips::VImage linear = srgb.colourspace(VIPS_INTERPRETATION_scRGB);
    const vips::VImage pixels = linear.copy_memory();
    for (int y = 0; y < srgb.height(); ++y) {
        auto* px = reinterpret_cast<float*>(bitmap->row(y));
        const auto* in = reinterpret_cast<const float*>(VIPS_IMAGE_ADDR(pixels.get_image(), 0, y));
        for (int x = 0; x < srgb.width(); ++x, px += 4, in += 3)
            px[0] = in[0], px[1] = in[1], px[2] = in[2], px[3] = 1.0f;
    }
    return Composite::Image(std::move(*bitmap));
}

std::string saved(const vips::VImage& image, const char* suffix) {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(suffix, &buffer, &size);
    std::string bytes(static_cast<char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

// A little-endian TIFF of width x height 8-bit RGB whose header promises far more pixel data
// than the file holds (the classic memory bomb: 200000 x 200000 in under 200 bytes).
std::string hugeTIFFHeader(std::uint32_t width, std::uint32_t height) {
    std::string b = std::string("II*\0", 4);
    auto u16 = [&](std::uint16_t v) { b += char(v & 0xFF), b += char(v >> 8); };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
    };
    u32(8);
    const std::uint16_t entries = 9;
    u16(entries);
    const std::uint32_t extra = 8 + 2 + entries * 12 + 4;  // the bits-per-sample triple
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t v) {
        u16(tag), u16(type), u32(count), u32(v);
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 3, extra);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, extra + 6);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, height);
    entry(279, 4, 1, std::uint32_t(-1));
    u32(0);
    u16(8), u16(8), u16(8);
    b += std::string(16, '\x7f');
    return b;
}

void imageSeeds(const fs::path& folder) {
    // The first byte picks the file's extension (see image_fuzzer.cpp).
    enum : char { jpg, png, tif, webp, heic, dng };
    auto seed = [&](const char* name, char extension, const std::string& bytes) {
        writeFile(folder / name, std::string(1, extension) + bytes);
    };
    const vips::VImage small = gradient(16, 12);
    seed("small.jpg", jpg, saved(small, ".jpg[Q=80]"));
    seed("small.png", png, saved(small, ".png"));
    seed("small.tif", tif, saved(small, ".tif"));
    seed("small_lzw.tif", tif, saved(small, ".tif[compression=lzw]"));
    seed("small16.tif", tif, saved(small.cast(VIPS_FORMAT_USHORT) * 257, ".tif"));
    seed("grey.png", png, saved(small.extract_band(0), ".png"));
    seed("alpha.png", png, saved(small.bandjoin(small.extract_band(0)), ".png"));
    vips::VImage turned = small.copy();
    turned.set("orientation", 6);
    seed("oriented.jpg", jpg, saved(turned, ".jpg"));
    seed("oriented.tif", tif, saved(turned, ".tif"));
    seed("small.webp", webp, saved(small, ".webp"));
    seed("small.heic", heic, saved(small, ".heic[Q=50]"));
    const std::string jpeg = saved(small, ".jpg");
    seed("truncated.jpg", jpg, jpeg.substr(0, jpeg.size() / 2));
    const std::string tiff = saved(small, ".tif[compression=deflate]");
    seed("truncated.tif", tif, tiff.substr(0, tiff.size() * 2 / 3));
    seed("huge_header.tif", tif, hugeTIFFHeader(200000, 200000));
    // Four pixels wide: the preview's reduced decoding must keep the short side.
    const vips::VImage strip = gradient(4, 1030);
    seed("narrow.jpg", jpg, saved(strip, ".jpg[Q=50]"));
    seed("narrow.webp", webp, saved(strip, ".webp[Q=50]"));
    // A linear DNG of Tessary's own writer, large enough for LibRaw (22 pixels a side).
    const fs::path dngFile = folder / "dng.tmp";
    LinearDNG::write(imageOf(gradient(24, 24)), dngFile);
    std::ifstream in(dngFile, std::ios::binary);
    seed("linear.dng", dng, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    fs::remove(dngFile);
}

void dngSeeds(const fs::path& folder) {
    // Width - 1, height - 1, then two bytes per sample (see dng_roundtrip_fuzzer.cpp).
    auto input = [](int width, int height, const std::string& samples) {
        return std::string{char(width - 1), char(height - 1)} + samples;
    };
    std::string ramp;
    for (int i = 0; i < 24 * 24 * 3; ++i) ramp += char(i % 250), ramp += char(i * 7);
    writeFile(folder / "ramp_24x24", input(24, 24, ramp));
    using namespace std::string_literals;  // the samples hold zero bytes
    writeFile(folder / "one_pixel", input(1, 1, "\x10\x00\x80\x00\xf0\x00"s));
    writeFile(folder / "wide", input(64, 2, ramp.substr(0, 64 * 2 * 6)));
    // Out of range, infinities and NaN (high bytes 250 to 255).
    writeFile(folder / "non_finite",
              input(4, 4, "\xfa\x00\xfb\x00\xfc\x00\xfd\x00\xfe\x00\xff\x10"s));
}

// Inputs of the white-edge target: mode, width - 1, height - 1, then pixel bytes (mode 0:
// palette indices, see white_edge_fuzzer.cpp; mode 1: R, G, B; mode 2: a spiral).
std::string whiteEdgeInput(int mode, int width, int height, const std::vector<int>& pixels) {
    std::string bytes{char(mode), char(width - 1), char(height - 1)};
    for (int p : pixels) bytes += char(p);
    return bytes;
}

void whiteEdgeSeeds(const fs::path& folder) {
    constexpr int white = 0, grey200 = 6, red = 13, blue = 14, notWhite = 4;
    // A saturated photo inside a 3-pixel white margin and a 2-pixel grey rim.
    std::vector<int> framed;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            const int d = std::min(std::min(x, y), std::min(23 - x, 19 - y));
            framed.push_back(d < 3 ? white : d < 5 ? grey200 : (x + y) % 2 ? red : blue);
        }
    writeFile(folder / "margin_and_rim", whiteEdgeInput(0, 24, 20, framed));
    // White reaching the border only through a diagonal: it must stay unmarked.
    std::vector<int> diagonal(12 * 12, red);
    for (int i = 0; i < 4; ++i) diagonal[i] = white;
    for (int y = 1; y < 6; ++y)
        for (int x = 4; x < 9; ++x) diagonal[y * 12 + x] = white;
    diagonal[0 * 12 + 4] = red;
    writeFile(folder / "diagonal_contact", whiteEdgeInput(0, 12, 12, diagonal));
    writeFile(folder / "one_column", whiteEdgeInput(0, 1, 32, std::vector<int>(32, white)));
    writeFile(folder / "two_rows", whiteEdgeInput(0, 32, 2, std::vector<int>(64, white)));
    writeFile(folder / "all_white", whiteEdgeInput(0, 10, 10, std::vector<int>(100, white)));
    writeFile(
        folder / "thresholds",
        whiteEdgeInput(0, 16, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, notWhite}));
    std::vector<int> raw;
    for (int i = 0; i < 16 * 16 * 3; ++i) raw.push_back((i * 97 + 31) % 256);
    writeFile(folder / "raw_colours", whiteEdgeInput(1, 16, 16, raw));
    // Bytes of 1 leave the spiral as drawn.
    writeFile(folder / "spiral", whiteEdgeInput(2, 96, 96, std::vector<int>(64, 1)));
    writeFile(folder / "spiral_one_row", whiteEdgeInput(2, 96, 1, std::vector<int>(64, 1)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <corpus folder>\n";
        return 2;
    }
    Composite::Decoder::initialiseVips();
    try {
        const fs::path corpus(argv[1]);
        manifestSeeds(corpus / "manifest");
        imageSeeds(corpus / "image");
        whiteEdgeSeeds(corpus / "white_edge");
        dngSeeds(corpus / "dng_roundtrip");
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
