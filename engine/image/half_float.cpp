// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/image/half_float.h"

#include <cstring>

#include "engine/platform/vector_paths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TESSARY_F16C 1
#endif

namespace Composite::HalfFloat {

// IEEE binary16 from binary32, rounded to nearest even, as the F16C instructions round.
std::uint16_t fromFloat(float value) {
    std::uint32_t f;
    std::memcpy(&f, &value, 4);
    const std::uint32_t sign = (f >> 16) & 0x8000u;
    const std::uint32_t magnitude = f & 0x7fffffffu;
    if (magnitude >= 0x7f800000u)  // infinity or NaN (kept quiet)
        return std::uint16_t(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0u));
    if (magnitude >= 0x477ff000u) return std::uint16_t(sign | 0x7c00u);  // rounds past 65504
    if (magnitude < 0x38800000u) {  // below the smallest normal half: a subnormal or zero
        if (magnitude < 0x33000000u) return std::uint16_t(sign);
        const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        const int shift = 126 - int(magnitude >> 23);  // 14 to 24
        const std::uint32_t kept = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        const bool up = rest > halfway || (rest == halfway && (kept & 1));
        return std::uint16_t(sign | (kept + (up ? 1 : 0)));
    }
    const std::uint32_t rebased = magnitude - 0x38000000u;  // exponent bias 127 -> 15
    const std::uint32_t kept = rebased >> 13;
    const std::uint32_t rest = rebased & 0x1fffu;
    const bool up = rest > 0x1000u || (rest == 0x1000u && (kept & 1));
    return std::uint16_t(sign | (kept + (up ? 1 : 0)));  // a carry rounds into the exponent
}

float toFloat(std::uint16_t half) {
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t f;
    if (exponent == 0x1f) {
        f = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        f = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        f = sign;
    } else {
        int e = 113;
        while (!(mantissa & 0x400u)) mantissa <<= 1, --e;
        f = sign | (std::uint32_t(e) << 23) | ((mantissa & 0x3ffu) << 13);
    }
    float value;
    std::memcpy(&value, &f, 4);
    return value;
}

namespace {

#ifdef TESSARY_F16C
// F16C and AVX in CPUID, and the operating system saving the AVX registers (OSXSAVE, then
// XCR0's SSE and AVX state bits). Read through CPUID rather than __builtin_cpu_supports, whose
// feature names differ between compilers.
bool detectF16C() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned wanted = bit_F16C | bit_AVX | bit_OSXSAVE;
    if ((ecx & wanted) != wanted) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0x6u) == 0x6u;
}

bool hasF16C() {
    static const bool supported = detectF16C();
    return supported;
}

// n pixels: four halves in, four floats out, one instruction a pixel.
__attribute__((target("f16c"))) void widenF16C(const std::uint16_t* in, int n, float* out) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m256 two =
            _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i)));
        _mm256_storeu_ps(out + 4 * i, two);
    }
    for (; i < n; ++i) {
        const __m128 one =
            _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4 * i)));
        _mm_storeu_ps(out + 4 * i, one);
    }
}

__attribute__((target("f16c"))) void narrowF16C(const float* in, int n, std::uint16_t* out) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128i two = _mm256_cvtps_ph(_mm256_loadu_ps(in + 4 * i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), two);
    }
    for (; i < n; ++i) {
        const __m128i one = _mm_cvtps_ph(_mm_loadu_ps(in + 4 * i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), one);
    }
}
#endif

}  // namespace

bool hasConversionInstructions() {
#ifdef TESSARY_F16C
    return hasF16C() && VectorPaths::enabled();
#else
    return false;
#endif
}

void narrow(const float* in, int n, std::uint16_t* out) {
#ifdef TESSARY_F16C
    if (hasConversionInstructions()) return narrowF16C(in, n, out);
#endif
    for (int i = 0; i < 4 * n; ++i) out[i] = fromFloat(in[i]);
}

void widen(const std::uint16_t* in, int n, float* out) {
#ifdef TESSARY_F16C
    if (hasConversionInstructions()) return widenF16C(in, n, out);
#endif
    for (int i = 0; i < 4 * n; ++i) out[i] = toFloat(in[i]);
}

}  // namespace Composite::HalfFloat
