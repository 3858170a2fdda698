// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG encoder: libvips' JPEG saver, explicitly chosen, writing into a custom target whose
// bytes go through FileSystem, so that the first failing call's errno reaches the caller.

#include <fcntl.h>

#include <cerrno>
#include <vips/vips8>

#include "engine/platform/color_space.h"
#include "engine/platform/decoder.h"
#include "job/tessary_error.h"
#include "output/codecs/encoders.h"
#include "output/file_io.h"
#include "output/file_system.h"

namespace Encoders {

namespace {

// What the target's signal handlers work on; error keeps the first failing errno.
struct Sink {
    int fd = -1;
    std::vector<std::uint8_t>* memory = nullptr;  // set: the bytes go here instead
    int error = 0;
};

gint64 writeSignal(VipsTargetCustom*, const void* bytes, gint64 length, void* data) {
    auto* sink = static_cast<Sink*>(data);
    if (sink->error) return -1;
    if (sink->memory) {
        const auto* begin = static_cast<const std::uint8_t*>(bytes);
        sink->memory->insert(sink->memory->end(), begin, begin + length);
        return length;
    }
    sink->error = FileIO::writeFully(sink->fd, bytes, std::size_t(length));
    return sink->error ? -1 : length;
}

int endSignal(VipsTargetCustom*, void*) {
    return 0;
}  // flushed and closed by the caller

// The customary 72 pixels per inch, rather than the 1 per millimetre (25.4 per inch) that an
// image made from memory would otherwise record.
constexpr double pixelsPerMillimetre = 72 / 25.4;

// The bitmap's R, G, B bands as a libvips image over its memory (no copy), with its profile.
vips::VImage rgbView(const Composite::Bitmap& bitmap) {
    // Rows are padded to bytesPerRow: view the padded width, then crop to the real one.
    const int paddedWidth = int(bitmap.bytesPerRow() / 4);
    vips::VImage whole = vips::VImage::new_from_memory(
        const_cast<std::uint8_t*>(bitmap.data()), bitmap.bytesPerRow() * bitmap.height(),
        paddedWidth, bitmap.height(), 4, VIPS_FORMAT_UCHAR);
    vips::VImage rgb = whole.crop(0, 0, bitmap.width(), bitmap.height())
                           .extract_band(0, vips::VImage::option()->set("n", 3))
                           .copy(vips::VImage::option()
                                     ->set("interpretation", VIPS_INTERPRETATION_sRGB)
                                     ->set("xres", pixelsPerMillimetre)
                                     ->set("yres", pixelsPerMillimetre));
    const auto& profile = bitmap.space()->iccProfile();
    if (!profile.empty())
        vips_image_set_blob_copy(rgb.get_image(), VIPS_META_ICC_NAME, profile.data(),
                                 profile.size());
    return rgb;
}

}  // namespace

void writeJPEG(const Composite::Bitmap& bitmap, const Destination& destination) {
    try {
        Composite::Decoder::initialiseVips();  // the engine's set-up, once per process
    } catch (const std::exception&) {
        throw TessaryError("Cannot create the output file.");
    }
    Sink sink{destination.fd, destination.memory, 0};
    if (sink.memory) sink.memory->clear();
    try {
        VipsTargetCustom* custom = vips_target_custom_new();
        if (!custom) throw TessaryError("Cannot create the output file.");
        vips::VTarget target(VIPS_TARGET(custom));
        g_signal_connect(custom, "write", G_CALLBACK(writeSignal), &sink);
        g_signal_connect(custom, "end", G_CALLBACK(endSignal), &sink);
        rgbView(bitmap).jpegsave_target(target, vips::VImage::option()->set("Q", 95));
        if (vips_target_end(target.get_target()) != 0) throw vips::VError();
    } catch (const vips::VError&) {
        vips_error_clear();
        if (sink.error) FileIO::throwError(sink.error, "write " + destination.name.string());
        throw TessaryError("Cannot encode the output file.");
    }
    if (sink.error) FileIO::throwError(sink.error, "write " + destination.name.string());
}

}  // namespace Encoders
