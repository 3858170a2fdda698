// Striped 8 and 16-bit TIFFs (the form photo libraries hand to external editors) are decoded
// with libtiff on all cores: every worker opens its own handle and decodes whole strips
// straight into the one buffer. Anything else (tiles, YCbCr, floats, odd layouts) is left to
// libvips.
#include "engine/platform/tiff_decoder.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>

#include "engine/composite.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"

namespace Composite::Decoder {

namespace {

// libtiff reports through these, per handle: an error fails the decode, warnings are dropped.
int onError(TIFF*, void* failed, const char*, const char*, va_list) {
    static_cast<std::atomic<bool>*>(failed)->store(true);
    return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle openTiff(const std::filesystem::path& path, std::atomic<bool>& failed) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &failed);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, nullptr);
    TiffHandle tiff(TIFFOpenExt(path.c_str(), "r", options));
    TIFFOpenOptionsFree(options);
    return tiff;
}

// The layout of the first directory, when this decoder reads it.
struct Layout {
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    std::uint16_t bits = 0, samples = 0, colorBands = 0, orientation = 1;
    PixelView::Alpha alpha = PixelView::Alpha::none;
    ColorSpaceRef space;
};

std::optional<Layout> readLayout(TIFF* tiff) {
    Layout l;
    std::uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    if (TIFFIsTiled(tiff) || !TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l.width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l.height) ||
        !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return std::nullopt;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &l.orientation);
    const bool rgb = photometric == PHOTOMETRIC_RGB, grey = photometric == PHOTOMETRIC_MINISBLACK;
    l.colorBands = rgb ? 3 : 1;
    if ((!rgb && !grey) || (l.bits != 8 && l.bits != 16) || planar != PLANARCONFIG_CONTIG ||
        format != SAMPLEFORMAT_UINT || l.samples < l.colorBands || l.samples > l.colorBands + 1 ||
        l.width == 0 || l.height == 0 || l.rowsPerStrip == 0)
        return std::nullopt;
    if (l.samples > l.colorBands) {
        std::uint16_t count = 0;
        std::uint16_t* types = nullptr;
        if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &types) || count != 1)
            return std::nullopt;
        l.alpha = types[0] == EXTRASAMPLE_ASSOCALPHA   ? PixelView::Alpha::premultiplied
                  : types[0] == EXTRASAMPLE_UNASSALPHA ? PixelView::Alpha::straight
                                                       : PixelView::Alpha::none;
    }
    if (l.orientation < 1 || l.orientation > 8) l.orientation = 1;
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(icc);
        l.space = ColorSpace::fromICC(std::vector<std::uint8_t>(bytes, bytes + iccLength));
    }
    if (!l.space) l.space = grey ? deviceGray() : sRGB();
    return l;
}

struct FreeMemory {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

std::optional<Decoded> decodeTiffInParallel(const std::filesystem::path& path,
                                            std::size_t extraBytes) {
    std::atomic<bool> failed{false};
    TiffHandle first = openTiff(path, failed);
    if (!first) throw DecodeFailure("cannot open TIFF");
    const auto layout = readLayout(first.get());
    if (!layout) return std::nullopt;
    const Layout& l = *layout;
    const std::size_t stride = std::size_t(l.width) * l.samples * (l.bits / 8);
    const std::size_t limit = physicalMemoryBytes();
    if (stride > limit / l.height || stride * l.height > limit - std::min(limit, extraBytes))
        throw DecodeFailure("image too large");
    std::shared_ptr<void> pixels(std::malloc(stride * l.height), FreeMemory());
    if (!pixels) throw DecodeFailure("out of memory");
    auto* out = static_cast<std::uint8_t*>(pixels.get());

    const std::uint32_t strips = TIFFNumberOfStrips(first.get());
    const std::uint32_t rows = std::min(l.rowsPerStrip, l.height);
    if (std::uint64_t(strips) * rows < l.height) throw DecodeFailure("missing strips");
    std::atomic<std::uint32_t> next{0};
    const int workers = int(std::min<std::uint32_t>(strips, std::uint32_t(workerLimit())));
    parallelFor(workers, 1, [&](int begin, int end) {
        for (int worker = begin; worker < end; ++worker) {
            TiffHandle own = worker == 0 ? std::move(first) : openTiff(path, failed);
            if (!own) {
                failed = true;
                return;
            }
            for (std::uint32_t s = next++; s < strips && !failed; s = next++) {
                const std::uint32_t y = s * rows;
                if (y >= l.height) break;
                const std::size_t bytes = stride * std::min(rows, l.height - y);
                const tmsize_t got =
                    TIFFReadEncodedStrip(own.get(), s, out + stride * y, tmsize_t(bytes));
                if (got != tmsize_t(bytes)) failed = true;
            }
        }
    });
    if (failed) throw DecodeFailure("corrupt TIFF");

    Decoded decoded;
    PixelView& view = decoded.view;
    view.data = out;
    view.stride = stride;
    view.width = int(l.orientation >= 5 ? l.height : l.width);
    view.height = int(l.orientation >= 5 ? l.width : l.height);
    view.sample = l.bits == 8 ? PixelView::Sample::u8 : PixelView::Sample::u16;
    view.bands = l.samples;
    view.colorBands = l.colorBands;
    view.alpha = l.alpha;
    view.space = l.space;
    view.orientation = l.orientation;
    decoded.pixels = std::move(pixels);
    return decoded;
}

}  // namespace Composite::Decoder
