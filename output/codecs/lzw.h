// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TIFF's LZW compression of one strip, bit for bit as libtiff writes it: the same codes, the
// same widths, and the same points at which the table starts again (when it is full, and when
// the ratio of input to output, checked every 10000 input bytes, stops improving). libtiff
// finds a string's code through a hash table; this encoder looks it up directly, one table row
// of 256 codes per string, which is several times faster on photographs and gives the same
// bytes. One encoder per thread: it owns its table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Encoders {

class LzwEncoder {
  public:
    LzwEncoder();

    // The compressed strip of bytes [data, data + size), into out (replacing its content).
    void compress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

  private:
    // The code of each string extended by one byte, at string * 256 + byte; 0 where there is
    // none yet (no string has a code below 258).
    std::unique_ptr<std::uint16_t[]> m_next;
    std::vector<std::uint32_t> m_used;  // the entries of m_next that are set, in m_used[0, n)
};

// TIFF's horizontal predictor for 16-bit samples, in place: each sample of a row minus the
// one `stride` samples before it, modulo 2^16, over rows of rowSamples samples.
void differenceRows(std::uint16_t* samples, std::size_t rows, std::size_t rowSamples, int stride);

}  // namespace Encoders
