// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/platform/color_space.h"

#include "engine/platform/color_model.h"

namespace Composite {

ColorSpace::ColorSpace(Kind kind, std::string name, std::vector<std::uint8_t> profile,
                       std::shared_ptr<const Impl> impl)
    : m_kind(kind),
      m_name(std::move(name)),
      m_profile(std::move(profile)),
      m_impl(std::move(impl)) {}

// Function-local statics: created once on first use, safely when several threads get there
// at the same time, and never released.
const ColorSpaceRef& sRGB() {
    static const ColorSpaceRef space = makeNamedSpace(ColorSpace::Kind::sRGB);
    return space;
}

const ColorSpaceRef& displayP3() {
    static const ColorSpaceRef space = makeNamedSpace(ColorSpace::Kind::displayP3);
    return space;
}

const ColorSpaceRef& linearSRGB() {
    static const ColorSpaceRef space = makeNamedSpace(ColorSpace::Kind::linearSRGB);
    return space;
}

const ColorSpaceRef& linearRec2020() {
    static const ColorSpaceRef space = makeNamedSpace(ColorSpace::Kind::linearRec2020);
    return space;
}

const ColorSpaceRef& deviceGray() {
    static const ColorSpaceRef space = makeNamedSpace(ColorSpace::Kind::deviceGray);
    return space;
}

}  // namespace Composite
