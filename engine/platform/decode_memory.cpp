// SPDX-License-Identifier: GPL-3.0-or-later
// The one check of every decoder that a photo's pixels fit before they are allocated.
#include <cmath>
#include <string>

#include "engine/platform/decoder.h"
#include "engine/platform/system_memory.h"

namespace Composite::Decoder {

DecodeFailure notEnoughMemory(double width, double height) {
    const double megapixels = width * height / 1e6;
    if (!(megapixels >= 0.5 && megapixels < 1e15))
        return DecodeFailure("Not enough memory for this photo");
    return DecodeFailure("Not enough memory for a " + std::to_string(std::llround(megapixels)) +
                         "-megapixel photo");
}

void requireMemory(double width, double height, double bytes, std::size_t extraBytes) {
    const double limit = double(memoryForPixels());
    if (!(bytes >= 0) || bytes + double(extraBytes) > limit) throw notEnoughMemory(width, height);
}

}  // namespace Composite::Decoder
