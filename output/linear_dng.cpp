// SPDX-License-Identifier: GPL-3.0-or-later
// The linear DNG writer: the head (header and both directories) and the preview in one write,
// then the image converted to linear BT.2020 16-bit and streamed in bands of whole strips
// through one reused bitmap and one sample buffer, then flushed to storage.

#include "output/linear_dng.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/composite.h"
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

}  // namespace

void write(const Composite::Image& image, const std::filesystem::path& url, const Exif& exif) {
    layout(image.width(), image.height());  // too large: refused before the file is created
    FileIO::Descriptor fd = FileIO::open(url, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    write(image, fd.get(), url, exif);
    FileIO::sync(fd.get(), url);
}

void write(const Composite::Image& image, int fd, const std::filesystem::path& url,
           const Exif& exif) {
    const Layout l = layout(image.width(), image.height(), exif);  // before anything is allocated

    Bytes front = head(l);
    const Bytes preview = previewPixels(image, l);
    front.insert(front.end(), preview.begin(), preview.end());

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
