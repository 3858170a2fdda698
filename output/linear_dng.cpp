// SPDX-License-Identifier: GPL-3.0-or-later
// The linear DNG writer: the head (header and both directories) and the preview in one write,
// then the image converted to linear BT.2020 16-bit and streamed in bands of whole strips
// through one reused bitmap and one sample buffer, then flushed to storage. A composite with
// values above white is stored as half floats, its strips compressed side by side, and the head
// written again once their sizes are known.

#include "output/linear_dng.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "engine/image/draw.h"
#include "engine/image/half_float.h"
#include "engine/platform/parallel.h"
#include "job/tessary_error.h"
#include "output/codecs/deflate.h"
#include "output/dng_layout.h"
#include "output/file_io.h"

namespace LinearDNG {

namespace {

// The preview pixels as packed 8-bit sRGB, followed by the pad byte when their count is odd.
Bytes previewPixels(const Composite::Image& image, const Layout& l) {
    Composite::Bitmap bitmap = Composite::rgbContext(
        {double(l.previewWidth), double(l.previewHeight)}, 8, Composite::sRGB());
    Composite::draw(image, bitmap, {0, 0, double(l.previewWidth), double(l.previewHeight)});
    Bytes out;
    out.reserve(l.previewBytes + l.pad);
    for (std::uint32_t y = 0; y < l.previewHeight; ++y) {
        const std::uint8_t* px = bitmap.row(int(y));
        for (std::uint32_t x = 0; x < l.previewWidth; ++x, px += 4)
            out.insert(out.end(), px, px + 3);
    }
    if (l.pad) out.push_back(0);
    return out;
}

// Converting a few strips per draw lets the conversion use several cores; a band stays within
// about 1 MiB of 16-bit pixels, whatever the height of the image.
constexpr std::size_t bandTarget = 1 << 20;

std::uint32_t rowsPerBand(const Layout& l) {
    const std::size_t stripPixelBytes = std::size_t(l.width) * 8 * l.rowsPerStrip;
    const std::size_t strips = std::max<std::size_t>(bandTarget / stripPixelBytes, 1);
    return std::uint32_t(std::min<std::size_t>(strips * l.rowsPerStrip, l.height));
}

// Drops the ignored fourth component of the first rows of strip into packed R, G, B.
void packRows(const Composite::Bitmap& strip, std::uint32_t rows, std::uint32_t width,
              std::uint16_t* samples) {
    for (std::uint32_t j = 0; j < rows; ++j) {
        const auto* px = reinterpret_cast<const std::uint16_t*>(strip.row(int(j)));
        std::uint16_t* out = samples + std::size_t(j) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x, px += 4, out += 3) {
            out[0] = px[0];
            out[1] = px[1];
            out[2] = px[2];
        }
    }
}

static_assert(std::endian::native == std::endian::little,
              "the sample buffer is written as it lies in memory");

// Whether any red, green or blue value of a float composite lies above white. Linear sRGB
// values within [0, 1] stay within it in BT.2020 (each BT.2020 value is a mean of them), so
// the integer image clips nothing then.
bool holdsAboveWhite(const Composite::Image& image) {
    if (image.format() != Composite::PixelFormat::rgbaFloat) return false;
    std::vector<char> above(std::size_t(image.height()), 0);
    Composite::parallelFor(image.height(), 16, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const auto* px = reinterpret_cast<const float*>(image.row(y));
            for (int x = 0; x < image.width(); ++x, px += 4)
                if (px[0] > 1.0f || px[1] > 1.0f || px[2] > 1.0f) {
                    above[std::size_t(y)] = 1;
                    break;
                }
        }
    });
    return std::find(above.begin(), above.end(), 1) != above.end();
}

// The half-float samples of strip rows, R, G, B: negative and undefined values (colours outside
// BT.2020, which a raw converter cannot develop) become 0, as they clip in the integer image.
// The band's rows are clamped in place.
void packHalfRows(Composite::Bitmap& band, std::uint32_t first, std::uint32_t rows,
                  std::uint32_t width, std::uint16_t* samples) {
    std::vector<std::uint16_t> four(std::size_t(width) * 4);
    for (std::uint32_t j = 0; j < rows; ++j) {
        auto* px = reinterpret_cast<float*>(band.row(int(first + j)));
        for (std::size_t i = 0; i < std::size_t(width) * 4; ++i) px[i] = px[i] > 0 ? px[i] : 0.0f;
        Composite::HalfFloat::narrow(px, int(width), four.data());
        std::uint16_t* out = samples + std::size_t(j) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x, out += 3)
            std::copy_n(four.data() + 4 * std::size_t(x), 3, out);
    }
}

std::uint64_t position(int fd, off_t offset, int whence, const std::filesystem::path& url) {
    const off_t at = ::lseek(fd, offset, whence);
    if (at < 0) FileIO::throwError(errno, "seek " + url.string());
    return std::uint64_t(at);
}

// The floating-point image after the head and preview (already written from start): bands of
// whole strips converted into one float bitmap, their strips predicted and deflated on all
// cores, then written in order; finally the head again, with the strips' sizes.
void writeFloatStrips(const Composite::Image& image, int fd, const std::filesystem::path& url,
                      const Layout& l, std::uint64_t start) {
    // Two strips for every core in a band, so that all of them compress at once.
    const std::uint32_t bandRows = std::uint32_t(std::min<std::uint64_t>(
        std::uint64_t(2 * Composite::workerLimit()) * l.rowsPerStrip, l.height));
    auto band = Composite::Bitmap::tryCreateForOverwrite(
        int(l.width), int(bandRows), Composite::PixelFormat::rgbaFloat, Composite::linearRec2020());
    if (!band) throw TessaryError("Cannot allocate the output image.");
    const std::uint32_t stripsPerBand = (bandRows + l.rowsPerStrip - 1) / l.rowsPerStrip;
    std::vector<std::vector<std::uint16_t>> samples(stripsPerBand);
    std::vector<Bytes> compressed(stripsPerBand);
    StripBytes sizes;
    std::uint64_t end = l.imageOffset;
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += bandRows) {
        Composite::draw(image, *band, {0, -double(y0), double(l.width), double(l.height)});
        const std::uint32_t first = y0 / l.rowsPerStrip;
        const auto strips =
            std::uint32_t(std::min<std::uint64_t>(stripsPerBand, l.stripCount - first));
        Composite::parallelFor(int(strips), 1, [&](int begin, int stop) {
            for (auto s = std::size_t(begin); s < std::size_t(stop); ++s) {
                const std::uint32_t rows = l.rowsInStrip(first + std::uint32_t(s));
                std::vector<std::uint16_t>& halves = samples[s];
                halves.resize(std::size_t(rows) * l.width * 3);
                packHalfRows(*band, std::uint32_t(s) * l.rowsPerStrip, rows, l.width,
                             halves.data());
                Encoders::predictFloatRows(halves.data(), rows, std::size_t(l.width) * 3, 3);
                Encoders::deflate(reinterpret_cast<const std::uint8_t*>(halves.data()),
                                  halves.size() * 2, compressed[s]);
            }
        });
        for (std::uint32_t s = 0; s < strips; ++s) {
            end += compressed[s].size();
            if (end > 0xFFFFFFFFu)
                throw TessaryError(
                    "The composite is too large for this DNG encoder. Choose TIFF or JPEG.");
            sizes.push_back(std::uint32_t(compressed[s].size()));
            FileIO::writeAll(fd, compressed[s].data(), compressed[s].size(), url);
        }
    }
    const Bytes front = head(l, sizes);
    position(fd, off_t(start), SEEK_SET, url);
    FileIO::writeAll(fd, front.data(), front.size(), url);
    position(fd, 0, SEEK_END, url);
}

}  // namespace

void write(const Composite::Image& image, const std::filesystem::path& url, const Exif& exif) {
    layout(image.width(), image.height());  // too large: refused before the file is created
    FileIO::Descriptor fd = FileIO::open(url, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    write(image, fd.get(), url, exif);
    FileIO::sync(fd.get(), url);
}

void write(const Composite::Image& image, int fd, const std::filesystem::path& url,
           const Exif& exif) {
    layout(image.width(), image.height());  // too large: refused before anything is allocated
    const Layout l = layout(image.width(), image.height(), exif, holdsAboveWhite(image));

    Bytes front = head(l);
    const Bytes preview = previewPixels(image, l);
    front.insert(front.end(), preview.begin(), preview.end());
    if (l.floating) {
        const std::uint64_t start = position(fd, 0, SEEK_CUR, url);
        FileIO::writeAll(fd, front.data(), front.size(), url);
        return writeFloatStrips(image, fd, url, l, start);
    }

    // One band bitmap and one sample buffer, reused for every band of whole strips: memory does
    // not grow with the height of the image.
    const std::uint32_t bandRows = rowsPerBand(l);
    Composite::Bitmap band =
        Composite::rgbContext({double(l.width), double(bandRows)}, 16, Composite::linearRec2020());
    std::vector<std::uint16_t> samples(std::size_t(bandRows) * l.width * 3);

    FileIO::writeAll(fd, front.data(), front.size(), url);
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += bandRows) {
        // The whole image, shifted up so that row y0 lands in the band's top row; only the
        // rows inside the band are converted, and every row read below is overwritten.
        Composite::draw(image, band, {0, -double(y0), double(l.width), double(l.height)});
        const std::uint32_t rows = std::min(bandRows, l.height - y0);
        packRows(band, rows, l.width, samples.data());
        // The band's strips lie one after the other in the file, without gaps.
        FileIO::writeAll(fd, samples.data(), std::size_t(rows) * l.rowBytes, url);
    }
}

}  // namespace LinearDNG
