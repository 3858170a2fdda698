// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// IEEE 754 half precision (binary16) samples: conversion to and from float, rounded to nearest
// even. The span conversions use the processor's conversion instructions where it has them;
// both ways give the same values.

#include <cstdint>

namespace Composite::HalfFloat {

std::uint16_t fromFloat(float value);  // beyond the half range: infinite; NaN stays NaN
float toFloat(std::uint16_t half);     // exact

// Whether the span conversions use the processor's instructions (x86 F16C with AVX, and the
// vector paths not turned off); code built for them may then run.
bool hasConversionInstructions();

// n pixels of four samples each.
void narrow(const float* in, int n, std::uint16_t* out);
void widen(const std::uint16_t* in, int n, float* out);

}  // namespace Composite::HalfFloat
