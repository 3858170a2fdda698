// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/platform/capture_settings.h"

#include <libraw/libraw.h>
#include <tiffio.h>
#include <vips/vips8>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/platform/decoder.h"
#include "engine/platform/tiff_decoder.h"

namespace Composite::Decoder {

namespace {

// Reads exposure time, f-number, ISO and exposure bias from a photo, picking one of three readers
// by the kind of file and turning failures into missing fields. Each reader starts from empty
// settings and returns them unchanged when the file does not open. Values pass through two filters
// on the way: positive drops zero, negatives, infinities and NaN, while finite keeps zero and
// negatives, which are ordinary values for an exposure bias.
std::optional<double> positive(double value) {
    return std::isfinite(value) && value > 0 ? std::optional<double>(value) : std::nullopt;
}

std::optional<double> finite(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

CaptureSettings fromRaw(const std::filesystem::path& path) {
    CaptureSettings settings;
    // A LibRaw object is large, so it lives on the heap. Opening the file is enough for these
    // fields; the sensor data is not unpacked.
    auto raw = std::make_unique<LibRaw>(0);
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return settings;
    const auto& other = raw->imgdata.other;
    settings.exposureTime = positive(other.shutter);
    settings.fNumber = positive(other.aperture);
    settings.iso = positive(other.iso_speed);
    return settings;
}

CaptureSettings fromTiff(const std::filesystem::path& path) {
    CaptureSettings settings;
    // The handler is global to libtiff, so this silences its warnings for the whole process, not
    // just for this file.
    TIFFSetWarningHandler(nullptr);
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "rm"), TIFFClose);
    toff_t exif = 0;
    // The EXIF offset has to be fetched from the main directory first. Reading the EXIF directory
    // then makes it the current one, and the lookups below search it.
    if (!tif || !TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &exif) ||
        !TIFFReadEXIFDirectory(tif.get(), exif))
        return settings;
    float value = 0;
    if (TIFFGetField(tif.get(), EXIFTAG_EXPOSURETIME, &value))
        settings.exposureTime = positive(value);
    if (TIFFGetField(tif.get(), EXIFTAG_FNUMBER, &value)) settings.fNumber = positive(value);
    if (TIFFGetField(tif.get(), EXIFTAG_EXPOSUREBIASVALUE, &value))
        settings.exposureBias = finite(value);
    // libtiff hands out its own array here, valid while tif is open; the first speed is copied
    // out.
    std::uint16_t count = 0;
    std::uint16_t* speeds = nullptr;
    if (TIFFGetField(tif.get(), EXIFTAG_ISOSPEEDRATINGS, &count, &speeds) && count > 0)
        settings.iso = positive(speeds[0]);
    return settings;
}

// libvips keeps each EXIF entry as text that starts with its value: "1/250 (1/250 sec.,
// Rational, 1 components, 8 bytes)", "100 (100, Short, ...)".
std::optional<double> vipsField(const vips::VImage& image, const char* name) {
    if (image.get_typeof(name) == 0) return std::nullopt;
    const char* text = nullptr;
    if (vips_image_get_string(image.get_image(), name, &text) != 0 || !text) {
        vips_error_clear();
        return std::nullopt;
    }
    char* end = nullptr;
    // "1/250 (..." stops at the slash with 1, then reads 250 and gives 0.004. "100 (..." stops at
    // the space and gives 100. Text without a leading number gives nothing.
    const double numerator = std::strtod(text, &end);
    if (end == text) return std::nullopt;
    if (*end != '/') return numerator;
    const char* denominatorText = end + 1;
    const double denominator = std::strtod(denominatorText, &end);
    if (end == denominatorText || denominator == 0) return std::nullopt;
    return numerator / denominator;
}

CaptureSettings fromVips(const std::filesystem::path& path) {
    CaptureSettings settings;
    initialiseVips();
    VipsImage* header = vips_image_new_from_file(path.c_str(), nullptr);
    if (!header) {
        vips_error_clear();
        return settings;
    }
    // The wrapper takes over the reference to header and releases it on return.
    const vips::VImage image(header);
    const auto get = [&](const char* name, auto check) {
        const std::optional<double> value = vipsField(image, name);
        return value ? check(*value) : std::nullopt;
    };
    settings.exposureTime = get("exif-ifd2-ExposureTime", positive);
    settings.fNumber = get("exif-ifd2-FNumber", positive);
    settings.iso = get("exif-ifd2-ISOSpeedRatings", positive);
    if (!settings.iso) settings.iso = get("exif-ifd2-PhotographicSensitivity", positive);
    settings.exposureBias = get("exif-ifd2-ExposureBiasValue", finite);
    return settings;
}

}  // namespace

CaptureSettings readCaptureSettings(const std::filesystem::path& path) {
    try {
        requireRegularFile(path);
        // Many camera raw formats are themselves TIFF files, so the raw test has to come before
        // the TIFF test.
        if (readsAsRaw(path)) return fromRaw(path);
        if (startsAsTiff(path)) return fromTiff(path);
        return fromVips(path);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace Composite::Decoder
