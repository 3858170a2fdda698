// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's version: the build sets it once, from the project version in CMakeLists.txt.

#include <string_view>

inline constexpr std::string_view tessaryVersion = TESSARY_VERSION;
