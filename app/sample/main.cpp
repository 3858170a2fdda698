// SPDX-License-Identifier: GPL-3.0-or-later
// tessary-sample: writes a sample job for trying the editor. A few photos of one synthetic
// landscape, each aligned to the others but with white margins where its frame did not cover
// the scene, with its own exposure, grain and boat position, plus one full-frame reference;
// and the job manifest that lists them.
//
//   tessary-sample FOLDER     writes FOLDER/photos/*.jpg and FOLDER/job.json, prints the latter

#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 2400;
constexpr int kHeight = 1600;

struct Rgb {
    float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float smooth(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// One frame of the photo series: where its coverage starts and how it differs.
struct Shot {
    std::string name;
    int left, top, right, bottom;  // white margins in pixels
    float exposure;                // linear gain
    float boatX;                   // the boat's position, as a fraction of the width
    unsigned seed;                 // grain
};

// Heights of the two ridges and the shore at column x, as fractions of the height.
float farRidge(float u) {
    return 0.50f + 0.045f * std::sin(u * 7.1f + 0.4f) + 0.025f * std::sin(u * 17.3f + 1.7f) +
           0.010f * std::sin(u * 41.0f);
}
float nearHill(float u) {
    return 0.62f + 0.040f * std::sin(u * 4.3f + 2.1f) + 0.015f * std::sin(u * 13.7f + 0.3f);
}
constexpr float kShore = 0.74f;

// The landscape without the boat, as sRGB values from 0 to 1.
Rgb scene(float u, float v) {
    const Rgb zenith{0.16f, 0.33f, 0.62f}, horizon{0.93f, 0.80f, 0.66f};
    Rgb sky = mix(zenith, horizon, std::pow(std::clamp(v / 0.52f, 0.0f, 1.0f), 1.6f));
    const float sunDistance = std::hypot((u - 0.70f) * 1.5f, v - 0.33f);
    sky = mix(sky, Rgb{1.0f, 0.95f, 0.82f}, 0.55f * std::exp(-sunDistance * 9.0f));
    if (sunDistance < 0.035f) sky = {1.0f, 0.97f, 0.88f};
    const float cloud = std::sin(u * 9.0f + v * 3.0f) * std::sin(u * 23.0f - v * 11.0f);
    sky = mix(sky, Rgb{0.97f, 0.96f, 0.95f},
              0.25f * smooth(0.35f, 0.9f, cloud) * (1 - smooth(0.25f, 0.45f, v)));

    Rgb colour = sky;
    if (v > farRidge(u))
        colour = mix(Rgb{0.42f, 0.47f, 0.58f}, Rgb{0.30f, 0.35f, 0.45f}, (v - farRidge(u)) * 4);
    if (v > nearHill(u)) {
        colour = mix(Rgb{0.24f, 0.38f, 0.20f}, Rgb{0.12f, 0.22f, 0.10f}, (v - nearHill(u)) * 6);
        // A row of conifers along the hill's crest.
        const float column = std::fmod(u * 60.0f, 1.0f) - 0.5f;
        const float treeTop = nearHill(u) - 0.035f * (0.6f + 0.4f * std::sin(u * 211.0f));
        if (v < nearHill(u) + 0.01f && v > treeTop + std::abs(column) * 0.08f)
            colour = {0.09f, 0.17f, 0.09f};
    }
    if (v > kShore) {
        // The lake mirrors the sky, darkened, with ripples growing toward the viewer.
        const Rgb reflection = mix(scene(u, 2 * kShore - v), Rgb{0.10f, 0.18f, 0.28f}, 0.45f);
        const float ripple = std::sin(v * 900.0f + std::sin(u * 40.0f) * 3.0f);
        colour = mix(reflection, Rgb{0.85f, 0.88f, 0.92f}, 0.08f * ripple * (v - kShore) * 4);
    }
    return colour;
}

bool insideBoat(float u, float v, float boatX) {
    const float x = (u - boatX) * kWidth / kHeight, y = v - 0.80f;
    const bool hull = y > 0 && y < 0.018f && std::abs(x) < 0.05f - y * 1.2f;
    const bool sail = y <= 0 && y > -0.10f && x > -0.004f && x < 0.04f * (1 + y / 0.10f);
    const bool mast = y <= 0 && y > -0.11f && std::abs(x) < 0.0015f;
    return hull || sail || mast;
}

float toLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Linear light to 8-bit sRGB through a table fine enough for smooth gradients.
class Encoder {
  public:
    Encoder() {
        for (size_t i = 0; i < m_table.size(); ++i) {
            const double c = double(i) / double(m_table.size() - 1);
            const double s = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
            m_table[i] = std::uint8_t(std::lround(s * 255));
        }
    }
    std::uint8_t operator()(float linear) const {
        const float c = std::clamp(linear, 0.0f, 1.0f);
        return m_table[size_t(std::lround(c * float(m_table.size() - 1)))];
    }

  private:
    std::array<std::uint8_t, 16384> m_table{};
};

// landscape holds the scene in linear light.
void writeShot(const std::vector<Rgb>& landscape, const Shot& shot, const fs::path& path) {
    static const Encoder encode;
    std::vector<std::uint8_t> pixels(size_t(kWidth) * kHeight * 3, 255);
    std::mt19937 random(shot.seed);
    std::normal_distribution<float> grain(0.0f, 0.012f);
    for (int y = shot.top; y < kHeight - shot.bottom; ++y) {
        for (int x = shot.left; x < kWidth - shot.right; ++x) {
            const float u = float(x) / kWidth, v = float(y) / kHeight;
            Rgb c = landscape[size_t(y) * kWidth + size_t(x)];
            if (insideBoat(u, v, shot.boatX))
                c = v < 0.80f ? Rgb{0.87f, 0.83f, 0.77f} : Rgb{0.26f, 0.03f, 0.01f};
            const float g = grain(random);
            std::uint8_t* out = &pixels[(size_t(y) * kWidth + size_t(x)) * 3];
            out[0] = encode(c.r * shot.exposure + g);
            out[1] = encode(c.g * shot.exposure + g);
            out[2] = encode(c.b * shot.exposure + g);
        }
    }
    vips::VImage image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), kWidth,
                                                       kHeight, 3, VIPS_FORMAT_UCHAR);
    image.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 92));
}

nlohmann::json photoEntry(const fs::path& path, const std::string& name, int id) {
    return {{"path", path.string()},
            {"name", name},
            {"original", path.string()},
            {"catalogID", std::to_string(id)}};
}

}  // namespace

int main(int argc, char** argv) {
    // Only writes images, so none of the engine's loader set-up applies; the program links
    // libvips alone.
    if (vips_init(argv[0])) vips_error_exit(nullptr);
    if (argc != 2) {
        std::cerr << "Usage: tessary-sample FOLDER\n";
        return 2;
    }
    try {
        const fs::path folder = fs::absolute(argv[1]);
        const fs::path photos = folder / "photos";
        fs::create_directories(photos);

        std::vector<Rgb> landscape(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgb c = scene(float(x) / kWidth, float(y) / kHeight);
                landscape[size_t(y) * kWidth + size_t(x)] = {toLinear(c.r), toLinear(c.g),
                                                             toLinear(c.b)};
            }

        const std::vector<Shot> shots{
            {"DSC_0101.jpg", 0, 46, 38, 0, 1.00f, 0.30f, 101},
            {"DSC_0102.jpg", 52, 0, 0, 30, 0.92f, 0.38f, 102},
            {"DSC_0103.jpg", 0, 0, 64, 42, 1.07f, 0.46f, 103},
            {"DSC_0104.jpg", 34, 58, 0, 0, 0.96f, 0.54f, 104},
            {"DSC_0100 full frame.jpg", 0, 0, 0, 0, 1.00f, 0.62f, 100},
        };
        nlohmann::json inputs = nlohmann::json::array();
        int id = 4201;
        for (const Shot& shot : shots) {
            const fs::path path = photos / shot.name;
            writeShot(landscape, shot, path);
            inputs.push_back(photoEntry(path, shot.name, id++));
        }
        const nlohmann::json manifest{{"inputs", inputs},
                                      {"receipt", (folder / "receipt.txt").string()},
                                      {"directory", folder.string()}};
        const fs::path manifestPath = folder / "job.json";
        std::ofstream(manifestPath) << manifest.dump(2) << '\n';
        std::cout << manifestPath.string() << '\n';
    } catch (const std::exception& error) {
        std::cerr << "tessary-sample: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
