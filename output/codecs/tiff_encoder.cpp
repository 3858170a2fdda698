// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF encoder. The file's directories are laid out first, by libtiff in memory, with a
// placeholder for every strip, and may have their metadata rewritten there; then the workers
// convert the composite's rows strip by strip and LZW-compress them (output/codecs/lzw.h, bit
// for bit as libtiff compresses inside a file) while this thread writes them, in order,
// through FileSystem, so that the first failing call's errno reaches the caller. Last, the
// strips' offsets and sizes are filled into the directories.

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/image/draw.h"
#include "engine/platform/color_space.h"
#include "engine/platform/parallel.h"
#include "job/tessary_error.h"
#include "output/codecs/encoders.h"
#include "output/codecs/lzw.h"
#include "output/file_io.h"
#include "output/file_system.h"

namespace Encoders {

namespace {

constexpr std::size_t stripTarget = 262144;  // bytes of packed samples per strip, at most

// --- A TIFF in memory: the directories ------------------------------------------------------

struct MemoryFile {
    std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    const std::size_t n =
        std::min(std::size_t(size), file->bytes.size() - std::min(file->at, file->bytes.size()));
    std::memcpy(buffer, file->bytes.data() + file->at, n);
    file->at += n;
    return tmsize_t(n);
}

tmsize_t memoryWrite(thandle_t handle, void* bytes, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->bytes.size() < file->at + std::size_t(size))
        file->bytes.resize(file->at + std::size_t(size));
    std::memcpy(file->bytes.data() + file->at, bytes, std::size_t(size));
    file->at += std::size_t(size);
    return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const std::size_t base = whence == SEEK_CUR   ? file->at
                             : whence == SEEK_END ? file->bytes.size()
                                                  : 0;
    file->at = base + std::size_t(offset);
    return toff_t(file->at);
}

toff_t memorySize(thandle_t handle) {
    return toff_t(static_cast<MemoryFile*>(handle)->bytes.size());
}

// Nothing to close: the memory belongs to the caller.
int closeProc(thandle_t) {
    return 0;
}
int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages are not shown: the failure is reported as errno or as our sentence.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct CloseTIFF {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TIFFHandle = std::unique_ptr<TIFF, CloseTIFF>;

TIFF* openMemory(const char* name, MemoryFile& memory) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietHandler, nullptr);
    return TIFFClientOpenExt(name, "w", &memory, memoryRead, memoryWrite, memorySeek, closeProc,
                             memorySize, mapProc, unmapProc, options.get());
}

// The fields of an image of width x height in strips of rowsPerStrip rows; profile is
// embedded when given.
void setFields(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip,
               const std::vector<std::uint8_t>* profile) {
    const bool ok =
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) &&
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) &&
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0) &&
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0) &&
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
        (!profile || profile->empty() ||
         TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(profile->size()), profile->data()));
    if (!ok) throw TessaryError("Cannot create the output file.");
}

// --- The composite's rows -------------------------------------------------------------------

// Packs rows [y0, y0 + rows) of an rgbx16 bitmap into R, G, B samples (the ignored component
// dropped).
void pack(const Composite::Bitmap& bitmap, int y0, int rows, std::uint16_t* out) {
    const int width = bitmap.width();
    for (int y = y0; y < y0 + rows; ++y) {
        const auto* px = reinterpret_cast<const std::uint16_t*>(bitmap.row(y));
        for (int x = 0; x < width; ++x, px += 4, out += 3) {
            out[0] = px[0];
            out[1] = px[1];
            out[2] = px[2];
        }
    }
}

// One worker's view of the composite as 16-bit samples in the file's space. An rgbx16 image in
// that space is packed as it is; anything else is converted a strip at a time into a bitmap of
// the worker's own, pixel for pixel as a conversion of the whole image would (every pixel is
// converted on its own, and the bitmap is cleared first as a fresh one would be).
class StripSamples {
  public:
    StripSamples(const Composite::Image& image, const Composite::ColorSpaceRef& space,
                 std::uint32_t rowsPerStrip)
        : m_image(image) {
        if (image.format() != Composite::PixelFormat::rgbx16 || image.space() != space)
            m_strip = Composite::rgbContext({image.size().width, double(rowsPerStrip)}, 16, space);
    }

    void pack(int y0, int rows, std::uint16_t* out) {
        if (!m_strip) return Encoders::pack(m_image.bitmap(), y0, rows, out);
        for (int y = 0; y < rows; ++y) std::memset(m_strip->row(y), 0, m_strip->bytesPerRow());
        {
            // The worker is one of many already.
            const Composite::ScopedWorkerLimit oneThread(1);
            Composite::draw(m_image, *m_strip,
                            {0, -double(y0), m_image.size().width, m_image.size().height});
        }
        Encoders::pack(*m_strip, 0, rows, out);
    }

  private:
    const Composite::Image& m_image;
    std::optional<Composite::Bitmap> m_strip;
};

// --- The directories ---------------------------------------------------------------------

// A whole TIFF of the image's fields whose strips are one placeholder byte each: what the
// metadata rewrite works on, and, once its strips are pointed at the real ones, the head of
// the file.
std::vector<std::uint8_t> directories(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t rowsPerStrip, std::uint32_t strips,
                                      const std::vector<std::uint8_t>& profile) {
    std::vector<std::uint8_t> bytes;
    MemoryFile memory{bytes};
    {
        TIFFHandle tif(openMemory("directories", memory));
        if (!tif) throw TessaryError("Cannot create the output file.");
        setFields(tif.get(), width, height, rowsPerStrip, &profile);
        std::uint8_t placeholder = 0;
        for (std::uint32_t strip = 0; strip < strips; ++strip)
            if (TIFFWriteRawStrip(tif.get(), strip, &placeholder, 1) != 1)
                throw TessaryError("Cannot create the output file.");
        if (!TIFFWriteDirectory(tif.get())) throw TessaryError("Cannot create the output file.");
    }
    return bytes;
}

// Reads and writes the integers of a TIFF in its byte order.
class TiffWords {
  public:
    explicit TiffWords(std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {
        if (bytes.size() < 8 ||
            !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')))
            throw TessaryError("Cannot encode the output file.");
        m_little = bytes[0] == 'I';
        if (get(2, 2) != 42) throw TessaryError("Cannot encode the output file.");
    }

    std::uint32_t get(std::size_t at, int size) const {
        require(at, size);
        std::uint32_t value = 0;
        for (int k = 0; k < size; ++k)
            value |= std::uint32_t(m_bytes[at + std::size_t(m_little ? k : size - 1 - k)])
                     << (8 * k);
        return value;
    }

    void put(std::size_t at, int size, std::uint32_t value) {
        require(at, size);
        for (int k = 0; k < size; ++k)
            m_bytes[at + std::size_t(m_little ? k : size - 1 - k)] = std::uint8_t(value >> (8 * k));
    }

  private:
    void require(std::size_t at, int size) const {
        if (at > m_bytes.size() || std::size_t(size) > m_bytes.size() - at)
            throw TessaryError("Cannot encode the output file.");
    }

    std::vector<std::uint8_t>& m_bytes;
    bool m_little = true;
};

constexpr std::uint16_t stripOffsetsTag = 273, stripByteCountsTag = 279;
constexpr std::uint16_t longType = 4;

// Where the first directory's entry of tag lies in the file.
std::size_t entryOf(const TiffWords& words, std::uint16_t tag) {
    const std::size_t directory = words.get(4, 4);
    const std::uint32_t count = words.get(directory, 2);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t entry = directory + 2 + 12 * std::size_t(k);
        if (words.get(entry, 2) == tag) return entry;
    }
    throw TessaryError("Cannot encode the output file.");
}

// The head of the file: the directories, and after them (on a word boundary) room for the strip
// offsets and byte counts as LONG arrays; the strips follow it. pointStrips fills them in.
class FileHead {
  public:
    FileHead(std::vector<std::uint8_t> directories, std::uint32_t strips)
        : m_bytes(std::move(directories)), m_strips(strips) {
        m_arrays = (m_bytes.size() + 1) & ~std::size_t(1);
        m_bytes.resize(m_arrays + 8 * std::size_t(strips), 0);
        // The entries must be there (and of the strip count) before any strip is compressed.
        TiffWords words(m_bytes);
        for (std::uint16_t tag : {stripOffsetsTag, stripByteCountsTag})
            if (words.get(entryOf(words, tag) + 4, 4) != strips)
                throw TessaryError("Cannot encode the output file.");
    }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

    // Points the first directory's strips at the ones written after the head, of these sizes.
    void pointStrips(const std::vector<std::uint64_t>& sizes) {
        TiffWords words(m_bytes);
        std::uint64_t at = m_bytes.size();
        const auto arrayOf = [&](std::uint16_t tag, std::size_t array) {
            const std::size_t entry = entryOf(words, tag);
            words.put(entry + 2, 2, longType);
            words.put(entry + 4, 4, m_strips);
            // A single value lies in the entry itself.
            if (m_strips == 1) return entry + 8;
            words.put(entry + 8, 4, std::uint32_t(array));
            return array;
        };
        const std::size_t offsets = arrayOf(stripOffsetsTag, m_arrays);
        const std::size_t counts =
            arrayOf(stripByteCountsTag, m_arrays + 4 * std::size_t(m_strips));
        for (std::uint32_t strip = 0; strip < m_strips; ++strip) {
            // Classic TIFF addresses 4 GiB.
            if (at + sizes[strip] > std::numeric_limits<std::uint32_t>::max())
                throw TessaryError("Cannot encode the output file.");
            words.put(offsets + 4 * std::size_t(strip), 4, std::uint32_t(at));
            words.put(counts + 4 * std::size_t(strip), 4, std::uint32_t(sizes[strip]));
            at += sizes[strip];
        }
    }

  private:
    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_strips;
    std::size_t m_arrays = 0;  // where the offsets array starts; the counts follow
};

// --- Compressing and writing ------------------------------------------------------------

// Strips compressed by the workers and not yet written, by strip number modulo the window.
// Workers claim strips in order and stay at most `window` strips ahead of the writer, so memory
// holds a bounded number of compressed strips whatever the size of the image.
class StripPipeline {
  public:
    StripPipeline(std::uint32_t strips, std::size_t window)
        : m_strips(strips), m_slots(window), m_ready(window, false) {}

    // The next strip for a worker, or nothing when all are claimed or the pipeline stopped.
    std::optional<std::uint32_t> claim() {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock,
                     [&] { return m_stop || m_next >= m_strips || m_next < m_written + window(); });
        if (m_stop || m_next >= m_strips) return std::nullopt;
        return m_next++;
    }

    void deliver(std::uint32_t strip, std::vector<std::uint8_t> bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_slots[strip % window()] = std::move(bytes);
            m_ready[strip % window()] = true;
        }
        m_filled.notify_all();
    }

    // Strip `strip` once compressed (strips are taken in order), or nothing after a failure.
    std::optional<std::vector<std::uint8_t>> take(std::uint32_t strip) {
        std::unique_lock lock(m_mutex);
        m_filled.wait(lock, [&] { return m_stop || m_ready[strip % window()]; });
        if (m_stop) return std::nullopt;
        m_ready[strip % window()] = false;
        std::vector<std::uint8_t> bytes = std::move(m_slots[strip % window()]);
        m_written = strip + 1;
        lock.unlock();
        m_space.notify_all();
        return bytes;
    }

    // Ends the pipeline: workers claim nothing more and the writer takes nothing more; the
    // first failure recorded is rethrown by rethrow().
    void stop(std::exception_ptr failure = nullptr) {
        {
            std::lock_guard lock(m_mutex);
            if (failure && !m_failure) m_failure = failure;
            m_stop = true;
        }
        m_space.notify_all();
        m_filled.notify_all();
    }

    void rethrow() {
        if (m_failure) std::rethrow_exception(m_failure);
    }

  private:
    std::size_t window() const { return m_slots.size(); }

    const std::uint32_t m_strips;
    std::vector<std::vector<std::uint8_t>> m_slots;
    std::vector<bool> m_ready;
    std::uint32_t m_next = 0;     // the next strip to claim
    std::uint32_t m_written = 0;  // strips handed to the writer
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::mutex m_mutex;
    std::condition_variable m_space, m_filled;
};

// Writes bytes at the file's current position, throwing the failure.
void writeOut(const Destination& destination, const std::uint8_t* bytes, std::size_t size) {
    FileIO::writeAll(destination.fd, bytes, size, destination.name);
}

// The file's pages are handed to the disk in blocks of this size as they are written, so that
// the flush at the end of the save finds little left to write.
constexpr std::uint64_t writeBackBlock = std::uint64_t(8) << 20;

// Conversion and LZW are the slow part of a TIFF: the workers convert and compress strips in
// parallel while this thread writes them in order after the head. Returns the strips' sizes.
std::vector<std::uint64_t> writeStrips(const Composite::Image& image,
                                       const Composite::ColorSpaceRef& space,
                                       std::uint32_t rowsPerStrip, std::uint64_t start,
                                       const Destination& destination) {
    const auto width = std::uint32_t(image.width());
    const auto height = std::uint32_t(image.height());
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const auto workers = std::size_t(Composite::workerLimit());
    StripPipeline pipeline(strips, 4 * workers);
    auto work = [&] {
        try {
            StripSamples source(image, space, rowsPerStrip);
            LzwEncoder lzw;
            std::vector<std::uint16_t> samples(std::size_t(width) * 3 * rowsPerStrip);
            while (const auto strip = pipeline.claim()) {
                const std::uint32_t y0 = *strip * rowsPerStrip;
                const std::uint32_t rows = std::min(rowsPerStrip, height - y0);
                source.pack(int(y0), int(rows), samples.data());
                // Prediction restarts on every row, LZW on every strip, as in libtiff.
                differenceRows(samples.data(), rows, std::size_t(width) * 3, 3);
                std::vector<std::uint8_t> bytes;
                lzw.compress(reinterpret_cast<const std::uint8_t*>(samples.data()),
                             std::size_t(rows) * width * 6, bytes);
                pipeline.deliver(*strip, std::move(bytes));
            }
        } catch (...) {
            pipeline.stop(std::current_exception());
        }
    };
    std::vector<std::uint64_t> sizes;
    sizes.reserve(strips);
    {
        std::vector<std::jthread> compressors;
        // Stops the pipeline before the compressors are joined, however this block is left.
        const std::unique_ptr<StripPipeline, void (*)(StripPipeline*)> stopFirst(
            &pipeline, [](StripPipeline* p) { p->stop(); });
        for (std::size_t w = 0; w < std::min<std::size_t>(workers, strips); ++w)
            compressors.emplace_back(work);
        std::uint64_t written = start, handedOver = 0;
        for (std::uint32_t strip = 0; strip < strips; ++strip) {
            auto bytes = pipeline.take(strip);
            if (!bytes) break;
            writeOut(destination, bytes->data(), bytes->size());
            sizes.push_back(bytes->size());
            written += bytes->size();
            if (written - handedOver >= writeBackBlock) {
                // Only a start: the flush that follows the encoding reports what fails.
                ::sync_file_range(destination.fd, off64_t(handedOver),
                                  off64_t(written - handedOver), SYNC_FILE_RANGE_WRITE);
                handedOver = written;
            }
        }
    }
    pipeline.rethrow();
    return sizes;
}

}  // namespace

void writeTIFF(const Composite::Image& image, const Composite::ColorSpaceRef& space,
               const Destination& destination, const Rewrite& rewrite) {
    const auto width = std::uint32_t(image.width());
    const auto height = std::uint32_t(image.height());
    const std::size_t rowBytes = std::size_t(width) * 6;
    const auto rowsPerStrip = std::uint32_t(std::max<std::size_t>(stripTarget / rowBytes, 1));
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<std::uint8_t> laidOut =
        directories(width, height, rowsPerStrip, strips, space->iccProfile());
    if (rewrite) rewrite(laidOut);
    FileHead head(std::move(laidOut), strips);
    writeOut(destination, head.bytes().data(), head.bytes().size());
    head.pointStrips(writeStrips(image, space, rowsPerStrip, head.bytes().size(), destination));
    if (::lseek(destination.fd, 0, SEEK_SET) != 0)
        FileIO::throwError(errno, "write " + destination.name.string());
    writeOut(destination, head.bytes().data(), head.bytes().size());
}

}  // namespace Encoders
