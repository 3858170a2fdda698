// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF encoder's LZW, against libtiff's own encoder: the same bytes for every kind of
// strip, whichever way its table starts again.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "output/codecs/lzw.h"
#include "output_test_support.h"

namespace {

using OutputTest::ScratchFolder;

class Lzw : public ScratchFolder {
  protected:
    // The one strip libtiff writes for samples (width x rows pixels of `channels` samples of
    // 8 or 16 bits), LZW, with or without horizontal prediction.
    template <class T>
    std::vector<std::uint8_t> libtiffStrip(const std::vector<T>& samples, int width, int rows,
                                           int channels, bool predict) {
        const std::string path = (folder() / "strip.tif").string();
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        EXPECT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, int(8 * sizeof(T)));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, predict ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        std::vector<T> copy = samples;  // libtiff may predict in place
        const auto bytes = tmsize_t(copy.size() * sizeof(T));
        EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, copy.data(), bytes), bytes);
        TIFFClose(tif);
        tif = TIFFOpen(path.c_str(), "r");
        EXPECT_TRUE(tif);
        std::vector<std::uint8_t> strip(std::size_t(TIFFRawStripSize(tif, 0)));
        EXPECT_EQ(TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size())),
                  tmsize_t(strip.size()));
        TIFFClose(tif);
        return strip;
    }

    std::vector<std::uint8_t> ours(const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> out;
        m_encoder.compress(bytes.data(), bytes.size(), out);
        return out;
    }

    Encoders::LzwEncoder m_encoder;  // reused: each strip must start from an empty table
};

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed, int range = 256) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) b = std::uint8_t(random() % unsigned(range));
    return bytes;
}

// Stretches of noise, narrow noise, one value and a short pattern, of random lengths: the
// table starts again when full and when the ratio falls, with checks of the ratio between.
std::vector<std::uint8_t> patchwork(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    for (int stretch = 0; stretch < 40; ++stretch) {
        const std::size_t n = 2000 + random() % 18000;
        const unsigned kind = random() % 4;
        for (std::size_t i = 0; i < n; ++i)
            bytes.push_back(kind == 0   ? std::uint8_t(random())
                            : kind == 1 ? std::uint8_t(random() % 5)
                            : kind == 2 ? std::uint8_t(77)
                                        : std::uint8_t(i % 11 * 13));
    }
    return bytes;
}

TEST_F(Lzw, EveryKindOfStripAsLibtiffWritesIt) {
    std::vector<std::uint8_t> compressibleThenNoise(60000);
    for (std::size_t i = 0; i < compressibleThenNoise.size(); ++i)
        compressibleThenNoise[i] =
            i < 35000 ? std::uint8_t(i % 7 * 30) : std::uint8_t(i * 7919 >> 3);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"one byte", {42}},
        {"noise: the table fills again and again", noise(100000, 1)},
        {"narrow noise: long strings", noise(200000, 2, 3)},
        {"one value: the ratio improves at every check", std::vector<std::uint8_t>(300000, 9)},
        // Once the noise starts, the ratio falls at the next check and the table starts again.
        {"compressible, then noise", compressibleThenNoise},
        {"patchwork 1", patchwork(1)},
        {"patchwork 2", patchwork(2)},
        {"patchwork 3", patchwork(3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ours(c.bytes), libtiffStrip(c.bytes, int(c.bytes.size()), 1, 1, false)) << c.what;
}

// The last code of a strip can widen the end code or fill the table (which then starts
// again before the end code): strips of every length through a whole table of noise.
TEST_F(Lzw, EveryStripLengthEndsAsLibtiffEndsIt) {
    const std::vector<std::uint8_t> all = noise(5200, 3);
    for (std::size_t n = 200; n <= all.size(); n += n < 3600 ? 97 : 1) {
        const std::vector<std::uint8_t> bytes(all.begin(), all.begin() + std::ptrdiff_t(n));
        ASSERT_EQ(ours(bytes), libtiffStrip(bytes, int(n), 1, 1, false)) << n << " bytes";
    }
}

TEST_F(Lzw, PredictedSixteenBitRowsAsLibtiffWritesThem) {
    const int width = 301, rows = 5;
    std::mt19937 random(4);
    std::vector<std::uint16_t> samples(std::size_t(width) * rows * 3);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::uint16_t(20000 + i % 903 * 40 + random() % 1500);
    samples[3] = 0, samples[6] = 65535;  // differences that wrap around
    std::vector<std::uint16_t> predicted = samples;
    Encoders::differenceRows(predicted.data(), rows, std::size_t(width) * 3, 3);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(predicted.data());
    EXPECT_EQ(ours({bytes, bytes + predicted.size() * 2}),
              libtiffStrip(samples, width, rows, 3, true));
}

}  // namespace
