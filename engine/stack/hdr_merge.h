// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Merging bracketed exposures in linear light: at each pixel the values of every photo that
// exposed it well, each divided by its exposure (multiplied by its gain, to the canvas photo's
// exposure), averaged per channel with the weight of their inverse noise variance.
//
// - Noise: a value v recorded by the sensor has variance read^2 + shot * v; divided by its
//   exposure t it has t^-2 times that. Weighting by the inverse is the least-noise unbiased
//   mean (the classic hat weight gives a long exposure's well-exposed shadows no more say than
//   a short one's noisy ones, and so leaves several times the noise there).
// - Clipping: each channel's weight falls to 0 between clipStart and clipEnd of its own value,
//   and clipped values never count. Per channel, not per pixel: where a long exposure clips
//   one channel, its other channels are still its least noisy values (dropping them too leaves
//   about an eighth more error where a frame clips), and with the exposures right the frames
//   agree channel by channel.
// - Ghosts: a value that differs from the reference layer's (the canvas photo) by more than
//   their noise allows, plus a tolerance for the curves of processed photos, is left out, so a
//   moving object appears as in the reference photo, once. Where a channel of the reference is
//   clipped, a value of that channel darker than what clipped it is left out in the same way.
// - Opacities scale the weights. Where nothing counts (every frame clipped there), the pixel
//   is the shortest exposure's, normalised: the brightest value any frame could tell.
// - A pixel with a channel that is not a finite number (NaN or infinite, as a float file may
//   hold) counts as no value of its frame: not merged, no reference, 0 where no frame has one.
// The principles of the engine (engine/README.md) and engine/stack/stack.h hold.

#include <span>

#include "engine/image/image.h"
#include "engine/stack/stack.h"

namespace Composite::HdrMerge {

inline constexpr float clipStart = 0.90f;        // weights start to fall off here (largest channel)
inline constexpr float clipEnd = 0.97f;          // clipped from here
inline constexpr float readNoise = 1.0f / 1024;  // standard deviation at black, white = 1
inline constexpr float shotNoise = 1.0f / 16384;  // variance per unit of signal
inline constexpr float ghostTolerance = 0.15f;    // relative, beyond the noise

// Pixel x of the rows `layers` (n > 0 indices into rows, each covering x), merged into out
// (3 floats): the rows' values as recorded, their weights, gains and reference.
void mergePixel(std::span<const StackRow> rows, const int* layers, int n, int x, float kappa,
                float* out);

// combineRow for the HDR merge: every pixel of the rows merged, alpha 1; layers that do not
// cover a pixel are left out of it.
void combineRow(std::span<const StackRow> rows, int width, float kappa, float* out,
                std::vector<int>& covering);

// The screen's view of a merge: values up to shoulder as they are (the canvas photo's
// exposure), brighter ones rolled off smoothly towards white instead of clipped, each pixel
// scaled as a whole so that its hue stays. width pixels of 4 floats, in place. The preview
// only: the file keeps the scene's values.
inline constexpr float shoulder = 0.6f;
void toneMapForScreen(float* pixels, int width);

// image (any format and space) in linearSRGB rgbaFloat with toneMapForScreen applied to every
// row: the screen's view of a merge that was rendered whole. Throws TessaryError "Cannot
// allocate the output image."
Image toneMappedForScreen(const Image& image);

}  // namespace Composite::HdrMerge
