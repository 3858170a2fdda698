// SPDX-License-Identifier: GPL-3.0-or-later
// renderStackBands: frames to the temporary file with their white edges filled, then bands of
// all of them combined.
#include "engine/stack/stack_bands.h"
#include "engine/bands/merge_bands.h"
#include "engine/blend/blend.h"
#include "engine/edges/white_edge.h"
#include "engine/image/draw.h"
#include "engine/image/source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>

#include "engine/edges/frame_extension.h"
#include "engine/image/half_float.h"
#include "engine/merge/merge.h"
#include "engine/platform/decoder.h"
#include "engine/platform/parallel.h"
#include "engine/platform/scratch_file.h"
#include "engine/platform/system_memory.h"
#include "engine/stack/stack_lanes.h"
#include "job/tessary_error.h"

namespace Composite {

namespace {

// The most layers read straight from their photos: each holds its file open (fewer when the
// process may not open that many).
constexpr int mostRowSources = 64;

// The frames of a stack in temporary files, each holding one horizontal stripe of every frame:
// slot s holds a canvas frame's rows of the stripe, packed. A file takes one writer at a time,
// so a frame's stripes are written at once, each into its own file. Without alpha the files
// hold red, green and blue only (a quarter less to write and read back); the pixels come back
// opaque. A frame of 8-bit samples is kept at half precision (half the bytes again): its 11
// significant bits are finer than the steps between the photo's own values everywhere.
class FrameStore {
  public:
    // half: whether each slot is kept at half precision.
    FrameStore(int width, int height, bool alpha, const std::vector<bool>& half)
        : m_width(width),
          m_height(height),
          m_stripe((height + parts - 1) / parts),
          m_channels(alpha ? 4 : 3),
          m_half(half) {
        std::uint64_t start = 0;
        for (const bool h : half) {
            m_start.push_back(start);
            start += std::uint64_t(m_stripe) * std::uint64_t(width) * pixelBytes(h);
        }
    }

    // The bytes the files take once every slot is written, as a double (the product may pass
    // 64 bits for an absurd canvas).
    static double bytesNeeded(int width, int height, bool alpha, const std::vector<bool>& half) {
        const double stripe = double((height + parts - 1) / parts);
        double bytes = 0;
        for (const bool h : half)
            bytes += double(parts) * stripe * double(width) * double((alpha ? 4 : 3) * (h ? 2 : 4));
        return bytes;
    }
    // Bytes free for the files: where they lie, for an ordinary user.
    std::uint64_t bytesFree() const { return m_files[0].bytesFree(); }

    void writeFrame(int slot, const Image& frame) {
        const auto writeStripe = [&](int part) {
            Packing packing;
            for (int y = part * m_stripe; y < std::min(m_height, (part + 1) * m_stripe); ++y)
                write(slot, y, 0, m_width, reinterpret_cast<const float*>(frame.row(y)), packing);
        };
        std::vector<std::future<void>> others;
        for (int part = 1; part < parts; ++part)
            others.push_back(std::async(std::launch::async, writeStripe, part));
        writeStripe(0);
        for (std::future<void>& other : others) other.get();
    }
    // Pixels [x, x + n) of row y of slot, as 4 floats each.
    void read(int slot, int y, int x, int n, float* out) const {
        Packing packing;
        readPixels(slot, offset(slot, y, x), y, std::size_t(n), out, packing);
    }
    void write(int slot, int y, int x, int n, const float* pixels) {
        Packing packing;
        write(slot, y, x, n, pixels, packing);
    }
    Image readFrame(int slot) const {
        auto frame =
            Bitmap::tryCreateForOverwrite(m_width, m_height, PixelFormat::rgbaFloat, linearSRGB());
        if (!frame) throw TessaryError("Cannot allocate the composite at this resolution.");
        for (int y = 0; y < m_height; ++y)
            read(slot, y, 0, m_width, reinterpret_cast<float*>(frame->row(y)));
        return Image(std::move(*frame));
    }
    // Rows [y, y + rows) of slot into rows [0, rows) of band.
    void readRows(int slot, int y, int rows, Bitmap& band) const {
        if (band.bytesPerRow() == std::size_t(m_width) * 16)
            return readRows(slot, y, rows, reinterpret_cast<float*>(band.data()));
        for (int j = 0; j < rows; ++j)
            readRows(slot, y + j, 1, reinterpret_cast<float*>(band.row(j)));
    }

  private:
    static constexpr int parts = 4;

    // The packed samples of a run of pixels on their way to or from a file.
    struct Packing {
        std::vector<float> floats;
        std::vector<std::uint16_t> halves, wide;
    };

    // Rows [y, y + rows) of slot into out, packed, 4 floats a pixel.
    void readRows(int slot, int y, int rows, float* out) const {
        // Runs of a few rows: what is unpacked is still in the cache.
        const bool packed = m_channels == 3 || m_half[std::size_t(slot)];
        const int most = packed ? std::max(1, 16384 / m_width) : rows;
        Packing packing;
        while (rows > 0) {
            const int run = std::min({rows, most, (y / m_stripe + 1) * m_stripe - y});
            const std::size_t pixels = std::size_t(run) * std::size_t(m_width);
            readPixels(slot, offset(slot, y), y, pixels, out, packing);
            out += pixels * 4;
            y += run;
            rows -= run;
        }
    }

    ScratchFile& file(int y) { return m_files[std::size_t(y / m_stripe)]; }
    const ScratchFile& file(int y) const { return m_files[std::size_t(y / m_stripe)]; }
    std::size_t pixelBytes(bool half) const { return std::size_t(m_channels) * (half ? 2 : 4); }
    std::uint64_t offset(int slot, int y, int x = 0) const {
        const std::uint64_t pixel =
            std::uint64_t(y % m_stripe) * std::uint64_t(m_width) + std::uint64_t(x);
        return m_start[std::size_t(slot)] + pixel * pixelBytes(m_half[std::size_t(slot)]);
    }
    // n pixels from offset in the file of row y (they may run on over the following rows of
    // its stripe).
    void readPixels(int slot, std::uint64_t at, int y, std::size_t n, float* out,
                    Packing& packing) const {
        if (m_half[std::size_t(slot)]) {
            packing.halves.resize(std::size_t(m_channels) * n);
            file(y).read(at, packing.halves.data(), n * pixelBytes(true));
            const std::uint16_t* wide = packing.halves.data();
            if (m_channels == 3) {
                constexpr std::uint16_t one = 0x3c00;  // 1.0 in half precision
                packing.wide.resize(4 * n);
                for (std::size_t i = 0; i < n; ++i) {
                    std::memcpy(&packing.wide[4 * i], &packing.halves[3 * i], 6);
                    packing.wide[4 * i + 3] = one;
                }
                wide = packing.wide.data();
            }
            return HalfFloat::widen(wide, int(n), out);
        }
        if (m_channels == 4) return file(y).read(at, out, n * 16);
        packing.floats.resize(3 * n);
        file(y).read(at, packing.floats.data(), n * 12);
        for (std::size_t i = 0; i < n; ++i) {
            out[4 * i] = packing.floats[3 * i];
            out[4 * i + 1] = packing.floats[3 * i + 1];
            out[4 * i + 2] = packing.floats[3 * i + 2];
            out[4 * i + 3] = 1.0f;
        }
    }
    void write(int slot, int y, int x, int n, const float* pixels, Packing& packing) {
        const auto count = std::size_t(n);
        const std::uint64_t at = offset(slot, y, x);
        if (m_half[std::size_t(slot)]) {
            packing.wide.resize(4 * count);
            HalfFloat::narrow(pixels, n, packing.wide.data());
            if (m_channels == 4) return file(y).write(at, packing.wide.data(), count * 8);
            packing.halves.resize(3 * count);
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(&packing.halves[3 * i], &packing.wide[4 * i], 6);
            return file(y).write(at, packing.halves.data(), count * 6);
        }
        if (m_channels == 4) return file(y).write(at, pixels, count * 16);
        packing.floats.resize(3 * count);
        for (std::size_t i = 0; i < count; ++i) {
            packing.floats[3 * i] = pixels[4 * i];
            packing.floats[3 * i + 1] = pixels[4 * i + 1];
            packing.floats[3 * i + 2] = pixels[4 * i + 2];
        }
        file(y).write(at, packing.floats.data(), count * 12);
    }

    int m_width, m_height, m_stripe, m_channels;
    std::vector<bool> m_half;            // by slot
    std::vector<std::uint64_t> m_start;  // each slot's first byte in every file
    std::array<ScratchFile, parts> m_files;
};

// The runs of covered pixels of one row of a white-edge layer (alpha of the overlay, grey of
// the mask above 0).
std::vector<std::pair<int, int>> coveredRuns(const Image& layer, int y) {
    const std::size_t step = bytesPerPixel(layer.format());
    const std::uint8_t* p = layer.row(y) + (layer.format() == PixelFormat::rgba8 ? 3 : 0);
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < layer.width();) {
        if (p[step * std::size_t(x)] == 0) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < layer.width() && p[step * std::size_t(x)] != 0) ++x;
        runs.emplace_back(start, x);
    }
    return runs;
}

// Pixels [x0, x1) of row y of an 8-bit overlay, converted to linear float.
Image linearRun(const Image& overlay, int y, int x0, int x1) {
    auto strip = Bitmap::tryCreate(x1 - x0, 1, overlay.format(), overlay.space());
    if (!strip) throw TessaryError("Cannot render the extended frame.");
    std::memcpy(strip->data(), overlay.row(y) + 4 * std::size_t(x0), 4 * std::size_t(x1 - x0));
    return converted(Image(std::move(*strip)), PixelFormat::rgbaFloat, linearSRGB());
}

// The white-edge fill of the frame in slot, written over its stored pixels: the reference's
// pixels through the mask, or the overlay's colours source-over, as extendWhiteEdges combines
// them. Only the covered pixels are read and written again.
void fillWhiteEdges(FrameStore& store, int slot, const Image& frame,
                    std::optional<int> referenceSlot) {
    const std::optional<Image> layer = FrameExtension::overlay(frame, referenceSlot.has_value());
    if (!layer) return;
    std::vector<float> pixels, colours;
    for (int y = 0; y < layer->height(); ++y) {
        for (const auto& [x0, x1] : coveredRuns(*layer, y)) {
            const int n = x1 - x0;
            pixels.resize(4 * std::size_t(n));
            std::memcpy(pixels.data(), frame.row(y) + 16 * std::size_t(x0), 16 * std::size_t(n));
            if (referenceSlot) {
                colours.resize(4 * std::size_t(n));
                store.read(*referenceSlot, y, x0, n, colours.data());
                const std::uint8_t* mask = layer->row(y) + x0;
                for (int i = 0; i < n; ++i) {
                    const float m = float(mask[i]) / 255.0f;
                    for (int c = 0; c < 4; ++c) {
                        float& d = pixels[4 * std::size_t(i) + std::size_t(c)];
                        d = colours[4 * std::size_t(i) + std::size_t(c)] * m + d * (1.0f - m);
                    }
                }
            } else {
                const Image run = linearRun(*layer, y, x0, x1);
                const float* s = reinterpret_cast<const float*>(run.data());
                for (int i = 0; i < n; ++i, s += 4) {
                    float* d = pixels.data() + 4 * std::size_t(i);
                    const float keep = 1.0f - s[3];
                    for (int c = 0; c < 4; ++c) d[c] = s[c] + d[c] * keep;
                }
            }
            store.write(slot, y, x0, n, pixels.data());
        }
    }
}

// Fails before any frame is decoded, rather than midway with the file system's "No space left
// on device", when the temporary folder cannot take the frames.
void requireScratchSpace(double needed, std::uint64_t available) {
    if (needed <= double(available)) return;
    const auto amount = [](double bytes) {
        char text[32];
        if (bytes >= 1e9)
            std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
        else if (bytes >= 1e6)
            std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
        else
            std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
        return std::string(text);
    };
    throw TessaryError("The temporary folder " + ScratchFile::folder() + " has " +
                       amount(double(available)) + " free, and this stack needs " + amount(needed) +
                       " there. Free some space or set TMPDIR to a folder with more.");
}

}  // namespace

bool halfPrecisionFrames(const InputPhoto& photo) {
    try {
        const Decoder::Header header = Decoder::readHeader(photo.url());
        return header.eightBit && !header.allCores;  // all cores: a TIFF
    } catch (const std::exception&) {
        return false;
    }
}

void renderStackBands(const StackPlan& plan, const LayerSource& frameAt,
                      const BandConsumer& consume) {
    const CanvasPixels canvas = preflight(plan.canvas, plan.weights);
    const int width = canvas.width, height = canvas.height;
    const bool filling = plan.fill != WhiteEdgeFill::off;
    // The reference's blend position, or -1.
    const int reference =
        plan.fill == WhiteEdgeFill::reference && plan.reference ? *plan.reference : -1;

    std::vector<int> visible;
    for (int k = 0; k < int(plan.weights.size()); ++k)
        if (plan.weights[std::size_t(k)] > 0) visible.push_back(k);
    // Lighten and darken can fold the layers one after the other into one accumulator.
    const std::optional<Fold> fold = stackFold(plan.settings, plan.covered);

    // The layers read straight from their photos, by blend position. A fold of more photos
    // than may be open at once asks for each one's rows only when its turn comes. Beyond the
    // photos that may stay open, a photo that can be read by rows is opened again
    // for each band and closed after it: opening costs little next to reading, and no frame
    // goes to the temporary files.
    const bool byRows = plan.rowsAt && !filling;
    const int mostOpen = std::min(mostRowSources, openFileAllowance());
    std::vector<RowSource> sources(plan.weights.size());
    std::vector<bool> asked(plan.weights.size(), false);
    std::mutex opening;  // the plan's rowsAt is asked one call at a time
    if (byRows && !(fold && int(visible.size()) > mostOpen))
        for (std::size_t i = 0, opened = 0; i < visible.size(); ++i) {
            const auto k = std::size_t(visible[i]);
            asked[k] = true;
            RowSource rows = plan.rowsAt(int(k));
            if (!rows) continue;
            if (opened++ < std::size_t(mostOpen)) {
                sources[k] = std::move(rows);
                continue;
            }
            sources[k] = [&plan, &opening, k](Bitmap& band, int y0, int y1) {
                RowSource again;
                {
                    const std::lock_guard lock(opening);
                    again = plan.rowsAt(int(k));
                }
                if (!again) throw TessaryError("Cannot finish the composite.");
                again(band, y0, y1);
            };
        }
    const bool allByRows = std::all_of(visible.begin(), visible.end(),
                                       [&](int k) { return bool(sources[std::size_t(k)]); });

    // Where some layer would go to the temporary files, a fold needs none: one frame at a
    // time, the layers read by rows a few at once, whatever the number of photos.
    if (fold && !allByRows) {
        Image referenceFrame;
        if (reference >= 0) referenceFrame = canvasFrame(frameAt(reference), width, height);
        const auto layerAt = [&](int i) -> FoldLayer {
            const int k = visible[std::size_t(i)];
            const float weight = float(plan.weights[std::size_t(k)]);
            const auto gain = float(plan.settings.gainAt(std::size_t(k)));
            if (k == reference) return {referenceFrame, {}, weight, gain, {}};
            if (sources[std::size_t(k)])
                return {
                    {}, std::move(sources[std::size_t(k)]), weight, gain, {}, plan.rowsInAnyOrder};
            if (byRows && !asked[std::size_t(k)])
                if (RowSource rows = plan.rowsAt(k))
                    return {{}, std::move(rows), weight, gain, {}, plan.rowsInAnyOrder};
            Image frame = canvasFrame(frameAt(k), width, height);
            if (filling) {
                frame = extendWhiteEdges(frame, reference >= 0 ? &referenceFrame : nullptr);
                if (const FrameMove move = plan.moveAt ? plan.moveAt(k) : FrameMove())
                    frame = canvasFrame(move(frame), width, height);
            }
            return {std::move(frame), {}, weight, gain, {}};
        };
        foldLayers(canvas, int(visible.size()), layerAt, *fold, consume);
        return;
    }

    // The slots: the reference first (the others' fill reads it), then the visible layers
    // without a row source.
    std::vector<int> positions;
    if (reference >= 0) positions.push_back(reference);
    for (int k = 0; k < int(plan.weights.size()); ++k)
        if (plan.weights[std::size_t(k)] > 0 && k != reference && !sources[std::size_t(k)])
            positions.push_back(k);

    // The combination reads only red, green and blue, and aligned layers' alpha (their coverage).
    const bool alpha = plan.covered || plan.moveAt;
    // Only the median keeps to the rounding of its values: it takes one of them (or a mix of
    // two), while a value at the edge of the clipped mean's outliers or at a tie of the merges'
    // choices may fall on the other side once rounded.
    const bool rounds = plan.halfAt && plan.settings.mode == StackMode::median;
    // The reference stays in floats: the pixels it fills in are rounded once, with their frame.
    std::vector<bool> half;
    for (const int k : positions) half.push_back(rounds && k != reference && plan.halfAt(k));
    FrameStore store(width, height, alpha, half);
    requireScratchSpace(FrameStore::bytesNeeded(width, height, alpha, half), store.bytesFree());
    std::vector<int> slotAt(plan.weights.size(), -1);  // the slot of each stored position
    for (int slot = 0; slot < int(positions.size()); ++slot) {
        const int k = positions[std::size_t(slot)];
        slotAt[std::size_t(k)] = slot;
        // One frame alive at a time: it is released before the next is requested.
        Image frame = canvasFrame(frameAt(k), width, height);
        store.writeFrame(slot, frame);
        if (filling && k != reference) {
            fillWhiteEdges(store, slot, frame,
                           reference >= 0 ? std::optional<int>(0) : std::nullopt);
            // A filled frame that moves is read back once filled: only the fill's runs
            // were written, and the frame as fitted is no longer needed.
            if (const FrameMove move = plan.moveAt ? plan.moveAt(k) : FrameMove()) {
                frame = Image();
                store.writeFrame(slot, canvasFrame(move(store.readFrame(slot)), width, height));
            }
        }
    }
    // The visible layers in blend order, each read from its source or its slot.
    BandPlan bands;
    bands.canvas = canvas;
    bands.covered = plan.covered;
    bands.streamed = true;
    bands.bandRows = plan.bandRows;
    std::vector<int> layerPositions;
    std::vector<bool> anyOrder;
    for (int k = 0; k < int(plan.weights.size()); ++k) {
        if (!(plan.weights[std::size_t(k)] > 0)) continue;
        layerPositions.push_back(k);
        anyOrder.push_back(plan.rowsInAnyOrder && sources[std::size_t(k)]);
        RowSource rows = sources[std::size_t(k)];
        if (!rows)
            rows = [&store, slot = slotAt[std::size_t(k)]](Bitmap& band, int y0, int y1) {
                store.readRows(slot, y0, y1 - y0, band);
            };
        bands.layers.push_back({nullptr, std::move(rows), float(plan.weights[std::size_t(k)])});
    }
    setExposures(plan.settings, layerPositions, std::span(bands.layers));
    if (mergesNeighbourhoods(plan.settings.mode)) {
        std::vector<MergeLayer> merged;
        for (std::size_t k = 0; k < bands.layers.size(); ++k)
            merged.push_back({bands.layers[k].rows, bands.layers[k].weight, anyOrder[k]});
        return renderMerge(plan.settings.mode, plan.canvas, merged, plan.covered, consume,
                           plan.bandRows);
    }
    mergeBands(bands, stackMerge(plan.settings), consume);
}

}  // namespace Composite
