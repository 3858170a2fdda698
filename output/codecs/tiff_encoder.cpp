// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF encoder: libtiff over client procedures, so that every byte goes through FileSystem
// and the first failing call's errno reaches the caller instead of a generic libtiff message.
// Strips are LZW-compressed in parallel by libtiff in memory and written raw, in order.

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/platform/color_space.h"
#include "engine/platform/parallel.h"
#include "engine/platform/system_memory.h"
#include "job/tessary_error.h"
#include "output/codecs/encoders.h"
#include "output/file_io.h"
#include "output/file_system.h"

namespace Encoders {

namespace {

constexpr std::size_t stripTarget = 262144;  // bytes of packed samples per strip, at most

// --- The output file, through FileSystem ---------------------------------------------------

// What libtiff's procedures work on; error keeps the first failing errno.
struct Client {
    int fd = -1;
    int error = 0;
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* client = static_cast<Client*>(handle);
    const ssize_t got = FileSystem::read(client->fd, buffer, std::size_t(size));
    if (got < 0 && !client->error) client->error = errno;
    return got;
}

tmsize_t writeProc(thandle_t handle, void* bytes, tmsize_t size) {
    auto* client = static_cast<Client*>(handle);
    if (client->error) return -1;  // after one failure nothing more is written
    client->error = FileIO::writeFully(client->fd, bytes, std::size_t(size));
    return client->error ? -1 : size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* client = static_cast<Client*>(handle);
    const off_t at = ::lseek(client->fd, off_t(offset), whence);
    if (at < 0 && !client->error) client->error = errno;
    return toff_t(at);
}

toff_t sizeProc(thandle_t handle) {
    struct stat status {};
    return ::fstat(static_cast<Client*>(handle)->fd, &status) == 0 ? toff_t(status.st_size) : 0;
}

// --- A TIFF in memory: a whole file, or a strip's worth to run libtiff's encoder on one strip -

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

// --- Common to both ----------------------------------------------------------------------

// Descriptors are flushed and closed by their owner, not by libtiff.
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
struct DiscardTIFF {
    void operator()(TIFF* tif) const { TIFFCleanup(tif); }  // frees without writing anything
};
using TIFFHandle = std::unique_ptr<TIFF, CloseTIFF>;
using ScratchTIFF = std::unique_ptr<TIFF, DiscardTIFF>;

TIFF* openClient(const char* name, thandle_t handle, TIFFReadWriteProc read,
                 TIFFReadWriteProc write, TIFFSeekProc seek, TIFFSizeProc size) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietHandler, nullptr);
    return TIFFClientOpenExt(name, "w", handle, read, write, seek, closeProc, size, mapProc,
                             unmapProc, options.get());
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

// Packs rows [y0, y0 + rows) into R, G, B samples (the ignored component dropped).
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

// One strip of packed samples compressed exactly as libtiff compresses it inside the file
// (prediction restarts on every row, LZW on every strip), by libtiff itself in a scratch TIFF.
// samples is scratch: the predictor works in place.
std::vector<std::uint8_t> compressStrip(std::uint32_t width, std::uint32_t rows,
                                        std::uint16_t* samples) {
    std::vector<std::uint8_t> scratch;
    MemoryFile memory{scratch};
    ScratchTIFF tif(openClient("strip", &memory, memoryRead, memoryWrite, memorySeek, memorySize));
    if (!tif) throw TessaryError("Cannot encode the output file.");
    setFields(tif.get(), width, rows, rows, nullptr);
    const tmsize_t bytes = tmsize_t(std::size_t(rows) * width * 6);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (TIFFWriteEncodedStrip(tif.get(), 0, samples, bytes) != bytes ||
        !TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        offsets[0] + counts[0] > memory.bytes.size())
        throw TessaryError("Cannot encode the output file.");
    return {memory.bytes.begin() + std::ptrdiff_t(offsets[0]),
            memory.bytes.begin() + std::ptrdiff_t(offsets[0] + counts[0])};
}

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

// LZW is the slow part of a TIFF: the workers compress strips in parallel while this thread
// writes them raw in order, so the file is the same as if libtiff had compressed them one by one.
void encodeStrips(TIFF* tif, const Composite::Bitmap& bitmap, std::uint32_t rowsPerStrip) {
    const auto width = std::uint32_t(bitmap.width());
    const auto height = std::uint32_t(bitmap.height());
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const auto workers = std::size_t(Composite::workerLimit());
    StripPipeline pipeline(strips, 4 * workers);
    auto work = [&] {
        std::vector<std::uint16_t> samples(std::size_t(width) * 3 * rowsPerStrip);
        try {
            while (const auto strip = pipeline.claim()) {
                const std::uint32_t y0 = *strip * rowsPerStrip;
                const std::uint32_t rows = std::min(rowsPerStrip, height - y0);
                pack(bitmap, int(y0), int(rows), samples.data());
                pipeline.deliver(*strip, compressStrip(width, rows, samples.data()));
            }
        } catch (...) {
            pipeline.stop(std::current_exception());
        }
    };
    {
        std::vector<std::jthread> compressors;
        // Stops the pipeline before the compressors are joined, however this block is left.
        const std::unique_ptr<StripPipeline, void (*)(StripPipeline*)> stopFirst(
            &pipeline, [](StripPipeline* p) { p->stop(); });
        for (std::size_t w = 0; w < std::min<std::size_t>(workers, strips); ++w)
            compressors.emplace_back(work);
        for (std::uint32_t strip = 0; strip < strips; ++strip) {
            auto bytes = pipeline.take(strip);
            if (!bytes) break;
            const auto size = tmsize_t(bytes->size());
            if (TIFFWriteRawStrip(tif, strip, bytes->data(), size) != size) {
                pipeline.stop(
                    std::make_exception_ptr(TessaryError("Cannot encode the output file.")));
                break;
            }
        }
    }
    pipeline.rethrow();
    if (!TIFFWriteDirectory(tif)) throw TessaryError("Cannot encode the output file.");
}

}  // namespace

void writeTIFF(const Composite::Bitmap& bitmap, const Destination& destination) {
    Client client{destination.fd, 0};
    std::vector<std::uint8_t> unused;
    MemoryFile memory{destination.memory ? *destination.memory : unused};
    memory.bytes.clear();
    const std::size_t rowBytes = std::size_t(bitmap.width()) * 6;
    const auto rowsPerStrip = std::uint32_t(std::max<std::size_t>(stripTarget / rowBytes, 1));
    const char* name = destination.name.c_str();
    try {
        TIFFHandle tif(
            destination.memory
                ? openClient(name, &memory, memoryRead, memoryWrite, memorySeek, memorySize)
                : openClient(name, &client, readProc, writeProc, seekProc, sizeProc));
        if (!tif) throw TessaryError("Cannot create the output file.");
        setFields(tif.get(), std::uint32_t(bitmap.width()), std::uint32_t(bitmap.height()),
                  rowsPerStrip, &bitmap.space()->iccProfile());
        encodeStrips(tif.get(), bitmap, rowsPerStrip);
    } catch (const TessaryError&) {
        // A file operation that failed underneath the encoder is the real cause.
        if (client.error) FileIO::throwError(client.error, "write " + destination.name.string());
        throw;
    }
    if (client.error) FileIO::throwError(client.error, "write " + destination.name.string());
}

}  // namespace Encoders
