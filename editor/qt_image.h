// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Engine pixels shown by Qt, without copying them.

#include <QImage>

#include "engine/image/image.h"

// A QImage over an 8-bit image's pixels (sharing them), tagged with its colour space when that
// is sRGB or Display P3. Null for other formats. Qt reads the ignored byte of rgbx8 as alpha,
// so such bitmaps go through makeOpaque first.
QImage qImageOf(const Composite::Image& image);
// An 8-bit image drawn into space for the screen, opaque. Throws TessaryError "Cannot allocate
// the output image."
QImage screenImageOf(const Composite::Image& image, const Composite::ColorSpaceRef& space);
// Sets the ignored fourth byte of every rgbx8 pixel to 255; other formats are left alone.
void makeOpaque(Composite::Bitmap& bitmap);
