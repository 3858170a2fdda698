// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/platform/vector_paths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Composite::VectorPaths {

namespace {

bool allowedByEnvironment() {
    const char* value = std::getenv("TESSARY_SIMD");
    return !value || (std::strcmp(value, "off") != 0 && std::strcmp(value, "0") != 0);
}

// The environment's answer, taken once; a ScopedPlainPaths turns it off for its lifetime.
std::atomic<bool>& state() {
    static std::atomic<bool> allowed{allowedByEnvironment()};
    return allowed;
}

}  // namespace

bool enabled() {
    return state().load(std::memory_order_relaxed);
}

ScopedPlainPaths::ScopedPlainPaths() : m_previous(state().exchange(false)) {}

ScopedPlainPaths::~ScopedPlainPaths() {
    state().store(m_previous);
}

}  // namespace Composite::VectorPaths
