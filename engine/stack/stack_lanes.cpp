// SPDX-License-Identifier: GPL-3.0-or-later
// The lane path of the stacking modes: four pixels of every layer in SSE registers, one pixel
// (its four channels, alpha included and ignored) in each vector, sorted by Batcher's
// odd-even merge network (beyond 32 layers two vectors a step, where the processor has AVX).
#include "engine/stack/stack_lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/platform/vector_paths.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define TESSARY_STACK_LANES 1
#endif

namespace Composite::StackLanes {

#ifdef TESSARY_STACK_LANES

namespace {

// Weights whose sums of any subset are exact in float, and small enough that the median's
// tolerance (a millionth of the total) stays below half a unit: the float sums then take every
// decision that the general path's double sums take.
constexpr float largestTotal = 262144;
constexpr int largestScale = 16;  // weights of up to 16 binary places after the point

// Batcher's odd-even merge sort for the next power of two above n, without the comparators
// that touch positions n and above: those would hold +infinity, which a comparator never moves.
std::vector<std::pair<int, int>> sortingNetwork(int n) {
    int size = 1;
    while (size < n) size *= 2;
    std::vector<std::pair<int, int>> network;
    for (int p = 1; p < size; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < size; j += 2 * k)
                for (int i = 0; i < k && i + j + k < n; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        network.emplace_back(i + j, i + j + k);
    return network;
}

constexpr int G = pixels;  // vectors of one layer, side by side: lanes[layer * G + g]

__m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
__m128 absolute(__m128 v) {
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
}
bool any(__m128 mask) {
    return _mm_movemask_ps(mask) != 0;
}
bool all(__m128 mask) {
    return _mm_movemask_ps(mask) == 0xf;
}

// The working arrays of one combine, n vectors of G each, carved from the scratch.
struct Lanes {
    __m128* values;   // the layers' values, in layer order
    __m128* sorted;   // sorted copy
    __m128* weights;  // the sorted copy's weights
    __m128* keep;     // the clipped mean's kept values (all bits set) ...
    __m128* next;     // ... and those of its next round
};

Lanes carve(StackScratch& scratch, int n) {
    const std::size_t vectors = 5 * std::size_t(n) * G;
    scratch.lanes.resize(4 * vectors + 4);
    void* base = scratch.lanes.data();
    std::size_t space = scratch.lanes.size() * sizeof(float);
    auto* v = static_cast<__m128*>(std::align(16, vectors * 16, base, space));
    const std::size_t step = std::size_t(n) * G;
    return {v, v + step, v + 2 * step, v + 3 * step, v + 4 * step};
}

// Sorts each lane of v ascending; the weights follow their values.
void sortWeightedNarrow(__m128* v, __m128* w, const std::vector<std::pair<int, int>>& network) {
    for (const auto& [a, b] : network) {
        __m128 *va = v + a * G, *vb = v + b * G, *wa = w + a * G, *wb = w + b * G;
        for (int g = 0; g < G; ++g) {
            const __m128 x = va[g], y = vb[g];
            const __m128 swap = _mm_cmplt_ps(y, x);
            va[g] = _mm_min_ps(x, y);
            vb[g] = _mm_max_ps(x, y);
            const __m128 t = _mm_and_ps(_mm_xor_ps(wa[g], wb[g]), swap);
            wa[g] = _mm_xor_ps(wa[g], t);
            wb[g] = _mm_xor_ps(wb[g], t);
        }
    }
}

void sortValuesNarrow(__m128* v, const std::vector<std::pair<int, int>>& network) {
    for (const auto& [a, b] : network) {
        __m128 *va = v + a * G, *vb = v + b * G;
        for (int g = 0; g < G; ++g) {
            const __m128 x = va[g], y = vb[g];
            va[g] = _mm_min_ps(x, y);
            vb[g] = _mm_max_ps(x, y);
        }
    }
}

// The same comparators on two of a position's vectors at once, for processors with AVX: each
// lane takes the same minimum, maximum and comparison, so the order is the narrow one's.
[[gnu::target("avx")]] void sortWeightedWide(__m128* v, __m128* w,
                                             const std::vector<std::pair<int, int>>& network) {
    static_assert(G % 2 == 0);
    auto* vf = reinterpret_cast<float*>(v);
    auto* wf = reinterpret_cast<float*>(w);
    for (const auto& [a, b] : network) {
        for (int h = 0; h < G * 4; h += 8) {
            float *va = vf + a * G * 4 + h, *vb = vf + b * G * 4 + h;
            float *wa = wf + a * G * 4 + h, *wb = wf + b * G * 4 + h;
            const __m256 x = _mm256_loadu_ps(va), y = _mm256_loadu_ps(vb);
            const __m256 swap = _mm256_cmp_ps(y, x, _CMP_LT_OS);
            _mm256_storeu_ps(va, _mm256_min_ps(x, y));
            _mm256_storeu_ps(vb, _mm256_max_ps(x, y));
            const __m256 p = _mm256_loadu_ps(wa), q = _mm256_loadu_ps(wb);
            const __m256 t = _mm256_and_ps(_mm256_xor_ps(p, q), swap);
            _mm256_storeu_ps(wa, _mm256_xor_ps(p, t));
            _mm256_storeu_ps(wb, _mm256_xor_ps(q, t));
        }
    }
}

[[gnu::target("avx")]] void sortValuesWide(__m128* v,
                                           const std::vector<std::pair<int, int>>& network) {
    auto* vf = reinterpret_cast<float*>(v);
    for (const auto& [a, b] : network) {
        for (int h = 0; h < G * 4; h += 8) {
            float *va = vf + a * G * 4 + h, *vb = vf + b * G * 4 + h;
            const __m256 x = _mm256_loadu_ps(va), y = _mm256_loadu_ps(vb);
            _mm256_storeu_ps(va, _mm256_min_ps(x, y));
            _mm256_storeu_ps(vb, _mm256_max_ps(x, y));
        }
    }
}

// The processor asked once (a plain call: sanitizers could not yet run a loader's resolver).
bool hasWideVectors() {
    static const bool wide = __builtin_cpu_supports("avx");
    return wide;
}

void sortWeighted(__m128* v, __m128* w, const std::vector<std::pair<int, int>>& network) {
    (hasWideVectors() ? sortWeightedWide : sortWeightedNarrow)(v, w, network);
}

void sortValues(__m128* v, const std::vector<std::pair<int, int>>& network) {
    (hasWideVectors() ? sortValuesWide : sortValuesNarrow)(v, network);
}

// The weighted median of sorted lanes (the vectors of one pixel, `stride` apart), as StackMath
// defines it.
__m128 sortedMedian(const __m128* v, const __m128* w, int n, int stride, const StackScratch& s) {
    if (s.laneEqual) {
        const int m = n / 2;
        return n % 2
                   ? v[m * stride]
                   : _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(v[(m - 1) * stride], v[m * stride]));
    }
    const double total = s.laneTotal;
    const __m128 low = _mm_set1_ps(float(total * 0.5 - total * 1e-6));
    const __m128 high = _mm_set1_ps(float(total * 0.5 + total * 1e-6));
    __m128 result = v[(n - 1) * stride], found = _mm_setzero_ps(), cumulative = _mm_setzero_ps();
    for (int i = 0; i < n; ++i) {
        cumulative = _mm_add_ps(cumulative, w[i * stride]);
        const __m128 reached = _mm_andnot_ps(found, _mm_cmpge_ps(cumulative, low));
        if (!any(reached)) continue;
        const __m128 value = v[i * stride];
        // Exactly half the weight at or below this value: the middle of it and the next.
        const __m128 middle =
            i + 1 < n ? _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(value, v[(i + 1) * stride]))
                      : value;
        result = select(reached, select(_mm_cmple_ps(cumulative, high), middle, value), result);
        found = _mm_or_ps(found, reached);
        if (all(found)) break;
    }
    return result;
}

// Up to this many layers, the network is known when compiling: its comparators work on
// registers rather than memory.
constexpr int fixedLargest = 32;

struct Comparator {
    int a, b;
};

template <class Visit>
constexpr void forEachComparator(int n, Visit visit) {
    int size = 1;
    while (size < n) size *= 2;
    for (int p = 1; p < size; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < size; j += 2 * k)
                for (int i = 0; i < k && i + j + k < n; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) visit(i + j, i + j + k);
}

constexpr int comparatorCount(int n) {
    int count = 0;
    forEachComparator(n, [&](int, int) { ++count; });
    return count;
}

template <int N>
struct FixedNetwork {
    static constexpr std::array<Comparator, comparatorCount(N)> comparators = [] {
        std::array<Comparator, comparatorCount(N)> list{};
        int at = 0;
        forEachComparator(N, [&](int a, int b) { list[std::size_t(at++)] = {a, b}; });
        return list;
    }();
    static constexpr auto order = std::make_index_sequence<comparators.size()>();

    template <std::size_t... I>
    static void sort([[maybe_unused]] __m128* v, std::index_sequence<I...>) {
        (exchange(v[comparators[I].a], v[comparators[I].b]), ...);
    }
    template <std::size_t... I>
    static void sort([[maybe_unused]] __m128* v, [[maybe_unused]] __m128* w,
                     std::index_sequence<I...>) {
        (exchange(v[comparators[I].a], v[comparators[I].b], w[comparators[I].a],
                  w[comparators[I].b]),
         ...);
    }
    [[gnu::always_inline]] static void exchange(__m128& x, __m128& y) {
        const __m128 low = _mm_min_ps(x, y);
        y = _mm_max_ps(x, y);
        x = low;
    }
    [[gnu::always_inline]] static void exchange(__m128& x, __m128& y, __m128& wx, __m128& wy) {
        const __m128 t = _mm_and_ps(_mm_xor_ps(wx, wy), _mm_cmplt_ps(y, x));
        exchange(x, y);
        wx = _mm_xor_ps(wx, t);
        wy = _mm_xor_ps(wy, t);
    }

    // The weighted median of the vectors load(0) to load(N - 1).
    template <class Load>
    static __m128 median(const Load& load, const StackScratch& s) {
        __m128 v[N], w[N];
        for (int i = 0; i < N; ++i) v[i] = load(i);
        if (s.laneEqual) {
            sort(v, order);
            return sortedMedian(v, v, N, 1, s);  // equal weights are not read
        }
        for (int i = 0; i < N; ++i) w[i] = _mm_set1_ps(s.laneWeights[std::size_t(i)]);
        sort(v, w, order);
        return sortedMedian(v, w, N, 1, s);
    }
};

// FixedNetwork<n>::median for n of 1 to sizeof...(I).
template <class Load, std::size_t... I>
__m128 fixedMedian(int n, const Load& load, const StackScratch& s, std::index_sequence<I...>) {
    __m128 result = _mm_setzero_ps();
    (void)((n == int(I) + 1 && (result = FixedNetwork<int(I) + 1>::median(load, s), true)) || ...);
    return result;
}

// The weighted median of each lane of values (n vectors of G), sorting a copy.
void median(const Lanes& l, int n, const StackScratch& s, __m128* out) {
    if (n <= fixedLargest) {
        for (int g = 0; g < G; ++g)
            out[g] = fixedMedian(
                n, [&](int i) { return l.values[i * G + g]; }, s,
                std::make_index_sequence<fixedLargest>());
        return;
    }
    std::copy(l.values, l.values + n * G, l.sorted);
    if (s.laneEqual) {
        sortValues(l.sorted, s.network);
    } else {
        for (int i = 0; i < n; ++i)
            std::fill(l.weights + i * G, l.weights + (i + 1) * G, _mm_set1_ps(s.laneWeights[i]));
        sortWeighted(l.sorted, l.weights, s.network);
    }
    for (int g = 0; g < G; ++g) out[g] = sortedMedian(l.sorted + g, l.weights + g, n, G, s);
}

// StackMath::clippedMean in each lane, step for step.
void clippedMean(const Lanes& l, int n, float kappa, const StackScratch& s, __m128* out) {
    constexpr int rounds = 5;
    const float* weight = s.laneWeights.data();
    __m128 centre[G], limit[G];
    median(l, n, s, centre);
    // The deviations from the median, in the keep arrays until the rounds begin.
    for (int i = 0; i < n; ++i)
        for (int g = 0; g < G; ++g)
            l.keep[i * G + g] = absolute(_mm_sub_ps(l.values[i * G + g], centre[g]));
    median({l.keep, l.sorted, l.weights, l.keep, l.next}, n, s, limit);
    for (int g = 0; g < G; ++g) limit[g] = _mm_mul_ps(_mm_set1_ps(kappa * s.laneSpread), limit[g]);

    const __m128 half = _mm_set1_ps(s.laneTotal * 0.5f);
    const __m128 ones = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int g = 0; g < G; ++g) {
        __m128 active = ones, mean = _mm_setzero_ps();
        for (int round = 0; round < rounds; ++round) {
            __m128 kept = _mm_setzero_ps();
            for (int i = 0; i < n; ++i) {
                const __m128 in =
                    _mm_cmple_ps(absolute(_mm_sub_ps(l.values[i * G + g], centre[g])), limit[g]);
                l.next[i * G + g] = in;
                kept = _mm_add_ps(kept, _mm_and_ps(in, _mm_set1_ps(weight[i])));
            }
            // At least half of the weight stays: the nearest rejected values come back first,
            // the first layer of equally near ones first.
            for (__m128 need = _mm_and_ps(active, _mm_cmplt_ps(kept, half)); any(need);
                 need = _mm_and_ps(need, _mm_cmplt_ps(kept, half))) {
                __m128 nearest = _mm_setzero_ps(), index = _mm_set1_ps(-1), has = _mm_setzero_ps();
                for (int i = 0; i < n; ++i) {
                    const __m128 distance = absolute(_mm_sub_ps(l.values[i * G + g], centre[g]));
                    const __m128 better = _mm_and_ps(
                        _mm_andnot_ps(l.next[i * G + g], need),
                        _mm_or_ps(_mm_andnot_ps(has, ones), _mm_cmplt_ps(distance, nearest)));
                    nearest = select(better, distance, nearest);
                    index = select(better, _mm_set1_ps(float(i)), index);
                    has = _mm_or_ps(has, better);
                }
                for (int i = 0; i < n; ++i) {
                    const __m128 hit = _mm_and_ps(need, _mm_cmpeq_ps(index, _mm_set1_ps(float(i))));
                    l.next[i * G + g] = _mm_or_ps(l.next[i * G + g], hit);
                    kept = _mm_add_ps(kept, _mm_and_ps(hit, _mm_set1_ps(weight[i])));
                }
            }
            // The round's values are kept (where the lane goes on) and their mean taken.
            __m128i difference = _mm_setzero_si128();
            __m128 sum = _mm_setzero_ps(), weights = _mm_setzero_ps();
            for (int i = 0; i < n; ++i) {
                const __m128 was = l.keep[i * G + g], next = l.next[i * G + g];
                difference = _mm_or_si128(difference, _mm_castps_si128(_mm_xor_ps(was, next)));
                const __m128 k = select(active, next, was), w = _mm_set1_ps(weight[i]);
                l.keep[i * G + g] = k;
                sum = select(k, _mm_add_ps(sum, _mm_mul_ps(w, l.values[i * G + g])), sum);
                weights = select(k, _mm_add_ps(weights, w), weights);
            }
            mean = _mm_div_ps(sum, weights);
            const __m128 changed =
                round == 0
                    ? ones
                    : _mm_andnot_ps(
                          _mm_castsi128_ps(_mm_cmpeq_epi32(difference, _mm_setzero_si128())), ones);
            active = _mm_and_ps(active, changed);
            if (!any(active)) break;
            // Once the outliers are out, the mean of the rest is the better centre.
            centre[g] = select(active, mean, centre[g]);
        }
        out[g] = mean;
    }
}

}  // namespace

bool prepare(const StackSettings& settings, std::span<const StackRow> rows, StackScratch& scratch) {
    const int n = int(rows.size());
    if (n == 0 || !VectorPaths::enabled()) return false;
    if (settings.mode == StackMode::lighten || settings.mode == StackMode::darken) return true;
    if (settings.mode != StackMode::median && settings.mode != StackMode::clipped) return false;
    // The smallest power of two that makes every weight whole.
    float scale = 1;
    for (int k = 0;; ++k, scale *= 2) {
        if (k > largestScale) return false;
        bool whole = true;
        for (const StackRow& row : rows)
            whole = whole && std::floor(row.weight * scale) == row.weight * scale;
        if (whole) break;
    }
    scratch.laneWeights.resize(std::size_t(n));
    double total = 0;
    for (int i = 0; i < n; ++i) {
        scratch.laneWeights[std::size_t(i)] = rows[std::size_t(i)].weight * scale;
        total += scratch.laneWeights[std::size_t(i)];
    }
    if (!(total <= largestTotal)) return false;
    scratch.laneTotal = float(total);
    scratch.laneSpread = StackMath::spreadScale(scratch.laneWeights.data(), n);
    scratch.laneEqual = std::all_of(scratch.laneWeights.begin(), scratch.laneWeights.end(),
                                    [&](float w) { return w == scratch.laneWeights[0]; });
    if (scratch.networkSize != n) {
        scratch.network = sortingNetwork(n);
        scratch.networkSize = n;
    }
    return true;
}

// Pixels ahead of a combine whose layer rows are prefetched: four combines.
constexpr int prefetchAhead = 4 * G;

void combine(const StackSettings& settings, std::span<const StackRow> rows, int x, int count,
             float* out, StackScratch& scratch) {
    const int n = int(rows.size());
    __m128 result[G];
    if (settings.mode == StackMode::lighten || settings.mode == StackMode::darken) {
        const bool lighten = settings.mode == StackMode::lighten;
        for (int g = 0; g < count; ++g) {
            const std::size_t at = 4 * std::size_t(x + g);
            __m128 r = _mm_loadu_ps(rows[0].pixels + at);
            // As max_element and min_element: the first of equal extremes.
            for (int i = 1; i < n; ++i) {
                const __m128 v = _mm_loadu_ps(rows[std::size_t(i)].pixels + at);
                r = lighten ? _mm_max_ps(v, r) : _mm_min_ps(v, r);
            }
            result[g] = r;
        }
    } else if (settings.mode == StackMode::median && n <= fixedLargest) {
        // Straight from the rows into the network's registers, only the pixels asked for.
        for (int g = 0; g < count; ++g) {
            const std::size_t at = 4 * std::size_t(x + g);
            result[g] = fixedMedian(
                n, [&](int i) { return _mm_loadu_ps(rows[std::size_t(i)].pixels + at); }, scratch,
                std::make_index_sequence<fixedLargest>());
        }
    } else {
        const Lanes l = carve(scratch, n);
        // Pixels past the row's end repeat its last one: their lanes are computed and dropped.
        // The rows are more streams than the processor follows by itself: each layer's pixels
        // a few combines ahead are asked for now (a hint, harmless past the row's end: the
        // address is only computed, as an integer).
        for (int i = 0; i < n; ++i) {
            const float* row = rows[std::size_t(i)].pixels;
            const std::uintptr_t ahead =
                reinterpret_cast<std::uintptr_t>(row) + 16 * std::uintptr_t(x + prefetchAhead);
            _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
            for (int g = 0; g < G; ++g)
                l.values[i * G + g] =
                    _mm_loadu_ps(row + 4 * std::size_t(x + std::min(g, count - 1)));
        }
        if (settings.mode == StackMode::median)
            median(l, n, scratch, result);
        else
            clippedMean(l, n, float(settings.kappa), scratch, result);
    }
    for (int g = 0; g < count; ++g) {
        _mm_storeu_ps(out + 4 * g, result[g]);
        out[4 * g + 3] = 1.0f;
    }
}

#else

bool prepare(const StackSettings&, std::span<const StackRow>, StackScratch&) {
    return false;
}

void combine(const StackSettings&, std::span<const StackRow>, int, int, float*, StackScratch&) {}

#endif

}  // namespace Composite::StackLanes
