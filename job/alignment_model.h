// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How photos are lined up before they are blended: one row per model, read by the command line,
// the job manifest, the engine and the composite's metadata alike.

#include <array>
#include <string_view>

#include "job/choices.h"

enum class AlignmentModel {
    similarity,  // shift, rotation and scale: handheld frames of a distant scene
    homography,  // a full perspective map: close scenes shot from slightly different places
};

struct AlignmentModelInfo {
    AlignmentModel value;
    std::string_view commandLineName;  // tessary-compose --align, the manifest's "align", metadata
};

inline constexpr std::array<AlignmentModelInfo, 2> alignmentModels{{
    {AlignmentModel::similarity, "similarity"},
    {AlignmentModel::homography, "homography"},
}};
static_assert(Choices::inDeclarationOrder(alignmentModels));
