// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding through libvips, and the choice between libvips and LibRaw.
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include "engine/platform/color_model.h"
#include "engine/platform/decoder.h"
#include "engine/platform/parallel.h"
#include "engine/platform/raw_decoder.h"
#include "engine/platform/system_memory.h"
#include "engine/platform/tiff_decoder.h"

namespace Composite::Decoder {

using vips::VImage;

void initialiseVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("tessary") != 0) throw DecodeFailure("libvips cannot start");
        // Only loaders that libvips considers safe for untrusted files may run.
        vips_block_untrusted_set(TRUE);
        // No more threads than the engine's own pools, which an address-space limit may make
        // fewer than the cores.
        if (vips_concurrency_get() > workerCount()) vips_concurrency_set(workerCount());
        // Decoded images are released as soon as the engine drops them.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        // Failures reach the user as one sentence; libvips' warnings are not printed.
        g_log_set_handler(
            "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

namespace {

bool isRawFile(const std::filesystem::path& path) {
    static constexpr std::array<const char*, 24> extensions{
        ".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf",
        ".sr2", ".raf", ".orf", ".rw2", ".pef", ".srw", ".3fr", ".iiq",
        ".rwl", ".erf", ".kdc", ".dcr", ".mrw", ".x3f", ".mos", ".raw"};
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

enum class Format { jpeg, png, tiff, heif, webp, none };

// The loader libvips would pick, limited to the formats Tessary reads.
Format vipsFormat(const std::filesystem::path& path) {
    initialiseVips();
    const char* loader = vips_foreign_find_load(path.c_str());
    if (!loader) {
        vips_error_clear();
        return Format::none;
    }
    const std::string name = loader;
    if (name.rfind("VipsForeignLoadJpeg", 0) == 0) return Format::jpeg;
    if (name.rfind("VipsForeignLoadPng", 0) == 0) return Format::png;
    if (name.rfind("VipsForeignLoadTiff", 0) == 0) return Format::tiff;
    if (name.rfind("VipsForeignLoadHeif", 0) == 0) return Format::heif;
    if (name.rfind("VipsForeignLoadWebp", 0) == 0) return Format::webp;
    return Format::none;
}

// The format, told by the file's content (a JPEG named .nef is a JPEG), without starting
// libvips for a TIFF: a job of TIFFs is read by libtiff alone. Camera raw files are the TIFFs
// with a raw file's suffix (DNG, NEF, CR2 ...) and the files no loader here claims.
Format formatOf(const std::filesystem::path& path) {
    if (startsAsTiff(path)) return isRawFile(path) ? Format::none : Format::tiff;
    return vipsFormat(path);
}

VImage open(const std::filesystem::path& path, vips::VOption* options = VImage::option(),
            VipsAccess access = VIPS_ACCESS_SEQUENTIAL) {
    // Truncated or corrupt data fails the load instead of leaving grey or black rows. libjpeg
    // reports damage inside the compressed data (a lost marker, a bad code) only as a warning
    // and then fills the rest of the scan with grey: for JPEG a warning fails the load too.
    const VipsFailOn failOn =
        vipsFormat(path) == Format::jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR;
    // The error text of a failure below is then this file's alone (see vipsFailure).
    vips_error_clear();
    return VImage::new_from_file(path.c_str(),
                                 options->set("access", access)->set("fail_on", failOn));
}

int orientationOf(const VImage& image) {
    const int value = vips_image_get_orientation(image.get_image());
    return value >= 1 && value <= 8 ? value : 1;
}

std::size_t sampleBytes(VipsBandFormat format) {
    return format == VIPS_FORMAT_UCHAR ? 1 : format == VIPS_FORMAT_USHORT ? 2 : 4;
}

ColorSpaceRef embeddedSpace(const VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return nullptr;
    const void* data = nullptr;
    std::size_t length = 0;
    if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &data, &length) != 0) {
        vips_error_clear();
        return nullptr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return ColorSpace::fromICC(std::vector<std::uint8_t>(bytes, bytes + length));
}

struct FreeMemory {
    void operator()(void* p) const { std::free(p); }
};

// Runs the decoder on this thread, strip by strip from the top, into one buffer. (libvips'
// threaded sinks can lose an error raised while the last strips decode, which would let a
// truncated file through; a region prepared on the calling thread reports every one.)
std::shared_ptr<const void> readPixels(const VImage& image, std::size_t& stride) {
    stride = VIPS_IMAGE_SIZEOF_LINE(image.get_image());

    const std::size_t height = std::size_t(image.height());
    std::shared_ptr<void> buffer(std::malloc(stride * height), FreeMemory());
    if (!buffer) throw notEnoughMemory(image.width(), image.height());
    auto* out = static_cast<std::uint8_t*>(buffer.get());
    const vips::VRegion region = image.region();
    constexpr int strip = 64;
    for (int y = 0; y < image.height(); y += strip) {
        const int rows = std::min(strip, image.height() - y);
        region.prepare(0, y, image.width(), rows);
        for (int r = 0; r < rows; ++r)
            std::memcpy(out + stride * std::size_t(y + r), region.addr(0, y + r), stride);
    }
    return buffer;
}

// The value that stands for full scale in samples of 32-bit or signed integers, or 0 for
// other formats.
double integerFullScale(VipsBandFormat format) {
    switch (format) {
        case VIPS_FORMAT_UINT:
            return 4294967295.0;
        case VIPS_FORMAT_CHAR:
            return 127.0;
        case VIPS_FORMAT_SHORT:
            return 32767.0;
        case VIPS_FORMAT_INT:
            return 2147483647.0;
        default:
            return 0;
    }
}

// Brings what libvips decoded into a layout the row loaders read: u8, u16 or float samples,
// grey or RGB (or CMYK with its profile), straight alpha in the band after the colours (further
// extra bands are dropped). Returns the view without its memory; image is replaced by what
// must be read.
PixelView layoutOf(VImage& image) {
    ColorSpaceRef space = embeddedSpace(image);
    const VipsInterpretation interpretation = image.interpretation();
    const VipsBandFormat format = image.format();
    const bool cmyk = interpretation == VIPS_INTERPRETATION_CMYK;
    const bool plain =
        format == VIPS_FORMAT_UCHAR || format == VIPS_FORMAT_USHORT || format == VIPS_FORMAT_FLOAT;
    const bool colorimetric =
        interpretation == VIPS_INTERPRETATION_LAB || interpretation == VIPS_INTERPRETATION_XYZ ||
        interpretation == VIPS_INTERPRETATION_LABS || interpretation == VIPS_INTERPRETATION_LCH ||
        interpretation == VIPS_INTERPRETATION_YXY;
    const bool cmykWithProfile = cmyk && space &&
                                 space->impl().model == ColorSpace::Impl::Model::lcms &&
                                 space->impl().channels == 4;
    // Integer samples are encoded like 8 and 16-bit ones (in the file's profile, or sRGB or
    // grey); float samples are linear unless a profile says otherwise.
    bool encoded = format != VIPS_FORMAT_FLOAT && format != VIPS_FORMAT_DOUBLE;
    if (const double full = integerFullScale(format); full > 0 && !cmyk && !colorimetric) {
        // 32-bit and signed samples scaled to 0...1 as floats: libvips' colour conversion has
        // no 32-bit integer path and reads signed samples on the unsigned scale. Negative
        // values clip to 0 (the cast to unsigned clips), the positive range is full scale.
        if (format != VIPS_FORMAT_UINT) image = image.cast(VIPS_FORMAT_UINT);
        image = image.linear(1.0 / full, 0.0);
    } else if ((cmyk && !cmykWithProfile) || colorimetric || !plain) {
        // libvips' own colour conversion (its default CMYK profile when there is none).
        image = image.colourspace(VIPS_INTERPRETATION_scRGB);
        space = linearSRGB();
        encoded = false;
    }
    const int bands = image.bands();
    const bool grey = image.interpretation() == VIPS_INTERPRETATION_B_W ||
                      image.interpretation() == VIPS_INTERPRETATION_GREY16;
    const int colorBands = cmykWithProfile ? 4 : !grey && bands >= 3 ? 3 : 1;
    if (bands < 1) throw DecodeFailure("The image has no samples");
    if (bands > colorBands + 1)
        image = image.extract_band(0, VImage::option()->set("n", colorBands + 1));
    if (!space) space = !encoded ? linearSRGB() : colorBands == 1 ? deviceGray() : sRGB();
    PixelView view;
    view.stride = VIPS_IMAGE_SIZEOF_LINE(image.get_image());
    view.width = image.width();
    view.height = image.height();
    view.sample = image.format() == VIPS_FORMAT_UCHAR    ? PixelView::Sample::u8
                  : image.format() == VIPS_FORMAT_USHORT ? PixelView::Sample::u16
                                                         : PixelView::Sample::f32;
    view.bands = image.bands();
    view.colorBands = colorBands;
    view.alpha = view.bands > colorBands ? PixelView::Alpha::straight : PixelView::Alpha::none;
    view.space = std::move(space);
    return view;
}

Decoded toDecoded(VImage image, int orientation) {
    Decoded decoded;
    decoded.view = layoutOf(image);
    PixelView& view = decoded.view;
    decoded.pixels = readPixels(image, view.stride);
    view.data = static_cast<const std::uint8_t*>(decoded.pixels.get());
    view.orientation = orientation;
    if (orientation >= 5) std::swap(view.width, view.height);
    return decoded;
}

// Decodes strips on this thread while the previous strip is consumed on a helper thread; two
// strip buffers take turns.
void streamPixels(VImage image, const StripConsumer& consume) {
    const PixelView layout = layoutOf(image);
    const std::size_t stride = layout.stride;
    const int strip = int(std::clamp<std::size_t>((8u << 20) / stride, 16, 512));
    std::unique_ptr<void, FreeMemory> buffers[2] = {
        std::unique_ptr<void, FreeMemory>(std::malloc(stride * std::size_t(strip))),
        std::unique_ptr<void, FreeMemory>(std::malloc(stride * std::size_t(strip)))};
    if (!buffers[0] || !buffers[1]) throw notEnoughMemory(image.width(), image.height());
    const int threads = workerLimit();
    const vips::VRegion region = image.region();
    std::future<void> pending;  // waits for its strip when destroyed, also on failure
    for (int y = 0, turn = 0; y < image.height(); y += strip, turn ^= 1) {
        const int rows = std::min(strip, image.height() - y);
        region.prepare(0, y, image.width(), rows);
        auto* out = static_cast<std::uint8_t*>(buffers[turn].get());
        for (int r = 0; r < rows; ++r)
            std::memcpy(out + stride * std::size_t(r), region.addr(0, y + r), stride);
        if (pending.valid()) pending.get();
        PixelView view = layout;
        view.data = out;
        view.height = rows;
        pending = std::async(std::launch::async, [&consume, view, y, threads] {
            const ScopedWorkerLimit limit(threads);
            consume(view, y);
        });
    }
    if (pending.valid()) pending.get();
}

// The JPEG decoder's DCT scaling: the largest of 1, 2, 4, 8 that keeps the longer side at
// least longEdge and the shorter side at least one pixel (libvips aborts the process on a JPEG
// scaled to a width or height of 0).
int jpegShrink(int longer, int shorter, int longEdge) {
    if (longEdge <= 0 || longer <= longEdge) return 1;
    int shrink = 8;
    while (shrink > 1 && ((longer + shrink - 1) / shrink < longEdge || shorter < shrink))
        shrink /= 2;
    return shrink;
}

// Loader options that decode at a reduced size, never below longEdge on the longer side.
vips::VOption* reducedOptions(Format format, const VImage& header, int longEdge) {
    vips::VOption* options = VImage::option();
    const int longer = std::max(header.width(), header.height());
    const int shorter = std::min(header.width(), header.height());
    if (longEdge <= 0 || longer <= longEdge) return options;
    if (format == Format::jpeg) {
        const int shrink = jpegShrink(longer, shorter, longEdge);
        if (shrink > 1) options->set("shrink", shrink);
    } else if (format == Format::webp) {
        // Never so small that the shorter side would vanish (the loader refuses that).
        options->set("scale", std::max(double(longEdge) / longer, 1.0 / shorter));
    }
    return options;
}

void requireMemoryFor(const VImage& header, std::size_t shrink, std::size_t extraBytes) {
    const double width = double((std::size_t(header.width()) + shrink - 1) / shrink);
    const double height = double((std::size_t(header.height()) + shrink - 1) / shrink);
    if (!(width >= 1 && height >= 1)) throw DecodeFailure("The image has no pixels");
    requireMemory(header.width(), header.height(),
                  width * height * header.bands() * double(sampleBytes(header.format())),
                  extraBytes);
}

// libvips' reason for a failure: the first line of its error text, which names the cause
// (the lines after it tell what failed in consequence).
DecodeFailure vipsFailure(const vips::VError& error) {
    vips_error_clear();
    std::string text = error.what();
    text = text.substr(0, text.find('\n'));
    return DecodeFailure(text.empty() ? "libvips cannot read the file" : text);
}

Decoded decodeWithVips(const std::filesystem::path& path, Format format, int longEdge,
                       std::size_t extraBytes) {
    try {
        const VImage header = open(path);
        const std::size_t shrink =
            format == Format::jpeg
                ? std::size_t(jpegShrink(std::max(header.width(), header.height()),
                                         std::min(header.width(), header.height()), longEdge))
                : 1;
        // Checked on the header: a frame that cannot fit in memory is refused before any
        // pixel is allocated.
        requireMemoryFor(header, shrink, extraBytes);
        const int orientation = orientationOf(header);
        return toDecoded(open(path, reducedOptions(format, header, longEdge)), orientation);
    } catch (const vips::VError& error) {
        throw vipsFailure(error);
    }
}

// The stored rows of a tiled TIFF, which libvips reads a few tiles at a time, opened for
// random access and read in any order, from several threads at once: each call
// reads through a region of its own, in strips of a few rows.
class VipsStripReader final : public StripReader {
  public:
    explicit VipsStripReader(VImage image)
        : m_image(std::move(image)), m_layout(layoutOf(m_image)) {}

    void rows(int first, int end, const StripConsumer& consume, bool) const override {
        first = std::max(first, 0);
        end = std::min(end, m_image.height());
        constexpr int strip = 16;
        try {
            const vips::VRegion region = m_image.region();
            for (int y = first; y < end; y += strip) {
                const int rows = std::min(strip, end - y);
                region.prepare(0, y, m_image.width(), rows);
                PixelView view = m_layout;
                view.data = region.addr(0, y);
                view.stride = VIPS_REGION_LSKIP(region.get_region());
                view.height = rows;
                consume(view, y);
            }
        } catch (const vips::VError& error) {
            throw vipsFailure(error);
        }
    }

  private:
    VImage m_image;  // what layoutOf made of the file's image
    PixelView m_layout;
};

// The stored rows of a photo whose decoder reads from the top (JPEG, PNG, WebP, HEIF), opened for
// sequential access: each band is decoded on the calling thread where the last one ended, so
// that the photos of a composite decode side by side, one core each, a band at a time.
class VipsSequentialReader final : public StripReader {
  public:
    explicit VipsSequentialReader(VImage image)
        : m_image(std::move(image)), m_layout(layoutOf(m_image)) {}

    void rows(int first, int end, const StripConsumer& consume, bool) const override {
        first = std::max(first, 0);
        end = std::min(end, m_image.height());
        if (first >= end) return;
        const std::lock_guard lock(m_reading);
        // Rows already passed are gone: the decoder does not go back.
        if (first < m_next) throw DecodeFailure("The rows were read out of order");
        constexpr int strip = 16;
        try {
            // A region belongs to the thread that made it; the bands come from any thread.
            const vips::VRegion region = m_image.region();
            for (int y = m_next; y < end; y += strip) {
                const int rows = std::min(strip, end - y);
                region.prepare(0, y, m_image.width(), rows);
                m_next = y + rows;
                // Rows before the band (a band that starts further down) are decoded only.
                const int from = std::max(y, first);
                if (from >= y + rows) continue;
                PixelView view = m_layout;
                view.data = region.addr(0, from);
                view.stride = VIPS_REGION_LSKIP(region.get_region());
                view.height = y + rows - from;
                consume(view, from);
            }
        } catch (const vips::VError& error) {
            throw vipsFailure(error);
        }
    }

  private:
    VImage m_image;  // what layoutOf made of the file's image
    PixelView m_layout;
    mutable std::mutex m_reading;
    mutable int m_next = 0;  // the first row not decoded yet
};

// Runs step, a LibRaw decode. A file without a raw file's suffix that LibRaw cannot open is
// in no format read here: saying so tells more than LibRaw's reason. (A TIFF-like file with a
// raw file's suffix that LibRaw refuses stays refused: its first image is most often a
// thumbnail of the raw data.)
template <class Step>
auto asRaw(const std::filesystem::path& path, const Step& step) {
    try {
        return step();
    } catch (const NotRaw&) {
        if (isRawFile(path)) throw;
        throw DecodeFailure("Not a JPEG, PNG, TIFF, HEIF, WebP or camera raw file");
    }
}

// Hands a whole decoded image to consume as one strip of stored rows.
void consumeWhole(const Decoded& decoded, const StripConsumer& consume) {
    PixelView stored = decoded.view;
    if (stored.orientation >= 5) std::swap(stored.width, stored.height);
    stored.orientation = 1;
    consume(stored, 0);
}

}  // namespace

bool readsAsRaw(const std::filesystem::path& path) {
    return formatOf(path) == Format::none;
}

Header readHeader(const std::filesystem::path& path) {
    requireRegularFile(path);
    const Format format = formatOf(path);
    if (format == Format::none) return asRaw(path, [&] { return readRawHeader(path); });
    if (format == Format::tiff)
        if (const std::optional<Header> header = readTiffHeader(path)) return *header;
    try {
        const VImage image = open(path);
        if (image.width() <= 0 || image.height() <= 0)
            throw DecodeFailure("The image has no pixels");
        const bool eightBit =
            image.format() == VIPS_FORMAT_UCHAR || image.format() == VIPS_FORMAT_CHAR;
        return {image.width(),     image.height(),         orientationOf(image),
                image.has_alpha(), format == Format::tiff, eightBit};
    } catch (const vips::VError& error) {
        throw vipsFailure(error);
    }
}

Decoded decode(const std::filesystem::path& path, int longEdge, std::size_t extraBytes) {
    requireRegularFile(path);
    const Format format = formatOf(path);
    if (format == Format::none)
        return asRaw(path, [&] { return decodeRaw(path, longEdge, extraBytes); });
    if (format == Format::tiff)
        if (auto decoded = decodeTiffInParallel(path, extraBytes)) return std::move(*decoded);
    return decodeWithVips(path, format, longEdge, extraBytes);
}

std::shared_ptr<const StripReader> openStripReader(const std::filesystem::path& path) {
    requireRegularFile(path);
    if (formatOf(path) != Format::tiff) return nullptr;
    return openTiffStripReader(path);
}

std::shared_ptr<const StripReader> openSequentialReader(const std::filesystem::path& path) {
    requireRegularFile(path);
    const Format format = formatOf(path);
    if (format == Format::tiff || format == Format::none) return nullptr;
    try {
        return std::make_shared<VipsSequentialReader>(open(path));
    } catch (const vips::VError& error) {
        throw vipsFailure(error);
    }
}

std::shared_ptr<const StripReader> openRowReader(const std::filesystem::path& path) {
    requireRegularFile(path);
    if (formatOf(path) != Format::tiff) return nullptr;
    if (auto reader = openTiffStripReader(path)) return reader;
    // Strips libvips reads whole, and one strip may hold the whole picture: only tiles.
    if (!isTiledTiff(path)) return nullptr;
    try {
        return std::make_shared<VipsStripReader>(open(path, VImage::option(), VIPS_ACCESS_RANDOM));
    } catch (const vips::VError& error) {
        throw vipsFailure(error);
    }
}

void decodeStrips(const std::filesystem::path& path, std::size_t extraBytes,
                  const StripConsumer& consume) {
    requireRegularFile(path);
    const Format format = formatOf(path);
    // Camera raw files: decoded whole, upright, and handed over as one strip.
    if (format == Format::none)
        return consumeWhole(asRaw(path, [&] { return decodeRaw(path, 0, extraBytes); }), consume);
    if (format == Format::tiff) {
        // Striped TIFFs: strips decoded and handed over on all cores at once; other layouts of
        // the libtiff decoder decoded whole on all cores and handed over as one strip.
        if (decodeTiffStripsInParallel(path, extraBytes, consume)) return;
        if (auto decoded = decodeTiffInParallel(path, extraBytes))
            return consumeWhole(*decoded, consume);
    }
    try {
        const VImage header = open(path);
        requireMemoryFor(header, 1, extraBytes);
        streamPixels(open(path), consume);
    } catch (const vips::VError& error) {
        throw vipsFailure(error);
    }
}

}  // namespace Composite::Decoder
