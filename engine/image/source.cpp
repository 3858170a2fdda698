// SPDX-License-Identifier: GPL-3.0-or-later
// Reading photos: oriented size from the header, previews, full-resolution frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "engine/image/draw_view.h"
#include "engine/image/fit.h"
#include "engine/image/fit_view.h"
#include "engine/image/source.h"
#include "engine/platform/decoder.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

// The sentence, with the reason of the failure that caused it after a blank line, as a failed
// save gives its cause: "Cannot open p060.tif.\n\nToo many open files".
TessaryError withReason(const std::string& sentence, const std::exception& cause) {
    const std::string reason =
        dynamic_cast<const std::bad_alloc*>(&cause) ? "Not enough memory" : describe(cause);
    if (reason.empty() || reason == sentence) return TessaryError(sentence);
    return TessaryError(sentence + "\n\n" + reason);
}

Size uprightSize(const Decoder::Header& header) {
    return header.transposed() ? Size{double(header.height), double(header.width)}
                               : Size{double(header.width), double(header.height)};
}

}  // namespace

Size sourceSize(const InputPhoto& photo) {
    try {
        return uprightSize(Decoder::readHeader(photo.url()));
    } catch (const std::exception& error) {
        throw withReason("Cannot read " + photo.name + ".", error);
    }
}

namespace {

// The w x h thumbnail of a photo larger than it whose rows are read a band at a time (TIFFs),
// so that its decoding holds a few bands of rows and never the whole photo; nothing
// for other photos. It is resampled as stored and then turned upright.
std::optional<Image> thumbnailInBands(const InputPhoto& photo, const Decoder::Header& header, int w,
                                      int h) {
    const bool transposed = header.transposed();
    const int sw = transposed ? h : w, sh = transposed ? w : h;  // the thumbnail as stored
    // Only TIFFs, which decode on all cores, are read that way: other photos are not probed.
    if (!header.allCores || (sw >= header.width && sh >= header.height)) return std::nullopt;
    const auto reader = Decoder::openRowReader(photo.url());
    if (!reader) return std::nullopt;
    auto stored = Bitmap::tryCreate(sw, sh, PixelFormat::rgbaFloat, linearSRGB());
    if (!stored) throw Decoder::notEnoughMemory(sw, sh);
    drawViewInBands(
        header.width, header.height,
        [&](int first, int end, const Decoder::StripConsumer& consume) {
            reader->rows(first, end, consume, false);
        },
        *stored, {0, 0, double(sw), double(sh)}, 1.0);
    if (header.orientation == 1) return Image(std::move(*stored));
    auto upright = Bitmap::tryCreate(w, h, PixelFormat::rgbaFloat, linearSRGB());
    if (!upright) throw Decoder::notEnoughMemory(w, h);
    PixelView view;
    view.data = stored->data();
    view.stride = stored->bytesPerRow();
    view.width = w;
    view.height = h;
    view.sample = PixelView::Sample::f32;
    view.alpha = PixelView::Alpha::premultiplied;
    view.space = linearSRGB();
    view.orientation = header.orientation;
    drawView(view, *upright, {0, 0, double(w), double(h)}, 1.0);
    return Image(std::move(*upright));
}

}  // namespace

Image thumbnail(const InputPhoto& photo, int longEdge) {
    const std::string failure = "Cannot preview " + photo.name + ".";
    if (longEdge < 1) throw TessaryError(failure);
    try {
        const Decoder::Header header = Decoder::readHeader(photo.url());
        const Size size = resized(uprightSize(header), longEdge);
        const int w = int(size.width), h = int(size.height);
        if (auto image = thumbnailInBands(photo, header, w, h)) return std::move(*image);
        const std::size_t frameBytes = std::size_t(w) * std::size_t(h) * 16;
        const Decoder::Decoded decoded = Decoder::decode(photo.url(), longEdge, frameBytes);
        auto bitmap = Bitmap::tryCreate(w, h, PixelFormat::rgbaFloat, linearSRGB());
        if (!bitmap) throw Decoder::notEnoughMemory(w, h);
        drawView(decoded.view, *bitmap, {0, 0, size.width, size.height}, 1.0);
        return Image(std::move(*bitmap));
    } catch (const std::exception& error) {
        throw withReason(failure, error);
    }
}

namespace {

// Zeroes the rows of bitmap that a strip of `rows` rows drawn at top covers (placed as
// drawView places an unscaled view: the origin rounded to whole pixels).
void clearRows(Bitmap& bitmap, double top, int rows) {
    const double first = std::floor(top + 0.5);
    const int y0 = int(std::clamp(first, 0.0, double(bitmap.height())));
    const int y1 = int(std::clamp(first + rows, 0.0, double(bitmap.height())));
    for (int y = y0; y < y1; ++y) std::memset(bitmap.row(y), 0, bitmap.bytesPerRow());
}

// The photo's header, or "Cannot open {name}.".
Decoder::Header headerOf(const InputPhoto& photo) {
    try {
        return Decoder::readHeader(photo.url());
    } catch (const std::exception& error) {
        throw withReason("Cannot open " + photo.name + ".", error);
    }
}

// Whether a canvas of W x H whole pixels can hold a float frame at all.
bool holdsFrame(double W, double H) {
    return W >= 1 && H >= 1 && W * H * 16 < 1e18;
}

// Whether the photo's upright size covers the canvas at scale 1 (the usual case at full
// resolution) with rows that come upright: then it is drawn strip by strip while it decodes and
// no decoded copy of the whole photo is kept. Transposed orientations need whole columns.
bool streamable(const Decoder::Header& header, double W, double H) {
    if (header.transposed()) return false;
    return std::max(W / header.width, H / header.height) == 1.0;
}

// Draws a streamable photo centred onto into at alpha, source-over, as it decodes. fresh: into
// is a new frame of unspecified content, whose rows under transparent pixels are cleared first.
void drawStrips(const InputPhoto& photo, const Decoder::Header& header, Bitmap& into, double alpha,
                bool fresh) {
    const double W = into.width(), H = into.height();
    const double w = header.width, h = header.height;
    const double ox = (W - w) * 0.5, oy = (H - h) * 0.5;
    const bool flipped = header.orientation == 3 || header.orientation == 4;
    try {
        Decoder::decodeStrips(
            photo.url(), fresh ? std::size_t(W * H * 16) : 0,
            [&](const PixelView& strip, int firstRow) {
                PixelView view = strip;
                view.orientation = header.orientation;
                const double top = flipped ? h - firstRow - strip.height : firstRow;
                // Transparent pixels are drawn over what the rows hold: clear them first. Opaque
                // ones replace it.
                if (fresh && strip.alpha != PixelView::Alpha::none)
                    clearRows(into, oy + top, strip.height);
                drawView(view, into, {ox, oy + top, double(strip.width), double(strip.height)},
                         alpha);
            });
    } catch (const std::exception& error) {
        throw withReason("Cannot open " + photo.name + ".", error);
    }
}

std::optional<Image> fullImageStreamed(const InputPhoto& photo, const Decoder::Header& header,
                                       double W, double H) {
    if (!streamable(header, W, H)) return std::nullopt;
    // Every pixel is written below (the photo covers the canvas), so the frame may reuse the
    // memory of the previous one.
    auto bitmap =
        Bitmap::tryCreateForOverwrite(int(W), int(H), PixelFormat::rgbaFloat, linearSRGB());
    if (!bitmap) throw TessaryError("Cannot render " + photo.name + ".");
    drawStrips(photo, header, *bitmap, 1.0, true);
    return Image(std::move(*bitmap));
}

// The reader of a streamable photo's rows a band at a time, for rows stored upright (mirrored
// at most), or nullptr.
std::shared_ptr<const Decoder::StripReader> bandReader(const InputPhoto& photo,
                                                       const Decoder::Header& header) {
    if (header.orientation > 2) return nullptr;
    try {
        return Decoder::openStripReader(photo.url());
    } catch (const std::exception& error) {
        throw withReason("Cannot open " + photo.name + ".", error);
    }
}

// The sequential reader of a streamable photo's rows (JPEG, PNG, WebP), or nullptr.
std::shared_ptr<const Decoder::StripReader> sequentialReader(const InputPhoto& photo) {
    try {
        return Decoder::openSequentialReader(photo.url());
    } catch (const std::exception& error) {
        throw withReason("Cannot open " + photo.name + ".", error);
    }
}

// Draws canvas rows [y0, y1) of a streamable photo on a W x H canvas through its band reader
// into `into`, whose row 0 is canvas row origin, at alpha, source-over, placed as drawStrips
// places it (the origin rounded to whole pixels). fresh: as for drawStrips. series: as for the
// reader's rows (the bands of a stack, read top to bottom).
void drawBand(const Decoder::StripReader& reader, const Decoder::Header& header, double W, double H,
              const std::string& name, Bitmap& into, int origin, int y0, int y1, double alpha,
              bool fresh, bool series) {
    const double ox = (W - header.width) * 0.5, oy = (H - header.height) * 0.5 - origin;
    const int top = int(std::floor((H - header.height) * 0.5 + 0.5));
    try {
        reader.rows(
            y0 - top, y1 - top,
            [&](const PixelView& strip, int firstRow) {
                PixelView view = strip;
                view.orientation = header.orientation;
                if (fresh && strip.alpha != PixelView::Alpha::none)
                    clearRows(into, oy + firstRow, strip.height);
                drawView(view, into, {ox, oy + firstRow, double(strip.width), double(strip.height)},
                         alpha);
            },
            series);
    } catch (const std::exception& error) {
        throw withReason("Cannot open " + name + ".", error);
    }
}

}  // namespace

Image fullImage(const InputPhoto& photo, Size canvas) {
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    const double frameBytes = W > 0 && H > 0 ? W * H * 16 : 0;
    const Decoder::Header header = headerOf(photo);
    if (holdsFrame(W, H))
        if (auto frame = fullImageStreamed(photo, header, W, H)) return std::move(*frame);
    Decoder::Decoded decoded;
    try {
        if (frameBytes > 1e18) throw Decoder::DecodeFailure("The canvas is too large");
        decoded = Decoder::decode(photo.url(), 0, std::size_t(frameBytes));
    } catch (const std::exception& error) {
        throw withReason("Cannot open " + photo.name + ".", error);
    }
    if (decoded.view.width < 1 || decoded.view.height < 1)
        throw TessaryError("Cannot open " + photo.name + ".");
    return fitView(decoded.view, canvas, photo.name);
}

PhotoLayer photoLayer(const InputPhoto& photo, Size canvas) {
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    if (!holdsFrame(W, H)) return {};
    const Decoder::Header header = headerOf(photo);
    const bool streams = streamable(header, W, H);
    // A photo that is resampled (or turned) is decoded whole and drawn as fit draws its frame,
    // which blends the same as that frame only where the photo is opaque.
    if (!streams && header.alpha) return {};
    PhotoLayer layer;
    if (streams && header.orientation <= 2) {
        // Rows read in any order (a striped TIFF), or a decoder that reads from the top, band
        // after band (every photo of the composite decoding at once, one core each).
        if (const auto reader = bandReader(photo, header)) {
            layer.rows = [reader, header, W, H, name = photo.name](Bitmap& rows, int y0, int y1) {
                if (rows.width() != int(W) || rows.height() < y1 - y0 || y0 < 0 || y1 > int(H))
                    throw TessaryError("Cannot finish the composite.");
                drawBand(*reader, header, W, H, name, rows, y0, y0, y1, 1.0, true, false);
            };
            layer.anyOrder = true;
            return layer;
        }
        if (const auto reader = sequentialReader(photo)) {
            layer.rows = [reader, header, W, H, name = photo.name](Bitmap& rows, int y0, int y1) {
                if (rows.width() != int(W) || rows.height() < y1 - y0 || y0 < 0 || y1 > int(H))
                    throw TessaryError("Cannot finish the composite.");
                drawBand(*reader, header, W, H, name, rows, y0, y0, y1, 1.0, true, true);
            };
            return layer;
        }
    }
    const std::size_t frameBytes = std::size_t(W * H * 16);
    // A decoder of one core decodes the photo whole from now on, on a thread of its own, beside
    // the layers before it.
    auto ahead = std::make_shared<std::future<Decoder::Decoded>>();
    if (!header.allCores)
        *ahead = std::async(std::launch::async, [url = photo.url(), frameBytes] {
            return Decoder::decode(url, 0, frameBytes);
        });
    layer.draw = [photo, header, W, H, streams, ahead, frameBytes](Bitmap& accumulator,
                                                                   float weight) {
        if (accumulator.width() != int(W) || accumulator.height() != int(H))
            throw TessaryError("Cannot finish the composite.");
        if (streams && !ahead->valid())
            return drawStrips(photo, header, accumulator, weight, false);
        Decoder::Decoded decoded;
        try {
            decoded = ahead->valid() ? ahead->get() : Decoder::decode(photo.url(), 0, frameBytes);
        } catch (const std::exception& error) {
            throw withReason("Cannot open " + photo.name + ".", error);
        }
        const double w = decoded.view.width, h = decoded.view.height;
        if (w < 1 || h < 1) throw TessaryError("Cannot open " + photo.name + ".");
        drawView(decoded.view, accumulator, coverRect(w, h, W, H), weight);
    };
    return layer;
}

RowSource photoRows(const InputPhoto& photo, Size canvas) {
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    if (!holdsFrame(W, H)) return {};
    const Decoder::Header header = headerOf(photo);
    if (!streamable(header, W, H)) return {};
    const auto reader = bandReader(photo, header);
    if (!reader) return {};
    return [reader, header, W, H, name = photo.name](Bitmap& rows, int y0, int y1) {
        if (rows.width() != int(W) || rows.height() < y1 - y0 || y0 < 0 || y1 > int(H))
            throw TessaryError("Cannot finish the composite.");
        // A stack reads its photos' rows band after band, each where the last one ended.
        drawBand(*reader, header, W, H, name, rows, y0, y0, y1, 1.0, true, true);
    };
}

}  // namespace Composite
