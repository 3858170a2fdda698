// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the engine's vector paths run: the F16C preview blend and half-float conversions,
// the SSE colour-row loader, the sorting lanes of the stacking modes, the lighten and darken
// fold and the AVX2 warp. Each has a plain twin that computes the same pixels; TESSARY_SIMD=off
// in the environment (read once, at the first question) makes every one of them take its twin,
// so that a fault in a vector path can be told from one in the arithmetic, on any processor.

namespace Composite::VectorPaths {

// False when TESSARY_SIMD is "off" (or "0"), or while a ScopedPlainPaths is open. A path also
// needs the processor to have its instructions; that each path asks itself.
bool enabled();

// Makes every thread take the plain paths while it lives (tests compare both ways in one
// process). Not for concurrent use with a render in flight.
class ScopedPlainPaths {
  public:
    ScopedPlainPaths();
    ~ScopedPlainPaths();
    ScopedPlainPaths(const ScopedPlainPaths&) = delete;
    ScopedPlainPaths& operator=(const ScopedPlainPaths&) = delete;

  private:
    bool m_previous;
};

}  // namespace Composite::VectorPaths
