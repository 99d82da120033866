// Run-time choice of the search kernels and the early-stopping probe layout.
#include "matching/search_kernels.h"

#include <algorithm>

namespace Kestrova {

// Each defined in the file built for its instruction set.
const SearchKernels& sse2SearchKernels();
const SearchKernels& avx2SearchKernels();
const SearchKernels& avx512SearchKernels();

namespace {

constexpr uint32_t kLowValue = 0x0000FFFFu;  // the first (even-numbered) value of a slot
constexpr uint32_t kHighValue = 0xFFFF0000u;

// The processor's feature check also checks that the system saves the wider registers.
bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
bool hasAvx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }

}  // namespace

std::vector<const SearchKernels*> runnableSearchKernels()
{
    std::vector<const SearchKernels*> kernels{&sse2SearchKernels()};
    if (hasAvx2()) {
        kernels.push_back(&avx2SearchKernels());
    }
    if (hasAvx512()) {
        kernels.push_back(&avx512SearchKernels());
    }
    return kernels;
}

const SearchKernels& searchKernels()
{
    static const SearchKernels* const chosen = runnableSearchKernels().back();
    return *chosen;
}

EarlyStoppingProbe makeEarlyStoppingProbe(const uint32_t* probe, std::size_t slots, float threshold,
                                          const float (&checkpoints)[kEarlyStoppingSegments - 1])
{
    EarlyStoppingProbe result;
    result.slots = slots;
    result.segments.assign(kEarlyStoppingSegments * slots, 0);
    std::size_t from = 0;  // first value of the segment
    for (std::size_t s = 0; s < kEarlyStoppingSegments; ++s) {
        const std::size_t to = kEarlyStoppingBounds[s];
        result.begin[s] = from / 2;
        result.end[s] = (to + 1) / 2;
        uint32_t* copy = result.segments.data() + s * slots;
        for (std::size_t j = result.begin[s]; j < result.end[s]; ++j) {
            uint32_t word = probe[j];
            if (2 * j < from) {
                word &= kHighValue;  // the slot's first value belongs to the previous segment
            }
            if (2 * j + 1 >= to) {
                word &= kLowValue;  // its second value belongs to the next one
            }
            copy[j] = word;
        }
        if (s + 1 < kEarlyStoppingSegments) {
            result.bounds[s] = std::min(threshold, checkpoints[s]);
        }
        from = to;
    }
    return result;
}

}  // namespace Kestrova
