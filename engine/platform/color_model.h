// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the pixel loops need to know about a colour space, without any lcms2 type: its model
// (RGB matrix and curves, grey curve, or a profile only lcms2 can evaluate), the matrix to the
// D50 profile connection space, and tables of its transfer curves. Built in
// engine/platform/color_profiles.cpp.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/platform/color_space.h"
#include "engine/platform/matrix3.h"

namespace Composite {

// The shape of a transfer curve; the analytic ones are evaluated exactly, also beyond 0...1
// (mirrored at 0 as extended-range spaces are).
enum class Transfer { linear, sRGB, table };

double srgbDecode(double encoded);  // extended: sign-symmetric
double srgbEncode(double linear);

// Tables of one curve. Fine tables sample [0, 1] at fineSteps + 1 points and are read with
// linear interpolation; the 8 and 16-bit tables are exact per code value.
struct CurveTables {
    static constexpr int fineSteps = 65536;
    std::vector<float> decode8;     // 256 code values -> linear
    std::vector<float> decodeFine;  // encoded [0, 1] -> linear
    std::vector<float> encodeFine;  // linear [0, 1] -> encoded
    std::vector<float> decode16;    // 65536 code values -> linear, made on first use
    std::once_flag decode16Once;
    // Per interval of encodeFine: the 8-bit code of every linear value in it, or 256 where a
    // code boundary falls inside. Made on first use by the pixel loops
    // (engine/image/pixel_rows.cpp), whose arithmetic it stands for.
    std::vector<std::uint16_t> encode8;
    std::once_flag encode8Once;
};

struct LcmsProfileDeleter {
    void operator()(void* profile) const;
};

struct ColorSpace::Impl {
    enum class Model {
        rgb,   // three curves and a matrix
        gray,  // one curve; neutral
        lcms,  // evaluated through lcms2 transforms only (LUT-based, CMYK, Lab...)
    };
    Model model = Model::rgb;
    Transfer transfer = Transfer::sRGB;  // for rgb/gray; table means "from the profile"
    Matrix3 toXYZ{};                     // linear RGB -> D50 XYZ (rgb only)
    Matrix3 fromXYZ{};
    int channels = 3;  // colour channels of the profile's data (1 grey, 3 RGB, 4 CMYK)
    std::unique_ptr<void, LcmsProfileDeleter> profile;  // cmsHPROFILE
    // One table set per channel (all three point to one set when the curves are equal).
    std::array<std::shared_ptr<CurveTables>, 3> curves;
    // Opaque tone curves of the profile for building decode16 lazily (cmsToneCurve*).
    std::array<const void*, 3> toneCurves{};

    bool isLinear() const { return transfer == Transfer::linear; }
    const std::vector<float>& decode16(int channel) const;
};

// An lcms2 float transform from a profile-only space into linear sRGB, shared by the rows of
// one conversion (thread-safe: made without a cache).
class LcmsTransform {
  public:
    enum class Input { u8, u16, f32 };
    // Reads `channels` samples of `input` per pixel (with `skip` further samples ignored).
    LcmsTransform(const ColorSpace::Impl& source, Input input, int skip);
    ~LcmsTransform();
    LcmsTransform(const LcmsTransform&) = delete;
    LcmsTransform& operator=(const LcmsTransform&) = delete;
    explicit operator bool() const { return m_transform != nullptr; }
    // Converts n pixels into linear sRGB float RGB triplets.
    void run(const void* in, float* rgbOut, int n) const;

  private:
    void* m_transform = nullptr;
};

// Builds the spaces (engine/platform/color_profiles.cpp).
ColorSpaceRef makeNamedSpace(ColorSpace::Kind kind);

// A linear-light RGB space given by its matrix into linear sRGB (a camera's colours, for
// instance). It has no ICC profile.
ColorSpaceRef makeLinearSpace(std::string name, const Matrix3& toLinearSRGB);

}  // namespace Composite
