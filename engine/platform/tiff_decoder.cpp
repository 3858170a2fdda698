// SPDX-License-Identifier: GPL-3.0-or-later
// Striped 8 and 16-bit TIFFs (the form photo libraries hand to external editors) are decoded
// with libtiff on all cores: every worker opens its own handle and decodes whole strips,
// straight into the one buffer of the picture or into a strip buffer of its own that it hands
// on. Striped 16-bit floats, which libvips does not read, are decoded the same way and widened
// to 32 bits. Anything else (tiles, YCbCr, 32-bit floats and integers, odd layouts) is left to
// libvips. Every strip or tile of any TIFF is checked to lie in the file first.
#include "engine/platform/tiff_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "engine/platform/color_space.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"

namespace Composite::Decoder {

namespace {

// What libtiff reported on the handles of one decode: any error fails it, and the first one
// says why. Warnings are dropped.
struct TiffErrors {
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string first;  // guarded by mutex

    void record(const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::replace(std::begin(text), std::end(text), '\n', ' ');  // one line of reason
        std::lock_guard lock(mutex);
        if (first.empty()) first = text;
        failed = true;
    }
    // A DecodeFailure carrying libtiff's first error, or otherwise.
    DecodeFailure failure(const char* otherwise) {
        std::lock_guard lock(mutex);
        return DecodeFailure(first.empty() ? otherwise : first);
    }
};

int onError(TIFF*, void* errors, const char*, const char* format, va_list arguments) {
    static_cast<TiffErrors*>(errors)->record(format, arguments);
    return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// An open handle, or nullptr when libtiff cannot read the file's first directory (its error is
// in errors). Throws the system's error when the file cannot be opened at all (too many open
// files, no permission), so that the cause reaches the user.
TiffHandle openTiff(const std::filesystem::path& path, TiffErrors& errors) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, nullptr);
    // Read, not mapped: a mapping of the file would count every page it touched as resident.
    TiffHandle tiff(TIFFFdOpenExt(fd, path.c_str(), "rm", options));
    TIFFOpenOptionsFree(options);
    if (!tiff) ::close(fd);  // the handle owns the descriptor only once it exists
    return tiff;
}

// Why the strips or tiles of the current directory cannot be read as they are, or nothing.
// Each must have an offset past the header and a byte count that ends inside the file; an
// uncompressed one must hold all its bytes. libtiff pads a short StripOffsets or
// StripByteCounts list with zeros, and, reading unmapped, takes an uncompressed strip at its
// full size from wherever its offset points: without this check, a missing strip would come
// back as the file's first bytes.
std::optional<std::string> strileFault(TIFF* tiff) {
    struct stat status {};
    if (::fstat(TIFFFileno(tiff), &status) != 0) return std::string(std::strerror(errno));
    const auto fileSize = std::uint64_t(status.st_size);
    const bool tiled = TIFFIsTiled(tiff);
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    std::uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const std::uint32_t striles = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const std::uint32_t perPlane =
        planar == PLANARCONFIG_SEPARATE && samples > 0 ? striles / samples : striles;
    rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, height));
    for (std::uint32_t s = 0; s < striles; ++s) {
        int error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, s, &error);
        const std::uint64_t bytes = error ? 0 : TIFFGetStrileByteCountWithErr(tiff, s, &error);
        std::uint64_t needed = 1;
        if (compression == COMPRESSION_NONE) {
            const std::uint32_t y = perPlane > 0 ? (s % perPlane) * rowsPerStrip : 0;
            needed = tiled        ? TIFFTileSize64(tiff)
                     : y < height ? TIFFVStripSize64(tiff, std::min(rowsPerStrip, height - y))
                                  : 0;
        }
        if (error || offset < 8 || bytes < needed || offset > fileSize || bytes > fileSize - offset)
            return std::string(tiled ? "Tile " : "Strip ") + std::to_string(s + 1) + " of " +
                   std::to_string(striles) + " is missing or lies outside the file";
    }
    return std::nullopt;
}

// An open handle on a file whose strips or tiles all lie inside it. Throws DecodeFailure
// with libtiff's reason, or the reason the strips cannot be read.
TiffHandle openCheckedTiff(const std::filesystem::path& path, TiffErrors& errors) {
    TiffHandle tiff = openTiff(path, errors);
    if (!tiff) throw errors.failure("Not a readable TIFF file");
    if (const auto fault = strileFault(tiff.get())) throw DecodeFailure(*fault);
    return tiff;
}

// The layout of the first directory, when this decoder reads it.
struct Layout {
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    std::uint16_t bits = 0, samples = 0, colorBands = 0, orientation = 1;
    bool half = false;        // 16-bit floats, handed over widened to 32 bits
    std::uint16_t bands = 0;  // samples handed over: half floats' extras after alpha are dropped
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
    // Half floats (which libvips does not read) are widened here; other floats go to libvips.
    l.half = format == SAMPLEFORMAT_IEEEFP && l.bits == 16;
    if ((!rgb && !grey) || (l.bits != 8 && l.bits != 16) || planar != PLANARCONFIG_CONTIG ||
        (format != SAMPLEFORMAT_UINT && !l.half) || l.samples < l.colorBands ||
        (l.samples > l.colorBands + 1 && !l.half) || l.width == 0 || l.height == 0 ||
        l.rowsPerStrip == 0)
        return std::nullopt;
    if (l.samples > l.colorBands) {
        std::uint16_t count = 0;
        std::uint16_t* types = nullptr;
        if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &types) || count < 1 ||
            (count != 1 && !l.half))
            return std::nullopt;
        l.alpha = types[0] == EXTRASAMPLE_ASSOCALPHA   ? PixelView::Alpha::premultiplied
                  : types[0] == EXTRASAMPLE_UNASSALPHA ? PixelView::Alpha::straight
                                                       : PixelView::Alpha::none;
    }
    l.bands = std::min<std::uint16_t>(l.samples, l.colorBands + 1);
    if (l.orientation < 1 || l.orientation > 8) l.orientation = 1;
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(icc);
        l.space = ColorSpace::fromICC(std::vector<std::uint8_t>(bytes, bytes + iccLength));
    }
    if (!l.space) l.space = l.half ? linearSRGB() : grey ? deviceGray() : sRGB();
    return l;
}

struct ReleasePixels {
    std::size_t bytes;
    void operator()(void* p) const { releasePixels(p, bytes); }
};

// The bytes of a row as handed over, and as stored.
std::size_t strideOf(const Layout& l) {
    return std::size_t(l.width) * (l.half ? l.bands * 4u : l.samples * (l.bits / 8u));
}
std::size_t storedStrideOf(const Layout& l) {
    return std::size_t(l.width) * l.samples * (l.bits / 8);
}

float widened(std::uint16_t half) {
    const std::uint32_t sign = std::uint32_t(half & 0x8000) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1F, mantissa = half & 0x3FF;
    if (exponent == 0) {  // zero or subnormal: mantissa * 2^-24
        const float magnitude = float(mantissa) * 0x1p-24f;
        return sign ? -magnitude : magnitude;
    }
    const std::uint32_t bits = exponent == 0x1F ? sign | 0x7F800000u | mantissa << 13
                                                : sign | (exponent + 112) << 23 | mantissa << 13;
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Decodes strip s, of `rows` rows, into `into` as strideOf lays it out; half floats go through
// `stored`, a buffer of the caller's, and are widened. False when the strip is short.
bool readStrip(TIFF* tiff, const Layout& l, std::uint32_t s, std::uint32_t rows, std::uint8_t* into,
               std::vector<std::uint8_t>& stored) {
    const auto bytes = tmsize_t(storedStrideOf(l) * rows);
    if (!l.half) return TIFFReadEncodedStrip(tiff, s, into, bytes) == bytes;
    stored.resize(std::size_t(bytes));
    if (TIFFReadEncodedStrip(tiff, s, stored.data(), bytes) != bytes) return false;
    auto* out = reinterpret_cast<float*>(into);
    const std::uint8_t* in = stored.data();
    for (std::size_t p = 0, pixels = std::size_t(l.width) * rows; p < pixels; ++p) {
        for (int b = 0; b < l.bands; ++b, ++out) {
            std::uint16_t half = 0;
            std::memcpy(&half, in + 2 * b, 2);
            *out = widened(half);
        }
        in += 2 * l.samples;
    }
    return true;
}

// Rows [firstRow, firstRow + rows) of the stored picture, at data.
PixelView storedView(const Layout& l, const std::uint8_t* data, std::uint32_t rows) {
    PixelView view;
    view.data = data;
    view.stride = strideOf(l);
    view.width = int(l.width);
    view.height = int(rows);
    view.sample = l.half        ? PixelView::Sample::f32
                  : l.bits == 8 ? PixelView::Sample::u8
                                : PixelView::Sample::u16;
    view.bands = l.bands;
    view.colorBands = l.colorBands;
    view.alpha = l.alpha;
    view.space = l.space;
    return view;
}

// A worker's buffers, kept from one strip to the next.
struct StripScratch {
    std::vector<std::uint8_t> strip;   // a strip as handed over
    std::vector<std::uint8_t> stored;  // a strip of half floats as stored
};

// Every worker opens its own handle (the first one reuses `first`) and claims strips through
// one counter until they run out or one of them fails; work(handle, strip, scratch) decodes one,
// with buffers of the worker's own that live as long as the worker. A worker that cannot open
// a handle (the process is out of file descriptors) leaves the strips to the others.
template <class Work>
void forEachStrip(const std::filesystem::path& path, TiffHandle first, TiffErrors& errors,
                  std::uint32_t strips, const Work& work) {
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> unread{false};  // a strip came back short without libtiff's error
    const int workers = int(std::min<std::uint32_t>(strips, std::uint32_t(workerLimit())));
    parallelFor(workers, 1, [&](int begin, int end) {
        for (int worker = begin; worker < end; ++worker) {
            TiffHandle own;
            try {
                own = worker == 0 ? std::move(first) : openTiff(path, errors);
            } catch (const std::system_error&) {
                continue;
            }
            if (!own) return;  // libtiff's error stops every worker
            StripScratch scratch;
            try {
                for (std::uint32_t s = next++; s < strips && !errors.failed && !unread; s = next++)
                    if (!work(own.get(), s, scratch)) unread = true;
            } catch (...) {
                unread = true;  // the others stop at their next strip
                throw;
            }
        }
    });
    if (errors.failed || unread) throw errors.failure("A strip of the image cannot be read");
}

// The strips of one striped TIFF, read by whichever threads ask. Every thread reads through a
// handle of its own, taken from the idle ones (or opened) and given back after the call.
class TiffStripReader final : public StripReader {
  public:
    explicit TiffStripReader(std::filesystem::path path) : m_path(std::move(path)) {}

    // Reads the layout through first (kept as the first idle handle); false for layouts this
    // reader leaves to others.
    bool start(TiffHandle first) {
        const auto layout = readLayout(first.get());
        if (!layout) return false;
        m_layout = *layout;
        m_strips = TIFFNumberOfStrips(first.get());
        m_rows = std::min(m_layout.rowsPerStrip, m_layout.height);
        if (std::uint64_t(m_strips) * m_rows < m_layout.height)
            throw DecodeFailure("The image has fewer strips than rows to fill");
        // Files of a few very large strips are decoded whole instead.
        if (strideOf(m_layout) > (std::size_t(64) << 20) / m_rows) return false;
        m_idle.push_back(std::move(first));
        return true;
    }

    TiffErrors& errors() const { return m_errors; }

    void rows(int first, int end, const StripConsumer& consume, bool series) const override {
        first = std::max(first, 0);
        end = std::min(end, int(m_layout.height));
        if (first >= end) return;
        const std::size_t stride = strideOf(m_layout);
        const auto consumeRows = [&](const std::uint8_t* strip, std::uint32_t y,
                                     std::uint32_t count) {
            const std::uint32_t from = std::max(y, std::uint32_t(first));
            const std::uint32_t to = std::min(y + count, std::uint32_t(end));
            consume(storedView(m_layout, strip + stride * (from - y), to - from), int(from));
        };
        auto s = std::uint32_t(first) / m_rows;
        // A band that starts where the last one ended, inside a strip, reads the rest of that
        // strip from memory.
        if (const auto kept = series ? keptStrip(s) : nullptr) {
            consumeRows(kept->bytes.get(), s * m_rows,
                        std::min(m_rows, m_layout.height - s * m_rows));
            ++s;
        }
        if (s >= m_strips || s * m_rows >= std::uint32_t(end)) return;
        TiffHandle tiff = take();
        // The thread's strip buffer outlives the call (a band reads many strips), unless it is
        // large: a pool thread would hold it for good.
        thread_local std::unique_ptr<std::uint8_t[]> buffer;
        thread_local std::size_t capacity = 0;
        thread_local std::vector<std::uint8_t> stored;  // half floats before widening
        const auto release = [&] {
            if (capacity > keptBufferBytes) buffer.reset(), capacity = 0;
            if (stored.capacity() > keptBufferBytes) std::vector<std::uint8_t>().swap(stored);
        };
        try {
            for (; s < m_strips && s * m_rows < std::uint32_t(end); ++s) {
                const std::uint32_t y = s * m_rows;
                const std::uint32_t count = std::min(m_rows, m_layout.height - y);
                const auto bytes = tmsize_t(stride * count);
                // The strip the band ends inside is kept for the next band, which starts there
                // (in a block of its own: the blocks of one size are reused as bands go by).
                const bool keep = series && y + count > std::uint32_t(end) &&
                                  std::size_t(bytes) <= keptStripBytes;
                std::unique_ptr<std::uint8_t[]> own;
                if (keep) {
                    own = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(bytes));
                } else if (capacity < stride * m_rows) {
                    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(stride * m_rows);
                    capacity = stride * m_rows;
                }
                std::uint8_t* const into = keep ? own.get() : buffer.get();
                if (!readStrip(tiff.get(), m_layout, s, count, into, stored) || m_errors.failed)
                    throw m_errors.failure("A strip of the image cannot be read");
                consumeRows(into, y, count);
                if (keep) {
                    auto strip = std::make_shared<KeptStrip>();
                    strip->index = s;
                    strip->bytes = std::move(own);
                    std::lock_guard lock(m_mutex);
                    m_kept = std::move(strip);
                }
            }
        } catch (...) {
            release();
            giveBack(std::move(tiff));
            throw;
        }
        release();
        giveBack(std::move(tiff));
    }

  private:
    static constexpr std::size_t keptBufferBytes = std::size_t(4) << 20;
    // A strip kept between bands: up to a few megabytes, one per photo.
    static constexpr std::size_t keptStripBytes = std::size_t(8) << 20;

    // The decoded bytes of strip `index`.
    struct KeptStrip {
        std::uint32_t index = 0;
        std::unique_ptr<std::uint8_t[]> bytes;
    };

    // The kept strip when it is strip index.
    std::shared_ptr<const KeptStrip> keptStrip(std::uint32_t index) const {
        std::lock_guard lock(m_mutex);
        if (m_kept && m_kept->index == index) return m_kept;
        return nullptr;
    }

    TiffHandle take() const {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                TiffHandle tiff = std::move(m_idle.back());
                m_idle.pop_back();
                return tiff;
            }
        }
        TiffHandle tiff = openTiff(m_path, m_errors);
        if (!tiff) throw m_errors.failure("Not a readable TIFF file");
        return tiff;
    }

    void giveBack(TiffHandle tiff) const {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(tiff));
    }

    std::filesystem::path m_path;
    Layout m_layout;
    std::uint32_t m_strips = 0;
    std::uint32_t m_rows = 0;     // rows per strip, at most the height
    mutable TiffErrors m_errors;  // any handle's error fails every later read
    mutable std::mutex m_mutex;
    mutable std::vector<TiffHandle> m_idle;
    mutable std::shared_ptr<const KeptStrip> m_kept;  // the strip the last band ended inside
};

}  // namespace

bool startsAsTiff(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    unsigned char magic[4] = {};
    if (!file || std::fread(magic, 1, 4, file.get()) != 4) return false;
    const bool little = magic[0] == 'I' && magic[1] == 'I' && magic[3] == 0;
    const bool big = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0;
    const unsigned version = little ? magic[2] : big ? magic[3] : 0;
    return version == 42 || version == 43;
}

bool isTiledTiff(const std::filesystem::path& path) {
    TiffErrors errors;
    const TiffHandle tiff = openTiff(path, errors);
    return tiff && TIFFIsTiled(tiff.get());
}

std::optional<Header> readTiffHeader(const std::filesystem::path& path) {
    TiffErrors errors;
    const TiffHandle tiff = openTiff(path, errors);
    if (!tiff) throw errors.failure("Not a readable TIFF file");  // libvips reads with libtiff
    const auto layout = readLayout(tiff.get());
    if (!layout || errors.failed) return std::nullopt;
    return Header{int(layout->width),
                  int(layout->height),
                  layout->orientation,
                  layout->samples > layout->colorBands,
                  true,
                  layout->bits <= 8};
}

std::shared_ptr<const StripReader> openTiffStripReader(const std::filesystem::path& path) {
    auto reader = std::make_shared<TiffStripReader>(path);
    if (!reader->start(openCheckedTiff(path, reader->errors()))) return nullptr;
    return reader;
}

std::optional<Decoded> decodeTiffInParallel(const std::filesystem::path& path,
                                            std::size_t extraBytes) {
    TiffErrors errors;
    TiffHandle first = openCheckedTiff(path, errors);
    const auto layout = readLayout(first.get());
    if (!layout) return std::nullopt;
    const Layout& l = *layout;
    const std::size_t stride = strideOf(l);
    requireMemory(l.width, l.height, double(stride) * l.height, extraBytes);
    // Pixel memory with huge pages: a whole 24-megapixel photo is otherwise tens of thousands
    // of page faults, a good part of a thumbnail's decode.
    const std::size_t frameBytes = stride * l.height;
    std::shared_ptr<void> pixels(allocateForOverwrite(frameBytes), ReleasePixels{frameBytes});
    if (!pixels) throw notEnoughMemory(l.width, l.height);
    auto* out = static_cast<std::uint8_t*>(pixels.get());

    const std::uint32_t strips = TIFFNumberOfStrips(first.get());
    const std::uint32_t rows = std::min(l.rowsPerStrip, l.height);
    if (std::uint64_t(strips) * rows < l.height)
        throw DecodeFailure("The image has fewer strips than rows to fill");
    forEachStrip(path, std::move(first), errors, strips,
                 [&](TIFF* tiff, std::uint32_t s, StripScratch& scratch) {
                     const std::uint32_t y = s * rows;
                     if (y >= l.height) return true;
                     return readStrip(tiff, l, s, std::min(rows, l.height - y), out + stride * y,
                                      scratch.stored);
                 });

    Decoded decoded;
    decoded.view = storedView(l, out, l.height);
    decoded.view.orientation = l.orientation;
    if (l.orientation >= 5) std::swap(decoded.view.width, decoded.view.height);
    decoded.pixels = std::move(pixels);
    return decoded;
}

bool decodeTiffStripsInParallel(const std::filesystem::path& path, std::size_t extraBytes,
                                const StripConsumer& consume) {
    TiffErrors errors;
    TiffHandle first = openCheckedTiff(path, errors);
    const auto layout = readLayout(first.get());
    if (!layout) return false;
    const Layout& l = *layout;
    const std::uint32_t strips = TIFFNumberOfStrips(first.get());
    const std::uint32_t rows = std::min(l.rowsPerStrip, l.height);
    if (std::uint64_t(strips) * rows < l.height)
        throw DecodeFailure("The image has fewer strips than rows to fill");
    // One strip buffer per worker; files of a few large strips are decoded whole instead.
    const std::size_t stride = strideOf(l);
    const std::size_t workers = std::min<std::size_t>(strips, std::size_t(workerLimit()));
    if (strips < 2 || stride > (std::size_t(64) << 20) / rows) return false;
    requireMemory(l.width, l.height, double(workers) * double(stride) * rows, extraBytes);
    forEachStrip(path, std::move(first), errors, strips,
                 [&](TIFF* tiff, std::uint32_t s, StripScratch& scratch) {
                     const std::uint32_t y = s * rows;
                     if (y >= l.height) return true;
                     const std::uint32_t count = std::min(rows, l.height - y);
                     scratch.strip.resize(stride * rows);
                     if (!readStrip(tiff, l, s, count, scratch.strip.data(), scratch.stored))
                         return false;
                     // The worker is one of many already: what consume runs in parallel stays on
                     // it.
                     const ScopedWorkerLimit oneThread(1);
                     consume(storedView(l, scratch.strip.data(), count), int(y));
                     return true;
                 });
    return true;
}

}  // namespace Composite::Decoder
