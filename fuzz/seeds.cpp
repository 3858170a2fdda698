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

#include <nlohmann/json.hpp>
#include <vips/vips8>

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

std::string saved(const vips::VImage& image, const char* suffix) {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(suffix, &buffer, &size);
    std::string bytes(static_cast<char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

void imageSeeds(const fs::path& folder) {
    const vips::VImage small = gradient(16, 12);
    writeFile(folder / "small.jpg", saved(small, ".jpg[Q=80]"));
    writeFile(folder / "small.png", saved(small, ".png"));
    writeFile(folder / "small.tif", saved(small, ".tif"));
    writeFile(folder / "small_lzw.tif", saved(small, ".tif[compression=lzw]"));
    writeFile(folder / "small16.tif", saved(small.cast(VIPS_FORMAT_USHORT) * 257, ".tif"));
    writeFile(folder / "grey.png", saved(small.extract_band(0), ".png"));
    vips::VImage turned = small.copy();
    turned.set("orientation", 6);
    writeFile(folder / "oriented.jpg", saved(turned, ".jpg"));
    writeFile(folder / "small.webp", saved(small, ".webp"));
    const std::string jpeg = saved(small, ".jpg");
    writeFile(folder / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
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
    writeFile(folder / "one_column", whiteEdgeInput(0, 1, 40, std::vector<int>(40, white)));
    writeFile(folder / "two_rows", whiteEdgeInput(0, 40, 2, std::vector<int>(80, white)));
    writeFile(folder / "all_white", whiteEdgeInput(0, 10, 10, std::vector<int>(100, white)));
    writeFile(
        folder / "thresholds",
        whiteEdgeInput(0, 16, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, notWhite}));
    std::vector<int> raw;
    for (int i = 0; i < 16 * 16 * 3; ++i) raw.push_back((i * 97 + 31) % 256);
    writeFile(folder / "raw_colours", whiteEdgeInput(1, 16, 16, raw));
    // Bytes of 1 leave the spiral as drawn.
    writeFile(folder / "spiral", whiteEdgeInput(2, 160, 160, std::vector<int>(64, 1)));
    writeFile(folder / "spiral_one_row", whiteEdgeInput(2, 160, 1, std::vector<int>(64, 1)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <corpus folder>\n";
        return 2;
    }
    if (VIPS_INIT(argv[0])) return 1;
    try {
        const fs::path corpus(argv[1]);
        manifestSeeds(corpus / "manifest");
        imageSeeds(corpus / "image");
        whiteEdgeSeeds(corpus / "white_edge");
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
