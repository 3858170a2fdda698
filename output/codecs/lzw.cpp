// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/codecs/lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Encoders {

namespace {

constexpr int clearCode = 256, endCode = 257, firstCode = 258;
constexpr int smallestWidth = 9, largestWidth = 12;
// The table starts again when the next code would be this one: libtiff never assigns 4094.
constexpr int fullCode = (1 << largestWidth) - 2;
constexpr std::int64_t ratioInterval = 10000;  // input bytes between two checks of the ratio

// Codes packed most significant bit first. Every put stores eight bytes (the buffer has room
// for them past the last code) and advances over the whole ones, without a loop.
class BitWriter {
  public:
    explicit BitWriter(std::uint8_t* out) : m_out(out), m_start(out) {}

    void put(unsigned code, int width) {
        m_bits = (m_bits << width) | code;
        m_count += width;
        std::uint64_t first = m_bits << (64 - m_count);  // m_count is 1 to 19
        if constexpr (std::endian::native == std::endian::little) first = __builtin_bswap64(first);
        std::memcpy(m_out, &first, 8);
        m_out += m_count >> 3;
        m_count &= 7;
        m_written += width;
    }
    // The last bits, padded with zeros to a byte; returns the bytes written.
    std::size_t finish() {
        if (m_count > 0) *m_out++ = std::uint8_t(m_bits << (8 - m_count));
        return std::size_t(m_out - m_start);
    }
    // Bits put since the count was last reset: the ratio's output side.
    std::int64_t written() const { return m_written; }
    void resetWritten() { m_written = 0; }

  private:
    std::uint8_t* m_out;
    std::uint8_t* m_start;
    std::uint64_t m_bits = 0;
    int m_count = 0;
    std::int64_t m_written = 0;
};

// Input bytes per output bit, in 24.8 fixed point, as libtiff measures it.
std::int64_t ratioOf(std::int64_t in, std::int64_t outBits) {
    if (in > 0x007fffff) {
        const std::int64_t scaled = outBits >> 8;
        return scaled == 0 ? 0x7fffffff : in / scaled;
    }
    return (in << 8) / outBits;
}

}  // namespace

LzwEncoder::LzwEncoder()
    : m_next(new std::uint16_t[std::size_t(1) << (largestWidth + 8)]()), m_used(fullCode) {}

void LzwEncoder::compress(const std::uint8_t* data, std::size_t size,
                          std::vector<std::uint8_t>& out) {
    // At most one code of 12 bits per input byte, one clear code per 3836 codes, the first
    // clear, a last clear and the end code, and the writer's eight bytes.
    out.resize(size + size / 2 + size / 2048 + 24);
    BitWriter bits(out.data());
    std::uint16_t* next = m_next.get();
    std::uint32_t* used = m_used.data();
    std::size_t usedCount = 0;
    int width = smallestWidth;
    int nextCode = firstCode;
    std::int64_t in = 0;  // input bytes since the table last started again
    std::int64_t checkpoint = ratioInterval;
    std::int64_t ratio = 0;
    const auto clearTable = [&] {
        for (std::size_t k = 0; k < usedCount; ++k) next[used[k]] = 0;
        usedCount = 0;
    };
    const auto restart = [&] {
        clearTable();
        ratio = 0;
        in = 0;
        bits.resetWritten();
        nextCode = firstCode;
        bits.put(clearCode, width);
        width = smallestWidth;
    };
    // A code was just assigned: the table starts again, or the codes widen, or the ratio is
    // checked (only one of these, as in libtiff).
    const auto assigned = [&] {
        if (nextCode == fullCode) {
            restart();
        } else if (nextCode > (1 << width) - 1) {
            ++width;
        } else if (in >= checkpoint) {
            checkpoint = in + ratioInterval;
            const std::int64_t now = ratioOf(in, bits.written());
            if (now <= ratio)
                restart();
            else
                ratio = now;
        }
    };
    if (size > 0) {
        bits.put(clearCode, width);
        unsigned string = data[0];
        in = 1;
        // Below this next code, an assignment changes nothing but the ratio's checks.
        int quiet = std::min(1 << width, fullCode);
        for (std::size_t i = 1; i < size; ++i) {
            const unsigned byte = data[i];
            ++in;
            const std::uint32_t entry = (string << 8) | byte;
            if (const std::uint16_t code = next[entry]) {
                string = code;
                continue;
            }
            bits.put(string, width);
            next[entry] = std::uint16_t(nextCode++);
            used[usedCount++] = entry;
            string = byte;
            if (nextCode >= quiet || in >= checkpoint) {
                assigned();
                quiet = std::min(1 << width, fullCode);
            }
        }
        // The last string; its code would take the next entry, which may widen the end code.
        bits.put(string, width);
        if (++nextCode == fullCode) {
            bits.put(clearCode, width);
            width = smallestWidth;
        } else if (nextCode > (1 << width) - 1) {
            ++width;
        }
    }
    bits.put(endCode, width);
    out.resize(bits.finish());
    clearTable();
}

void differenceRows(std::uint16_t* samples, std::size_t rows, std::size_t rowSamples, int stride) {
    for (std::size_t r = 0; r < rows; ++r, samples += rowSamples)
        for (std::size_t i = rowSamples; i-- > std::size_t(stride);)
            samples[i] = std::uint16_t(samples[i] - samples[i - std::size_t(stride)]);
}

}  // namespace Encoders
