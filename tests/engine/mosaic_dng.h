// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A camera raw file made in code: a mosaic DNG (one 16-bit sample per pixel behind an RGGB
// Bayer pattern, uncompressed) written with libtiff, of a scene whose colours the test knows.
// The camera's colours are linear sRGB (ColorMatrix1 is the XYZ to linear sRGB matrix), and
// each channel is recorded at its AsShotNeutral gain above BlackLevel, so that a decoder that
// applies the camera's white balance and matrix gets the scene back.

#include <tiffio.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace EngineTest {

// The upright scene: four flat quadrants, each a different colour, so that any turn or mirror
// of the picture moves a colour into another quadrant.
struct MosaicScene {
    static constexpr int width = 120;  // upright
    static constexpr int height = 80;
    using Colour = std::array<double, 3>;  // linear sRGB
    static constexpr std::array<Colour, 4> quadrants{{
        {0.60, 0.12, 0.08},  // top left: red
        {0.10, 0.45, 0.15},  // top right: green
        {0.08, 0.15, 0.55},  // bottom left: blue
        {0.30, 0.30, 0.30},  // bottom right: grey
    }};
    static Colour at(int x, int y) {
        return quadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
    }
};

struct MosaicOptions {
    int orientation = 1;                                   // EXIF orientation of the stored data
    std::array<float, 3> asShotNeutral{0.5f, 1.0f, 0.8f};  // camera's response to white
    std::uint16_t blackLevel = 512;
    std::uint32_t whiteLevel = 16383;
};

// The upright scene pixel that the stored pixel (column, row) holds under orientation.
inline MosaicScene::Colour storedColour(int column, int row, int orientation) {
    const int w = MosaicScene::width, h = MosaicScene::height;
    switch (orientation) {
        case 3:  // turned half a turn
            return MosaicScene::at(w - 1 - column, h - 1 - row);
        case 6:  // row 0 is the right side, column 0 the top
            return MosaicScene::at(w - 1 - row, column);
        case 8:  // row 0 is the left side, column 0 the bottom
            return MosaicScene::at(row, h - 1 - column);
        default:
            return MosaicScene::at(column, row);
    }
}

inline void writeMosaicDNG(const std::filesystem::path& path, const MosaicOptions& options) {
    const bool transposed = options.orientation >= 5;
    const int width = transposed ? MosaicScene::height : MosaicScene::width;  // stored
    const int height = transposed ? MosaicScene::width : MosaicScene::height;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) throw std::runtime_error("cannot create " + path.string());

    static const std::uint8_t dngVersion[4] = {1, 4, 0, 0};
    static const std::uint16_t patternDim[2] = {2, 2};
    static const std::uint8_t pattern[4] = {0, 1, 1, 2};  // R G / G B
    // XYZ (D65) to linear sRGB: the camera sees sRGB's primaries.
    static const float colorMatrix[9] = {3.2404542f,  -1.5371385f, -0.4985314f,
                                         -0.9692660f, 1.8760108f,  0.0415560f,
                                         0.0556434f,  -0.2040259f, 1.0572252f};
    const float black = options.blackLevel;
    const std::uint32_t white = options.whiteLevel;

    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, options.orientation);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Tessary");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Mosaic fixture");
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Tessary Mosaic fixture");
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, patternDim);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, options.asShotNeutral.data());
    TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, 1, &black);
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);

    std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int channel = pattern[(y % 2) * 2 + x % 2];
            const double recorded =
                storedColour(x, y, options.orientation)[channel] * options.asShotNeutral[channel];
            row[x] = std::uint16_t(std::lround(black + recorded * (white - black)));
        }
        if (TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0) < 0) {
            TIFFClose(tiff);
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    TIFFClose(tiff);
}

}  // namespace EngineTest
