// Reading photos: oriented size from the header, previews, full-resolution frames.
#include <cmath>
#include <exception>

#include "engine/composite.h"
#include "engine/draw_view.h"
#include "engine/fit_view.h"
#include "engine/platform/decoder.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

// A transposed header swaps the sides: stored 4000 x 3000 becomes 3000 x 4000, so callers compute
// with the upright size.
Size uprightSize(const Decoder::Header& header) {
    return header.transposed() ? Size{double(header.height), double(header.width)}
                               : Size{double(header.width), double(header.height)};
}

}  // namespace

Size sourceSize(const InputPhoto& photo) {
    try {
        return uprightSize(Decoder::readHeader(photo.url()));
    } catch (const std::exception&) {
        throw TessaryError("Cannot read " + photo.name + ".");
    }
}

Image thumbnail(const InputPhoto& photo, int longEdge) {
    const auto failure = [&] { return TessaryError("Cannot preview " + photo.name + "."); };
    // fullImage passes 0 as this decoder argument, so a preview must not get through with it.
    if (longEdge < 1) throw failure();
    try {
        const Size size = resized(uprightSize(Decoder::readHeader(photo.url())), longEdge);
        const int w = int(size.width), h = int(size.height);
        // Four floats a pixel. Widened before multiplying: 12000 x 12000 x 16 is about 2.3e9, too
        // large for a 32-bit int.
        const std::size_t frameBytes = std::size_t(w) * std::size_t(h) * 16;
        const Decoder::Decoded decoded = Decoder::decode(photo.url(), longEdge, frameBytes);
        auto bitmap = Bitmap::tryCreate(w, h, PixelFormat::rgbaFloat, linearSRGB());
        if (!bitmap) throw failure();
        // The bitmap's size comes from the header, not from decoded.view, so the view is drawn
        // into the full target rectangle.
        drawView(decoded.view, *bitmap, {0, 0, size.width, size.height}, 1.0);
        return Image(std::move(*bitmap));
    } catch (const std::exception&) {
        throw failure();
    }
}

Image fullImage(const InputPhoto& photo, Size canvas) {
    const double W = std::trunc(canvas.width), H = std::trunc(canvas.height);
    // A NaN, negative or below-one side fails the comparison and gives 0, which keeps the later
    // cast to size_t defined.
    const double frameBytes = W > 0 && H > 0 ? W * H * 16 : 0;
    Decoder::Decoded decoded;
    try {
        // Tested while still a double, since casting a value beyond size_t's range is undefined;
        // an infinite canvas stops here too.
        if (frameBytes > 1e18) throw Decoder::DecodeFailure("canvas too large");
        decoded = Decoder::decode(photo.url(), 0, std::size_t(frameBytes));
    } catch (const std::exception&) {
        throw TessaryError("Cannot open " + photo.name + ".");
    }
    if (decoded.view.width < 1 || decoded.view.height < 1)
        throw TessaryError("Cannot open " + photo.name + ".");
    // Outside the try, so fitView's own errors reach the caller unchanged.
    return fitView(decoded.view, canvas, photo.name);
}

}  // namespace Composite
