// SPDX-License-Identifier: GPL-3.0-or-later
// The exposures of a job's photos: metering from their capture settings, fits on their pixels.
#include "engine/exposure/exposure.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/platform/capture_settings.h"

namespace Composite::Exposure {

namespace {

// Values fitted on: above the noise floor of an 8-bit photo's shadows, below the shoulder where
// tone curves bend towards white.
constexpr float fitLow = 0.01f;
constexpr float fitHigh = 0.85f;
constexpr std::size_t fewestValues = 256;
// Pixels fitted on at most (about): a regular grid of a larger frame fits as well as every
// pixel, in a fraction of the time.
constexpr double mostPixels = 1 << 17;
// Biases this far apart say the camera meant the photos to differ.
constexpr double biasStep = 1.0 / 3.0 - 1e-3;

const float* pixelAt(const Image& image, int x, int y) {
    return reinterpret_cast<const float*>(image.row(y)) + 4 * std::size_t(x);
}

bool wellExposed(const float* px) {
    return px[3] > 0 && std::max({px[0], px[1], px[2]}) < fitHigh &&
           std::min({px[0], px[1], px[2]}) > fitLow * px[3];
}

double medianOf(std::vector<double> values) {
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The mean brightness of a frame in log2, by which photos are ordered for chained fits.
double brightness(const Image& frame) {
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2) {
            const float* px = pixelAt(frame, x, y);
            if (px[3] <= 0) continue;
            sum += std::log2(std::max(1e-4f, (px[0] + px[1] + px[2]) / 3));
            ++n;
        }
    return n ? sum / double(n) : 0;
}

}  // namespace

Metered metered(const InputPhoto& photo) {
    const Decoder::CaptureSettings capture = Decoder::readCaptureSettings(photo.url());
    Metered result;
    if (capture.exposureTime && capture.fNumber && capture.iso)
        result.ev =
            std::log2(*capture.exposureTime * *capture.iso / (*capture.fNumber * *capture.fNumber));
    result.bias = capture.exposureBias;
    return result;
}

std::optional<double> fitted(const Image& frame, const Image& reference) {
    if (!frame || !reference || frame.width() != reference.width() ||
        frame.height() != reference.height() || frame.format() != PixelFormat::rgbaFloat ||
        reference.format() != PixelFormat::rgbaFloat)
        return std::nullopt;
    std::vector<double> ratios;
    const int step =
        std::max(1, int(std::ceil(std::sqrt(double(frame.width()) * frame.height() / mostPixels))));
    for (int y = 0; y < frame.height(); y += step)
        for (int x = 0; x < frame.width(); x += step) {
            const float *f = pixelAt(frame, x, y), *r = pixelAt(reference, x, y);
            if (!wellExposed(f) || !wellExposed(r)) continue;
            for (int c = 0; c < 3; ++c) ratios.push_back(std::log2(double(f[c]) / r[c]));
        }
    if (ratios.size() < fewestValues) return std::nullopt;
    // The mean of the log ratios near their median: moving objects, misaligned edges and
    // values bent by a tone curve fall outside.
    const double centre = medianOf(ratios);
    std::vector<double> deviations(ratios.size());
    for (std::size_t i = 0; i < ratios.size(); ++i) deviations[i] = std::fabs(ratios[i] - centre);
    const double limit = 3 * 1.4826 * medianOf(deviations) + 1e-6;
    double sum = 0;
    std::size_t kept = 0;
    for (double ratio : ratios)
        if (std::fabs(ratio - centre) <= limit) sum += ratio, ++kept;
    return sum / double(kept);
}

Relative relative(const std::vector<Metered>& metering, int canvasPhoto,
                  const std::function<Image(int index)>& frameOf) {
    const int count = int(metering.size());
    Relative result{std::vector<double>(metering.size(), 0.0),
                    std::vector<Source>(metering.size(), Source::none)};
    if (canvasPhoto < 0 || canvasPhoto >= count) return result;
    const Metered& canvas = metering[std::size_t(canvasPhoto)];

    // The pixels' word, the canvas photo first, then outwards in order of brightness: each
    // photo fitted on the canvas photo, or failing that on its neighbour towards it.
    std::vector<std::optional<double>> fromPixels(metering.size());
    if (frameOf) {
        std::vector<Image> frames(metering.size());
        std::vector<double> bright(metering.size());
        for (int i = 0; i < count; ++i) {
            frames[std::size_t(i)] = frameOf(i);
            bright[std::size_t(i)] =
                frames[std::size_t(i)] ? brightness(frames[std::size_t(i)]) : 0;
        }
        std::vector<int> order(metering.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return bright[std::size_t(a)] < bright[std::size_t(b)];
        });
        const auto at = std::find(order.begin(), order.end(), canvasPhoto) - order.begin();
        fromPixels[std::size_t(canvasPhoto)] = 0.0;
        for (const int step : {-1, 1})
            for (std::ptrdiff_t k = at + step; k >= 0 && k < count; k += step) {
                const int photo = order[std::size_t(k)], toward = order[std::size_t(k - step)];
                const Image& frame = frames[std::size_t(photo)];
                if (auto direct = fitted(frame, frames[std::size_t(canvasPhoto)])) {
                    fromPixels[std::size_t(photo)] = direct;
                } else if (fromPixels[std::size_t(toward)]) {
                    if (auto link = fitted(frame, frames[std::size_t(toward)]))
                        fromPixels[std::size_t(photo)] = *fromPixels[std::size_t(toward)] + *link;
                }
            }
    }

    for (int i = 0; i < count; ++i) {
        const Metered& m = metering[std::size_t(i)];
        const std::optional<double>& pixels = fromPixels[std::size_t(i)];
        auto& ev = result.ev[std::size_t(i)];
        auto& source = result.sources[std::size_t(i)];
        if (i == canvasPhoto) {
            source = Source::reference;
            continue;
        }
        std::optional<double> settings;
        if (m.ev && canvas.ev) settings = *m.ev - *canvas.ev;
        // Biases that differ say by how much the camera meant the photos to differ.
        if (settings && m.bias && canvas.bias && std::fabs(*m.bias - *canvas.bias) > biasStep &&
            std::fabs(*m.bias - *canvas.bias - *settings) > contradictionLimit)
            settings.reset();
        if (settings && pixels && std::fabs(*settings - *pixels) > contradictionLimit)
            settings.reset();
        if (settings) {
            ev = *settings;
            source = Source::metadata;
        } else if (pixels) {
            ev = *pixels;
            source = Source::pixels;
        }
    }
    return result;
}

double gain(double ev) {
    return std::exp2(-ev);
}

}  // namespace Composite::Exposure
