// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The floating-point strips of a DNG: TIFF's floating-point predictor (each row's samples split
// into byte planes, most significant first, then every byte less the one a pixel before it) and
// Deflate (a zlib stream). One strip at a time; strips may be compressed on several threads at
// once.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Encoders {

// The floating-point predictor over rows of rowSamples 16-bit samples, `stride` samples to a
// pixel, in place: the bytes a reader's predictor turns back into these samples.
void predictFloatRows(std::uint16_t* samples, std::size_t rows, std::size_t rowSamples, int stride);

// bytes [data, data + size) as one zlib stream, into out (replacing its content).
// Throws TessaryError "Cannot encode the output file." when zlib fails.
void deflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

}  // namespace Encoders
