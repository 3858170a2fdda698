// SPDX-License-Identifier: GPL-3.0-or-later
// The C++ side of bench/peers: the libvips pipeline peer, the floors it is measured against, and
// the small tools the comparison needs (ICC profiles, the JPEG copies of the inputs, agreement).
// bench/peers compiles it with g++ against vips-cpp, lcms2 and libtiff; it is not part of the
// CMake build.
//
//   peers_vips profiles DIR                     Adobe RGB (1998)-compatible, Display P3, sRGB,
//                                               linear sRGB and linear Rec. 2020 ICC profiles,
//                                               built with lcms2
//   peers_vips blend OUT P3.icc|SRGB.icc W,W,... PHOTO...
//                                               the libvips pipeline: every photo open at once,
//                                               imported into linear XYZ, cover-scaled (Lanczos 3)
//                                               and centred, the weighted mean, exported into the
//                                               profile; 16-bit LZW TIFF or quality-95 JPEG by OUT
//   peers_vips lean OUT.jpg W,W,... PHOTO...    the lean libvips pipeline of the JPEG job: each
//                                               photo sequential, icc_import into Lab, scRGB,
//                                               times its weight; the sum through Lab and
//                                               icc_export to sRGB, quality-95 JPEG
//   peers_vips decode serial|parallel PHOTO...  floor: every photo decoded into memory
//   peers_vips encode-tiff IN OUT               floor: IN's pixels LZW-encoded with libtiff
//   peers_vips encode-jpeg IN OUT               floor: IN's pixels as a quality-95 JPEG
//   peers_vips sum THREADS LAYERS               floor: a weighted sum of LAYERS 24 MP float frames
//   peers_vips jpeg IN.tif OUT.jpg SRGB.icc [WIDTH]
//                                               IN as 8-bit sRGB quality 95 (centre-cropped to
//                                               WIDTH columns when given)
//   peers_vips diff A B                         mean absolute difference in 16-bit units
//   peers_vips rank median|max|min OUT PHOTO... the stacking peer: libvips' bandrank over the
//                                               photos as they are encoded (no colour
//                                               conversion), uncompressed 16-bit TIFF
//   peers_vips rank-grouped median|max|min OUT GROUP PHOTO...
//                                               the same over groups of GROUP photos, each
//                                               group's result in a temporary file, then ranked
//
// The floors print "wall SECONDS cpu SECONDS" of their own timed part.

#include <lcms2.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>

namespace {

using vips::VImage;

// --- Timing ----------------------------------------------------------------------------------

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Stopwatch {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double cpuStart = cpuSeconds();
    void print() const {
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("wall %.4f cpu %.4f\n", wall, cpuSeconds() - cpuStart);
    }
};

// --- Profiles --------------------------------------------------------------------------------

struct Primaries {
    cmsCIExyY red, green, blue;
};

void saveProfile(cmsHPROFILE profile, const char* description, const std::string& path) {
    // Version 4 keeps the parametric sRGB curve exact; a pure gamma is plain version 2.
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLU* copyright = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely");
    cmsWriteTag(profile, cmsSigCopyrightTag, copyright);
    cmsMLUfree(text);
    cmsMLUfree(copyright);
    cmsMD5computeID(profile);
    if (!cmsSaveProfileToFile(profile, path.c_str()))
        throw std::runtime_error("cannot write " + path);
    cmsCloseProfile(profile);
}

void rgbProfile(const Primaries& p, cmsToneCurve* curve, const char* description,
                const std::string& path) {
    cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{p.red, p.green, p.blue};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    if (profile && cmsGetToneCurveParametricType(curve) != 4) cmsSetProfileVersion(profile, 2.1);
    cmsFreeToneCurve(curve);
    if (!profile) throw std::runtime_error("cannot build " + path);
    saveProfile(profile, description, path);
}

cmsToneCurve* srgbCurve() {
    const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

int profiles(const std::string& dir) {
    const Primaries adobe{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    const Primaries p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const Primaries srgb{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    rgbProfile(adobe, cmsBuildGamma(nullptr, 563.0 / 256.0), "Compatible with Adobe RGB (1998)",
               dir + "/adobe-rgb.icc");
    rgbProfile(p3, srgbCurve(), "Display P3", dir + "/display-p3.icc");
    rgbProfile(srgb, srgbCurve(), "sRGB", dir + "/srgb.icc");
    rgbProfile(srgb, cmsBuildGamma(nullptr, 1.0), "Linear sRGB", dir + "/linear-srgb.icc");
    const Primaries rec2020{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    rgbProfile(rec2020, cmsBuildGamma(nullptr, 1.0), "Linear Rec. 2020",
               dir + "/linear-rec2020.icc");
    return 0;
}

// --- The libvips pipeline --------------------------------------------------------------------

std::vector<double> parseWeights(const std::string& text) {
    std::vector<double> weights;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = text.find(',', at);
        if (next == std::string::npos) next = text.size();
        weights.push_back(std::stod(text.substr(at, next - at)));
        at = next + 1;
    }
    return weights;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

VImage openSequential(const std::string& path) {
    return VImage::new_from_file(path.c_str(),
                                 VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
}

// The photo in linear-light PCS XYZ (D50, Y of white 100) through its embedded profile,
// covering W x H, centred.
VImage linearLayer(const std::string& path, int W, int H) {
    VImage xyz = openSequential(path).icc_import(VImage::option()
                                                     ->set("embedded", true)
                                                     ->set("pcs", VIPS_PCS_XYZ)
                                                     ->set("intent", VIPS_INTENT_RELATIVE));
    const double s = std::max(double(W) / xyz.width(), double(H) / xyz.height());
    if (s != 1.0) xyz = xyz.resize(s, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    return xyz.crop((xyz.width() - W) / 2, (xyz.height() - H) / 2, W, H);
}

struct ProfileDeleter {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};

// PCS XYZ into the device values of a matrix/TRC output profile, read from the profile with
// lcms2: its colorant matrix inverted, then its tone curve inverted analytically (a pure gamma
// or the parametric curve of type 4 that sRGB and Display P3 use). (libvips' own icc_export
// from Lab or XYZ lands up to a few hundred 16-bit units away from lcms2's direct transform
// on these photos, so the peer does the last step itself.)
VImage exportThrough(const VImage& xyz, const std::string& path, int depth) {
    std::unique_ptr<void, ProfileDeleter> profile(cmsOpenProfileFromFile(path.c_str(), "r"));
    if (!profile) throw std::runtime_error("cannot read " + path);
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    double m[9];
    for (int c = 0; c < 3; ++c) {
        const auto* v = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), colorants[c]));
        if (!v) throw std::runtime_error("not a matrix profile: " + path);
        m[c] = v->X, m[3 + c] = v->Y, m[6 + c] = v->Z;
    }
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double inv[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                           (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                           (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                           (m[0] * m[4] - m[1] * m[3]) / det};
    // libvips hands out the PCS XYZ scaled from D50 to its own D65 white, Y of white 100.
    const double back[3] = {VIPS_D50_X0 / VIPS_D65_X0 / 100, 0.01, VIPS_D50_Z0 / VIPS_D65_Z0 / 100};
    std::vector<double> inverse(9);
    for (int i = 0; i < 9; ++i) inverse[std::size_t(i)] = inv[i] * back[i % 3];
    VImage linear = xyz.recomb(VImage::new_matrix(3, 3, inverse.data(), 9));
    linear = (linear < 0.0).ifthenelse(0.0, (linear > 1.0).ifthenelse(1.0, linear));
    const auto* curve =
        static_cast<const cmsToneCurve*>(cmsReadTag(profile.get(), cmsSigRedTRCTag));
    const int type = curve ? cmsGetToneCurveParametricType(curve) : 0;
    VImage encoded;
    if (type == 1) {
        encoded = linear.pow(1.0 / cmsGetToneCurveParams(curve)[0]);
    } else if (type == 4) {
        const double* p = cmsGetToneCurveParams(curve);  // g, a, b, c, d (e = f = 0)
        const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4];
        encoded = (linear >= c * d).ifthenelse((linear.pow(1.0 / g) - b) / a, linear / c);
    } else {
        throw std::runtime_error("tone curve not handled: " + path);
    }
    const double top = depth == 8 ? 255.0 : 65535.0;
    VImage out =
        (encoded * top + 0.5)
            .cast(depth == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT)
            .copy(VImage::option()->set("interpretation", depth == 8 ? VIPS_INTERPRETATION_sRGB
                                                                     : VIPS_INTERPRETATION_RGB16));
    cmsUInt32Number bytes = 0;
    cmsSaveProfileToMem(profile.get(), nullptr, &bytes);
    std::vector<std::uint8_t> icc(bytes);
    cmsSaveProfileToMem(profile.get(), icc.data(), &bytes);
    vips_image_set_blob_copy(out.get_image(), VIPS_META_ICC_NAME, icc.data(), icc.size());
    return out;
}

int blend(const std::string& out, const std::string& profile, const std::string& weightText,
          const std::vector<std::string>& photos) {
    const std::vector<double> weights = parseWeights(weightText);
    if (weights.size() != photos.size()) throw std::runtime_error("one weight per photo");
    const VImage first = VImage::new_from_file(photos[0].c_str());
    const int W = first.width(), H = first.height();
    double total = 0;
    for (double w : weights) total += w;
    VImage sum;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const VImage layer = linearLayer(photos[i], W, H) * (weights[i] / total);
        sum = i == 0 ? layer : sum + layer;
    }
    const bool jpeg = endsWith(out, ".jpg") || endsWith(out, ".jpeg");
    const VImage encoded = exportThrough(sum, profile, jpeg ? 8 : 16);
    if (jpeg) {
        encoded.jpegsave(out.c_str(), VImage::option()->set("Q", 95));
    } else {
        encoded.tiffsave(out.c_str(), VImage::option()
                                          ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW)
                                          ->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL)
                                          ->set("resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH)
                                          ->set("xres", 300 / 25.4)
                                          ->set("yres", 300 / 25.4));
    }
    return 0;
}

// The lean pipeline a libvips user writes for the JPEG job: each photo read sequentially,
// through its embedded profile into Lab and on to scRGB (linear light), cover-scaled where its
// size differs, times its weight; the sum back through Lab and icc_export into sRGB, saved as
// a quality-95 JPEG. No intermediate files; libvips' own profile handling at both ends.
int lean(const std::string& out, const std::string& weightText,
         const std::vector<std::string>& photos) {
    const std::vector<double> weights = parseWeights(weightText);
    if (weights.size() != photos.size()) throw std::runtime_error("one weight per photo");
    const VImage first = openSequential(photos[0]);
    const int W = first.width(), H = first.height();
    double total = 0;
    for (double w : weights) total += w;
    VImage sum;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        VImage linear = openSequential(photos[i])
                            .icc_import(VImage::option()->set("embedded", true))
                            .colourspace(VIPS_INTERPRETATION_scRGB);
        const double s = std::max(double(W) / linear.width(), double(H) / linear.height());
        if (s != 1.0)
            linear = linear.resize(s, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        linear = linear.crop((linear.width() - W) / 2, (linear.height() - H) / 2, W, H);
        const VImage layer = linear * (weights[i] / total);
        sum = i == 0 ? layer : sum + layer;
    }
    sum.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_scRGB))
        .colourspace(VIPS_INTERPRETATION_LAB)
        .icc_export(VImage::option()->set("output_profile", "srgb")->set("depth", 8))
        .jpegsave(out.c_str(), VImage::option()->set("Q", 95));
    return 0;
}

// --- Floors ----------------------------------------------------------------------------------

// The photo's pixels as stored, in one buffer (what any job must at least do per photo).
std::size_t decodeOne(const std::string& path) {
    const VImage image = openSequential(path);
    std::size_t bytes = 0;
    void* pixels = image.write_to_memory(&bytes);
    g_free(pixels);
    return bytes;
}

int decode(const std::string& mode, const std::vector<std::string>& photos) {
    const Stopwatch watch;
    if (mode == "parallel") {
        std::vector<std::thread> threads;
        for (const std::string& photo : photos)
            threads.emplace_back([&photo] { decodeOne(photo); });
        for (std::thread& thread : threads) thread.join();
    } else {
        for (const std::string& photo : photos) decodeOne(photo);
    }
    watch.print();
    return 0;
}

struct TiffDeleter {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// libtiff alone, one thread, the same layout Tessary writes: 16-bit RGB, LZW with horizontal
// prediction, strips of at most 256 KiB.
int encodeTiff(const std::string& in, const std::string& out) {
    const VImage image =
        VImage::new_from_file(in.c_str()).extract_band(0, VImage::option()->set("n", 3));
    std::size_t bytes = 0;
    auto* pixels =
        static_cast<std::uint16_t*>(image.cast(VIPS_FORMAT_USHORT).write_to_memory(&bytes));
    const int width = image.width(), height = image.height();
    const std::size_t rowSamples = std::size_t(width) * 3;
    const int rowsPerStrip = std::max<int>(1, int(262144 / (rowSamples * 2)));
    std::vector<std::uint16_t> scratch(rowSamples * std::size_t(rowsPerStrip));
    const Stopwatch watch;
    {
        std::unique_ptr<TIFF, TiffDeleter> tif(TIFFOpen(out.c_str(), "w"));
        if (!tif) throw std::runtime_error("cannot open " + out);
        TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (int y = 0, strip = 0; y < height; y += rowsPerStrip, ++strip) {
            const int rows = std::min(rowsPerStrip, height - y);
            std::memcpy(scratch.data(), pixels + rowSamples * std::size_t(y),
                        rowSamples * rows * 2);
            TIFFWriteEncodedStrip(tif.get(), strip, scratch.data(),
                                  tmsize_t(rowSamples * rows * 2));
        }
    }
    watch.print();
    g_free(pixels);
    return 0;
}

int encodeJpeg(const std::string& in, const std::string& out) {
    const VImage image =
        VImage::new_from_file(in.c_str()).extract_band(0, VImage::option()->set("n", 3));
    std::size_t bytes = 0;
    const VImage eight =
        image.format() == VIPS_FORMAT_UCHAR ? image : (image >> 8).cast(VIPS_FORMAT_UCHAR);
    void* pixels = eight.write_to_memory(&bytes);
    const VImage memory =
        VImage::new_from_memory(pixels, bytes, image.width(), image.height(), 3, VIPS_FORMAT_UCHAR);
    const Stopwatch watch;
    memory.jpegsave(out.c_str(), VImage::option()->set("Q", 95));
    watch.print();
    g_free(pixels);
    return 0;
}

// acc = sum of w_k * frame_k over `layers` frames of 6000 x 4000 RGBA float, on `threads` threads.
int sum(int threads, int layers) {
    const std::size_t floats = std::size_t(6000) * 4000 * 4;
    std::vector<std::vector<float>> frames(std::size_t(layers), std::vector<float>(floats, 0.0f));
    for (int k = 0; k < layers; ++k)
        for (std::size_t i = 0; i < floats; ++i)
            frames[std::size_t(k)][i] = float((i * (k + 3)) % 1000) / 1000;
    std::vector<float> acc(floats, 0.0f);
    const Stopwatch watch;
    for (int k = 0; k < layers; ++k) {
        const float w = 1.0f / float(k + 1);
        const float* frame = frames[std::size_t(k)].data();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                const std::size_t begin = floats * std::size_t(t) / std::size_t(threads);
                const std::size_t end = floats * std::size_t(t + 1) / std::size_t(threads);
                for (std::size_t i = begin; i < end; ++i) acc[i] = w * frame[i] + (1 - w) * acc[i];
            });
        for (std::thread& thread : pool) thread.join();
    }
    watch.print();
    return acc[floats / 2] > 2 ? 1 : 0;
}

// --- Tools -----------------------------------------------------------------------------------

int jpeg(const std::string& in, const std::string& out, const std::string& srgb, int width) {
    VImage image = VImage::new_from_file(in.c_str());
    if (width > 0 && width < image.width())
        image = image.crop((image.width() - width) / 2, 0, width, image.height());
    image.icc_transform(srgb.c_str(), VImage::option()->set("embedded", true)->set("depth", 8))
        .jpegsave(out.c_str(), VImage::option()->set("Q", 95));
    return 0;
}

// Both files' RGB values in 16-bit units (8-bit files scaled by 257).
VImage sixteenBit(const std::string& path) {
    VImage image =
        VImage::new_from_file(path.c_str()).extract_band(0, VImage::option()->set("n", 3));
    return image.format() == VIPS_FORMAT_UCHAR ? image.cast(VIPS_FORMAT_FLOAT) * 257.0
                                               : image.cast(VIPS_FORMAT_FLOAT);
}

int diff(const std::string& a, const std::string& b) {
    const VImage x = sixteenBit(a), y = sixteenBit(b);
    if (x.width() != y.width() || x.height() != y.height()) {
        std::printf("size %dx%d against %dx%d\n", x.width(), x.height(), y.width(), y.height());
        return 1;
    }
    std::printf("%.3f\n", (x - y).abs().avg());
    return 0;
}

// bandrank as its users call it for stacking: the encoded values, per band, no conversion.
int rank(const std::string& which, const std::string& out, const std::vector<std::string>& photos) {
    std::vector<VImage> images;
    for (const std::string& photo : photos)
        images.push_back(VImage::new_from_file(
                             photo.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL))
                             .extract_band(0, VImage::option()->set("n", 3)));
    const int count = int(images.size());
    const int index = which == "median" ? -1 : which == "max" ? count - 1 : 0;
    if (which != "median" && which != "max" && which != "min")
        throw std::runtime_error("rank takes median, max or min");
    VImage::bandrank(images, VImage::option()->set("index", index)).tiffsave(out.c_str());
    return 0;
}

// bandrank as its users run it over more photos than may be open at once: bandrank of each
// group of `group` photos into a temporary uncompressed file, then bandrank of those. Exact for
// max and min; for the median it is the median of the groups' medians.
int rankGrouped(const std::string& which, const std::string& out, int group,
                const std::vector<std::string>& photos) {
    const char* folder = std::getenv("TMPDIR");
    const std::string base = std::string(folder && *folder ? folder : "/tmp") + "/peers-rank-" +
                             std::to_string(::getpid()) + "-";
    std::vector<std::string> parts;
    for (std::size_t first = 0; first < photos.size(); first += std::size_t(group)) {
        const std::vector<std::string> members(
            photos.begin() + long(first),
            photos.begin() + long(std::min(photos.size(), first + std::size_t(group))));
        parts.push_back(base + std::to_string(parts.size()) + ".tif");
        rank(which, parts.back(), members);
    }
    rank(which, out, parts);
    for (const std::string& part : parts) std::remove(part.c_str());
    return 0;
}

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto tail = [&](std::size_t from) {
        return std::vector<std::string>(args.begin() + long(std::min(from, args.size())),
                                        args.end());
    };
    if (args.empty()) throw std::runtime_error("no command");
    const std::string& command = args[0];
    if (command == "profiles" && args.size() == 2) return profiles(args[1]);
    if (command == "blend" && args.size() >= 5) return blend(args[1], args[2], args[3], tail(4));
    if (command == "lean" && args.size() >= 4) return lean(args[1], args[2], tail(3));
    if (command == "decode" && args.size() >= 3) return decode(args[1], tail(2));
    if (command == "encode-tiff" && args.size() == 3) return encodeTiff(args[1], args[2]);
    if (command == "encode-jpeg" && args.size() == 3) return encodeJpeg(args[1], args[2]);
    if (command == "sum" && args.size() == 3) return sum(std::stoi(args[1]), std::stoi(args[2]));
    if (command == "jpeg" && (args.size() == 4 || args.size() == 5))
        return jpeg(args[1], args[2], args[3], args.size() == 5 ? std::stoi(args[4]) : 0);
    if (command == "diff" && args.size() == 3) return diff(args[1], args[2]);
    if (command == "rank" && args.size() >= 4) return rank(args[1], args[2], tail(3));
    if (command == "rank-grouped" && args.size() >= 5)
        return rankGrouped(args[1], args[2], std::stoi(args[3]), tail(4));
    throw std::runtime_error("unknown command or wrong arguments: " + command);
}

}  // namespace

int main(int argc, char** argv) {
    // A plain libvips program, as its users write one: none of Tessary's set-up.
    if (vips_init(argv[0]) != 0) return 2;
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "peers_vips: %s %s\n", error.what(), vips_error_buffer());
        return 2;
    }
}
