// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// 3 x 3 matrices of doubles: the colour spaces' conversions and the projective maps of
// alignment are both products of them.

#include <array>

namespace Composite {

using Matrix3 = std::array<double, 9>;  // row-major

Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Matrix3 inverse(const Matrix3& m);  // of an invertible matrix

}  // namespace Composite
