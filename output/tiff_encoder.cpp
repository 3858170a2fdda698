// The TIFF encoder: libtiff over client procedures, so that every byte goes through FileSystem
// and the first failing call's errno reaches the caller instead of a generic libtiff message.

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "engine/color_space.h"
#include "job/tessary_error.h"
#include "output/encoders.h"
#include "output/file_io.h"
#include "output/file_system.h"

namespace Encoders {

namespace {

// Writes a bitmap as a 16-bit RGB, LZW-compressed TIFF into a file it creates, then flushes and
// closes it. writeTIFF opens the descriptor and lends it to libtiff through a Client, whose
// address libtiff hands back to every procedure. The tags are set first, then the strips are
// packed and encoded in order, then the directory is written. The procedures cannot throw through
// libtiff, so they leave an errno in the Client, and writeTIFF turns it into an exception once the
// TIFF handle is gone.
constexpr std::size_t stripTarget = 262144;  // bytes of packed samples per strip, at most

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

// Returns size or -1, never a partial count. If 4096 of 10000 bytes go out, next moves on by 4096
// and the loop asks for the remaining 5904.
tmsize_t writeProc(thandle_t handle, void* bytes, tmsize_t size) {
    auto* client = static_cast<Client*>(handle);
    if (client->error) return -1;  // after one failure nothing more is written
    auto* next = static_cast<const std::uint8_t*>(bytes);
    std::size_t left = std::size_t(size);
    while (left > 0) {
        const ssize_t written = FileSystem::write(client->fd, next, left);
        if (written < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is recorded as EIO; retrying it could loop
        // forever.
        if (written <= 0) {
            client->error = written < 0 ? errno : EIO;
            return -1;
        }
        next += written;
        left -= std::size_t(written);
    }
    return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* client = static_cast<Client*>(handle);
    const off_t at = ::lseek(client->fd, off_t(offset), whence);
    if (at < 0 && !client->error) client->error = errno;
    return toff_t(at);
}

// Reports success without closing, because writeTIFF still needs the descriptor for the flush
// after TIFFClose.
int closeProc(thandle_t) {
    return 0;
}  // the descriptor is flushed and closed by the caller

toff_t sizeProc(thandle_t handle) {
    struct stat status {};
    return ::fstat(static_cast<Client*>(handle)->fd, &status) == 0 ? toff_t(status.st_size) : 0;
}

// Returning 0 declines memory mapping, so libtiff stays with the read and write procedures.
int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages are not shown: the failure is reported as errno or as our sentence.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) {
    // Nonzero tells libtiff the message is handled, which keeps it from also calling its global
    // handlers.
    return 1;
}

struct CloseTIFF {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TIFFHandle = std::unique_ptr<TIFF, CloseTIFF>;

// The handle keeps a pointer to client, so client must outlive it. The path only names the file in
// libtiff; no second descriptor is opened.
TIFFHandle openTIFF(Client& client, const std::filesystem::path& file) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) throw TessaryError("Cannot create the output file.");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFHandle tif(TIFFClientOpenExt(file.c_str(), "w", &client, readProc, writeProc, seekProc,
                                     closeProc, sizeProc, mapProc, unmapProc, options.get()));
    if (!tif) throw TessaryError("Cannot create the output file.");
    return tif;
}

// The && chain stops at the first refused tag. Compression must come before the predictor, a tag
// libtiff knows only once the LZW codec is chosen. TIFFSetField is variadic, so the casts and the
// 300.0 literals must keep the argument types each tag expects.
void setFields(TIFF* tif, const Composite::Bitmap& bitmap, std::uint32_t rowsPerStrip) {
    const auto& profile = bitmap.space()->iccProfile();
    const bool ok =
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(bitmap.width())) &&
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(bitmap.height())) &&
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
        (profile.empty() ||
         TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.data()));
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

void encodeStrips(TIFF* tif, const Composite::Bitmap& bitmap, std::uint32_t rowsPerStrip) {
    const std::size_t rowSamples = std::size_t(bitmap.width()) * 3;
    std::vector<std::uint16_t> samples(rowSamples * rowsPerStrip);
    std::uint32_t strip = 0;
    for (int y0 = 0; y0 < bitmap.height(); y0 += int(rowsPerStrip), ++strip) {
        // The last strip may be shorter: 20 rows at 7 per strip give 7, 7 and 6.
        const int rows = std::min(int(rowsPerStrip), bitmap.height() - y0);
        pack(bitmap, y0, rows, samples.data());
        // libtiff applies the predictor in place: samples is scratch, refilled for every strip.
        const tmsize_t bytes = tmsize_t(std::size_t(rows) * rowSamples * 2);
        if (TIFFWriteEncodedStrip(tif, strip, samples.data(), bytes) != bytes)
            throw TessaryError("Cannot encode the output file.");
    }
    // Written explicitly so that a failure can be tested; TIFFClose returns nothing.
    if (!TIFFWriteDirectory(tif)) throw TessaryError("Cannot encode the output file.");
}

}  // namespace

void writeTIFF(const Composite::Bitmap& bitmap, const std::filesystem::path& file) {
    // O_EXCL makes an existing file fail with EEXIST instead of being overwritten.
    FileIO::Descriptor fd = FileIO::open(file, O_WRONLY | O_CREAT | O_EXCL, 0666);
    Client client{fd.get(), 0};
    const std::size_t rowBytes = std::size_t(bitmap.width()) * 6;
    // A width of 6000 gives 36000 bytes per row and 7 rows per strip. A width of 50000 gives
    // 300000 bytes, more than the target, so the quotient 0 is raised to one row.
    const auto rowsPerStrip = std::uint32_t(std::max<std::size_t>(stripTarget / rowBytes, 1));
    try {
        TIFFHandle tif = openTIFF(client, file);
        setFields(tif.get(), bitmap, rowsPerStrip);
        encodeStrips(tif.get(), bitmap, rowsPerStrip);
    } catch (const TessaryError&) {
        // A file operation that failed underneath the encoder is the real cause.
        if (client.error) FileIO::throwError(client.error, "write " + file.string());
        throw;
    }
    // TIFFClose ran when tif left the try block and may have written more; its failure shows only
    // here.
    if (client.error) FileIO::throwError(client.error, "write " + file.string());
    FileIO::sync(fd.get(), file);
    // Closed explicitly because the destructor would ignore a failure.
    fd.close(file);
}

}  // namespace Encoders
