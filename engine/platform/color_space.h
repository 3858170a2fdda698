// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Colour spaces. Every conversion between two spaces is colour-managed: the four working spaces
// of the engine (sRGB, Display P3, extended linear sRGB, linear BT.2020) are D65 RGB spaces
// evaluated exactly from their primaries and transfer functions; spaces read from a file's ICC
// profile go through lcms2. Spaces are immutable and shared; the named ones are created once,
// thread-safely, on first use. The platform layer's decoders tag their pixels with these spaces,
// and everything above uses them, so they live here, below the engine.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Composite {

class ColorSpace;
using ColorSpaceRef = std::shared_ptr<const ColorSpace>;

class ColorSpace {
  public:
    enum class Kind { sRGB, displayP3, linearSRGB, linearRec2020, deviceGray, icc };

    // A space described by an ICC profile, such as one embedded in a photo. Returns nullptr
    // when lcms2 cannot use the profile (callers then treat the pixels as sRGB).
    static ColorSpaceRef fromICC(std::vector<std::uint8_t> profile);
    // The space of a screen from the ICC profile its desktop sets: only an RGB matrix profile,
    // the kind every pixel loop can draw into. nullptr for any other (the screen is then sRGB).
    static ColorSpaceRef ofScreen(std::vector<std::uint8_t> profile);

    Kind kind() const { return m_kind; }
    const std::string& name() const { return m_name; }
    // The ICC profile that describes this space, as embedded in TIFF and JPEG files. For
    // linearSRGB it is a linear-light sRGB profile (values beyond 0...1 are not representable
    // in integer files, so it is only used for float data).
    const std::vector<std::uint8_t>& iccProfile() const { return m_profile; }

    struct Impl;  // the lcms2 side; defined in the platform layer
    const Impl& impl() const { return *m_impl; }

    ColorSpace(Kind kind, std::string name, std::vector<std::uint8_t> profile,
               std::shared_ptr<const Impl> impl);

  private:
    Kind m_kind;
    std::string m_name;
    std::vector<std::uint8_t> m_profile;
    std::shared_ptr<const Impl> m_impl;
};

// The shared colour spaces, each created once on first use.
const ColorSpaceRef& sRGB();
const ColorSpaceRef& displayP3();
const ColorSpaceRef& linearSRGB();     // extended range: the working space
const ColorSpaceRef& linearRec2020();  // DNG image data
const ColorSpaceRef& deviceGray();     // white-edge masks

}  // namespace Composite
