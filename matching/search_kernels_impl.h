#pragma once
// The kernel bodies shared by every kernel set, as templates over a vector type V that each
// search_kernels_<set>.cpp defines in its own anonymous namespace (so every instantiation
// stays inside the file compiled for its instruction set). Included only by those files.
// Nothing here calls library code: an inline library function compiled for a wider
// instruction set could be the copy the linker keeps for every caller.
//
// V provides: kWidth lanes; float vectors F (zero, load, store, set1, add, mul), integer
// vectors I (zeroI, loadI, set1I, madd16: a + the pairwise 16-bit products of b and c,
// toFloat) and lane masks M (allLanes, keepNotLess: m without the lanes where a < b, any,
// select: a where m, else b).
#include <cstddef>
#include <cstdint>

#include "matching/search_kernels.h"

namespace Kestrova {
namespace SearchKernelBody {

template <class V>
struct FloatArithmetic {
    using Word = float;
    using Acc = typename V::F;
    static Acc zero() { return V::zero(); }
    static Acc broadcast(Word w) { return V::set1(w); }
    static Acc load(const Word* p) { return V::load(p); }
    // Multiply, then add: never fused, so each lane rounds as the scalar loop does.
    static Acc accumulate(Acc sum, Acc probe, Acc row) { return V::add(sum, V::mul(probe, row)); }
    static void store(float* out, Acc sum) { V::store(out, sum); }
};

template <class V>
struct Int16Arithmetic {
    using Word = uint32_t;  // two packed 16-bit values
    using Acc = typename V::I;
    static Acc zero() { return V::zeroI(); }
    static Acc broadcast(Word w) { return V::set1I(w); }
    static Acc load(const Word* p) { return V::loadI(p); }
    static Acc accumulate(Acc sum, Acc probe, Acc row) { return V::madd16(sum, probe, row); }
    static void store(float* out, Acc sum) { V::store(out, V::mul(V::toFloat(sum), V::set1(PackedTemplate::kProductScale))); }
};

// G consecutive blocks against P probes: P x G x (kBlockRecords / kWidth) independent sums.
template <class V, class A, std::size_t G, std::size_t P>
inline void scoreGroup(const typename A::Word* const* probes, std::size_t slots, const typename A::Word* blocks,
                       float* scores, std::size_t probeStride)
{
    constexpr std::size_t R = kBlockRecords / V::kWidth;
    const std::size_t blockWords = slots * kBlockRecords;
    typename A::Acc sum[P][G][R];
    for (std::size_t p = 0; p < P; ++p) {
        for (std::size_t g = 0; g < G; ++g) {
            for (std::size_t r = 0; r < R; ++r) {
                sum[p][g][r] = A::zero();
            }
        }
    }
    for (std::size_t j = 0; j < slots; ++j) {
        typename A::Acc row[G][R];
        for (std::size_t g = 0; g < G; ++g) {
            for (std::size_t r = 0; r < R; ++r) {
                row[g][r] = A::load(blocks + g * blockWords + j * kBlockRecords + r * V::kWidth);
            }
        }
        for (std::size_t p = 0; p < P; ++p) {
            const typename A::Acc probe = A::broadcast(probes[p][j]);
            for (std::size_t g = 0; g < G; ++g) {
                for (std::size_t r = 0; r < R; ++r) {
                    sum[p][g][r] = A::accumulate(sum[p][g][r], probe, row[g][r]);
                }
            }
        }
    }
    for (std::size_t p = 0; p < P; ++p) {
        for (std::size_t g = 0; g < G; ++g) {
            for (std::size_t r = 0; r < R; ++r) {
                A::store(scores + p * probeStride + g * kBlockRecords + r * V::kWidth, sum[p][g][r]);
            }
        }
    }
}

// One probe: V::kGroup blocks at a time keep enough independent additions in flight.
template <class V, class A>
void scoreOne(const typename A::Word* probe, std::size_t slots, const typename A::Word* blocks,
              std::size_t blockCount, float* scores)
{
    const typename A::Word* probes[1] = {probe};
    const std::size_t blockWords = slots * kBlockRecords;
    std::size_t b = 0;
    for (; b + V::kGroup <= blockCount; b += V::kGroup) {
        scoreGroup<V, A, V::kGroup, 1>(probes, slots, blocks + b * blockWords, scores + b * kBlockRecords, 0);
    }
    for (; b < blockCount; ++b) {
        scoreGroup<V, A, 1, 1>(probes, slots, blocks + b * blockWords, scores + b * kBlockRecords, 0);
    }
}

// V::kBatch probes: each row of a block is loaded once for all of them.
template <class V, class A>
void scoreBatch(const typename A::Word* const* probes, std::size_t slots, const typename A::Word* blocks,
                std::size_t blockCount, float* scores)
{
    const std::size_t blockWords = slots * kBlockRecords;
    for (std::size_t b = 0; b < blockCount; ++b) {
        scoreGroup<V, A, 1, V::kBatch>(probes, slots, blocks + b * blockWords, scores + b * kBlockRecords,
                                       blockCount * kBlockRecords);
    }
}

// Each lane keeps the scalar pass's running float sum and is dropped at the first
// checkpoint it falls below; the rest of a block is skipped once every lane is dropped.
template <class V>
void scoreEarlyStopping(const EarlyStoppingProbe& probe, const uint32_t* blocks, std::size_t blockCount,
                        float* scores)
{
    constexpr std::size_t R = kBlockRecords / V::kWidth;
    const std::size_t blockWords = probe.slots * kBlockRecords;
    const typename V::F scale = V::set1(PackedTemplate::kProductScale);
    const typename V::F dropped = V::set1(-__builtin_inff());
    for (std::size_t b = 0; b < blockCount; ++b) {
        const uint32_t* block = blocks + b * blockWords;
        typename V::F running[R];
        typename V::M alive[R];
        for (std::size_t r = 0; r < R; ++r) {
            running[r] = V::zero();
            alive[r] = V::allLanes();
        }
        bool anyAlive = true;
        for (std::size_t s = 0; s < kEarlyStoppingSegments && anyAlive; ++s) {
            const uint32_t* segment = probe.segments.data() + s * probe.slots;
            typename V::I sum[R];
            for (std::size_t r = 0; r < R; ++r) {
                sum[r] = V::zeroI();
            }
            for (std::size_t j = probe.begin[s]; j < probe.end[s]; ++j) {
                const typename V::I value = V::set1I(segment[j]);
                for (std::size_t r = 0; r < R; ++r) {
                    sum[r] = V::madd16(sum[r], value, V::loadI(block + j * kBlockRecords + r * V::kWidth));
                }
            }
            anyAlive = false;
            for (std::size_t r = 0; r < R; ++r) {
                running[r] = V::add(running[r], V::mul(V::toFloat(sum[r]), scale));
                if (s + 1 < kEarlyStoppingSegments) {
                    alive[r] = V::keepNotLess(alive[r], running[r], V::set1(probe.bounds[s]));
                }
                anyAlive = anyAlive || V::any(alive[r]);
            }
        }
        for (std::size_t r = 0; r < R; ++r) {
            V::store(scores + b * kBlockRecords + r * V::kWidth, V::select(alive[r], running[r], dropped));
        }
    }
}

template <class V>
SearchKernels kernelsFor(const char* name)
{
    return SearchKernels{name,
                         V::kBatch,
                         &scoreOne<V, FloatArithmetic<V>>,
                         &scoreOne<V, Int16Arithmetic<V>>,
                         &scoreEarlyStopping<V>,
                         &scoreBatch<V, FloatArithmetic<V>>,
                         &scoreBatch<V, Int16Arithmetic<V>>};
}

}  // namespace SearchKernelBody
}  // namespace Kestrova
