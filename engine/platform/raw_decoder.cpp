// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/platform/raw_decoder.h"

#include <libraw/libraw.h>

#include <algorithm>

#include "engine/platform/color_model.h"
#include "engine/platform/system_memory.h"

namespace Composite::Decoder {

namespace {

// Set by LibRaw when the file's data is truncated or corrupt: such a file is refused rather
// than decoded with holes.
void onDataError(void* flag, const char*, const int) {
    *static_cast<bool*>(flag) = true;
}

// Owns one LibRaw instance set up for a single file. The calls build on each other: open, then
// either outputSize or the unpacking steps, with check applied to each result code.
struct Processor {
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>(0);
    bool dataError = false;

    explicit Processor(bool halfSize) {
        auto& params = raw->imgdata.params;
        params.use_camera_wb = 1;
        params.use_auto_wb = 0;
        params.output_bps = 16;
        params.gamm[0] = 1.0;  // linear
        params.gamm[1] = 1.0;
        params.no_auto_bright = 1;
        params.output_color = 0;  // camera colours; the matrix is applied in float later
        params.half_size = halfSize ? 1 : 0;
        const std::size_t memoryMB = physicalMemoryBytes() / (1024 * 1024);
        // A quarter of physical memory, kept between 256 and 4096 MB: 8192 MB of memory gives
        // 2048, and 512 MB gives 256 instead of 128.
        params.max_raw_memory_mb = unsigned(std::clamp<std::size_t>(memoryMB / 4, 256, 4096));
        // LibRaw keeps the address of dataError, so a Processor must stay where it was constructed
        // while its LibRaw is in use.
        raw->set_dataerror_handler(onDataError, &dataError);
    }

    void open(const std::filesystem::path& path) {
        const int result = raw->open_file(path.c_str());
        // Running out of memory says nothing about the file type, so it passes on to check and is
        // not reported as NotRaw. Success goes there too, because the handler may have set
        // dataError during opening.
        if (result != LIBRAW_SUCCESS && result != LIBRAW_UNSUFFICIENT_MEMORY)
            throw NotRaw(libraw_strerror(result));
        check(result);
    }
    // The upright output size. Only for information: the processor cannot unpack afterwards.
    std::pair<int, int> outputSize() {
        check(raw->adjust_sizes_info_only());
        return {raw->imgdata.sizes.iwidth, raw->imgdata.sizes.iheight};
    }
    // Fails with LibRaw's reason unless the step succeeded and found the data sound.
    void check(int result) const {
        // LibRaw's I/O error on a regular file is the end of a truncated one.
        if ((result == LIBRAW_SUCCESS && dataError) || result == LIBRAW_IO_ERROR)
            result = LIBRAW_DATA_ERROR;
        // The dimensions are those LibRaw read from the file, so the message can tell how large
        // the picture is.
        if (result == LIBRAW_UNSUFFICIENT_MEMORY || result == LIBRAW_TOO_BIG)
            throw notEnoughMemory(raw->imgdata.sizes.width, raw->imgdata.sizes.height);
        if (result != LIBRAW_SUCCESS) throw DecodeFailure(libraw_strerror(result));
    }
};

// The output image is LibRaw's own allocation and has to go back through dcraw_clear_mem. The cast
// is needed because the image is held as const.
struct ProcessedImageDeleter {
    void operator()(const libraw_processed_image_t* image) const {
        LibRaw::dcraw_clear_mem(const_cast<libraw_processed_image_t*>(image));
    }
};

void requireRawMemory(const LibRaw& raw, std::size_t extraBytes) {
    const auto& s = raw.imgdata.sizes;
    const double pixels = double(s.width) * double(s.height);
    if (!(pixels > 0)) throw DecodeFailure("The image has no pixels");
    // Raw data, LibRaw's 4 x 16-bit working image and the 3 x 16-bit output.
    const double rawBytes = double(s.raw_width) * double(s.raw_height) * 2;
    // 14 bytes a pixel are 4 x 2 for the working image plus 3 x 2 for the output. A 6000 x 4000
    // picture with raw data of the same size needs 48 MB + 336 MB = 384 MB. Half-size decoding is
    // counted at full size too.
    requireMemory(s.width, s.height, rawBytes + pixels * 14, extraBytes);
}

Matrix3 cameraToSRGB(const LibRaw& raw) {
    const auto& m = raw.imgdata.color.rgb_cam;
    Matrix3 result{};
    // rgb_cam has a fourth column for a fourth camera colour; only the first three are taken.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) result[r * 3 + c] = m[r][c];
    return result;
}

}  // namespace

Header readRawHeader(const std::filesystem::path& path) {
    Processor processor(false);
    processor.open(path);
    const auto [width, height] = processor.outputSize();
    if (width <= 0 || height <= 0) throw DecodeFailure("The image has no pixels");
    // Orientation 1, because outputSize already gives the upright size.
    return {width, height, 1};
}

Decoded decodeRaw(const std::filesystem::path& path, int longEdge, std::size_t extraBytes) {
    bool half = false;
    if (longEdge > 0) {
        // The size query spoils a processor for unpacking, so a separate one is opened for it.
        Processor probe(false);
        probe.open(path);
        const auto [width, height] = probe.outputSize();
        // Half size is taken only if it still covers longEdge: a 6000 x 4000 picture is halved for
        // 3000, but decoded in full for 3001.
        half = std::max(width, height) / 2 >= longEdge;
    }
    Processor processor(half);
    processor.open(path);
    // Needs the sizes that open has read, and comes before unpack makes the first large
    // allocation.
    requireRawMemory(*processor.raw, extraBytes);
    LibRaw& raw = *processor.raw;
    processor.check(raw.unpack());
    processor.check(raw.dcraw_process());
    int error = 0;
    std::shared_ptr<const libraw_processed_image_t> image(raw.dcraw_make_mem_image(&error),
                                                          ProcessedImageDeleter());
    processor.check(error);
    if (!image) throw notEnoughMemory(raw.imgdata.sizes.width, raw.imgdata.sizes.height);
    // The view below describes interleaved 16-bit samples in one or three bands, so anything else
    // must stop here.
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 ||
        (image->colors != 3 && image->colors != 1))
        throw DecodeFailure("LibRaw gave an image of an unexpected layout");

    Decoded decoded;
    PixelView& view = decoded.view;
    view.data = image->data;
    view.width = image->width;
    view.height = image->height;
    view.stride = std::size_t(image->width) * image->colors * 2;
    view.sample = PixelView::Sample::u16;
    view.bands = image->colors;
    view.colorBands = image->colors;
    view.space =
        image->colors == 3 ? makeLinearSpace("Camera RGB", cameraToSRGB(raw)) : linearSRGB();
    // view.data points into this buffer, which is separate from the processor's memory and
    // outlives it. Handing over the ownership comes last because the lines above still read image.
    decoded.pixels = std::move(image);
    return decoded;
}

}  // namespace Composite::Decoder
