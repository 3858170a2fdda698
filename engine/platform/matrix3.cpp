// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/platform/matrix3.h"

namespace Composite {

// Multiplies and inverts row-major 3 x 3 matrices directly; applied to a column vector,
// multiply(a, b) acts with b first, then a.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    // Zeroed because the loops accumulate into it.
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}

Matrix3 inverse(const Matrix3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // The transposed cofactors over the determinant: for diagonal (2, 4, 1), det is 8 and the
    // first entry 4 / 8 = 0.5.
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

}  // namespace Composite
