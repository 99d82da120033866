// Choice of the search kernels and the early-stopping probe layout.
#include "matching/search_kernels.h"

#include <algorithm>

namespace Kestrova {

const SearchKernels& portableSearchKernels();
#if defined(__x86_64__)
// Appends the x86_64 sets the processor runs, fastest last (matching/x86/, built only there).
void appendX86SearchKernels(std::vector<const SearchKernels*>& kernels);
#endif

std::vector<const SearchKernels*> runnableSearchKernels()
{
    std::vector<const SearchKernels*> kernels{&portableSearchKernels()};
#if defined(__x86_64__)
    appendX86SearchKernels(kernels);
#endif
    return kernels;
}

const SearchKernels& searchKernels()
{
    static const SearchKernels* const chosen = runnableSearchKernels().back();
    return *chosen;
}

EarlyStoppingProbe makeEarlyStoppingProbe(const uint32_t* probe, std::size_t slots, float threshold,
                                          const EarlyStopping& plan)
{
    EarlyStoppingProbe result;
    result.slots = slots;
    result.segments.assign(kEarlyStoppingSegments * slots, 0);
    std::size_t from = 0;  // first value of the segment
    for (std::size_t s = 0; s < kEarlyStoppingSegments; ++s) {
        const std::size_t to = plan.segmentEnds[s];
        result.begin[s] = from / PackedTemplate::kValuesPerSlot;
        result.end[s] = (to + PackedTemplate::kValuesPerSlot - 1) / PackedTemplate::kValuesPerSlot;
        uint32_t* copy = result.segments.data() + s * slots;
        for (std::size_t j = result.begin[s]; j < result.end[s]; ++j) {
            uint32_t word = probe[j];
            const std::size_t first = PackedTemplate::kValuesPerSlot * j;
            if (first < from) {
                word &= PackedTemplate::kSecondValueMask;  // the slot's first value belongs to the previous segment
            }
            if (first + 1 >= to) {
                word &= PackedTemplate::kFirstValueMask;  // its second value belongs to the next one
            }
            copy[j] = word;
        }
        if (s + 1 < kEarlyStoppingSegments) {
            result.bounds[s] = std::min(threshold, plan.checkpoints[s]);
        }
        from = to;
    }
    return result;
}

}  // namespace Kestrova
