// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/codecs/deflate.h"

#include <zlib.h>

#include <bit>
#include <cstring>

#include "job/tessary_error.h"

namespace Encoders {

static_assert(std::endian::native == std::endian::little, "samples are split from memory order");

void predictFloatRows(std::uint16_t* samples, std::size_t rows, std::size_t rowSamples,
                      int stride) {
    std::vector<std::uint8_t> planes(rowSamples * 2);
    const auto step = std::size_t(stride);
    for (std::size_t y = 0; y < rows; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(samples + y * rowSamples);
        // The high bytes of the row's samples, then their low bytes: the exponents, which
        // change slowly, lie together.
        for (std::size_t i = 0; i < rowSamples; ++i) {
            planes[i] = row[2 * i + 1];
            planes[rowSamples + i] = row[2 * i];
        }
        for (std::size_t k = planes.size() - 1; k >= step && k < planes.size(); --k)
            planes[k] = std::uint8_t(planes[k] - planes[k - step]);
        std::memcpy(row, planes.data(), planes.size());
    }
}

void deflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    // Level 1: on predicted half floats of a merge its files are 4 % larger than level 3's
    // and take a tenth less time to save; the default level takes twice as long.
    constexpr int level = 1;
    uLongf length = compressBound(uLong(size));
    out.resize(length);
    if (compress2(out.data(), &length, data, uLong(size), level) != Z_OK)
        throw TessaryError("Cannot encode the output file.");
    out.resize(length);
}

}  // namespace Encoders
