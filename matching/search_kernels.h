#pragma once
// Similarity kernels of the gallery search: a portable set for every processor and, on
// x86_64, one set per instruction set, chosen at run time.
//
// The gallery stores its templates in blocks of kBlockRecords records laid out slot-major:
// slot j of the record in lane l of a block sits at block[j * kBlockRecords + l]. A kernel
// scores whole blocks, one SIMD lane per record, and writes one float per lane. Each lane
// adds its own record's products in slot order with separate multiply and add (these files
// are compiled without floating-point contraction), so a lane's float result is the scalar
// dot product bit for bit; the 16-bit form is exact 32-bit integer arithmetic (wrapping),
// where order does not matter.
//
// Thread-safety: kernels are pure functions of their arguments.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "types/early_stopping.h"
#include "util/packed_template.h"

namespace Kestrova {

constexpr std::size_t kBlockRecords = 16;  // one 64-byte row of 32-bit slots per template slot

// The probe of an early-stopping search: one copy of the packed probe per segment with the
// values outside the segment set to 0 (a segment may start or end inside a slot), and the
// slot range each copy covers.
struct EarlyStoppingProbe {
    std::vector<uint32_t> segments;  // kEarlyStoppingSegments copies of `slots` packed slots
    std::size_t slots = 0;
    std::size_t begin[kEarlyStoppingSegments] = {};
    std::size_t end[kEarlyStoppingSegments] = {};
    float bounds[kEarlyStoppingSegments - 1] = {};  // min(threshold, checkpoint threshold)
};

struct SearchKernels {
    const char* name;
    // Probes scored at once against one block by the batch kernels.
    std::size_t batchProbes;
    // scores[b * kBlockRecords + l] = similarity of lane l of block b with the probe.
    void (*scoreFloat)(const float* probe, std::size_t slots, const float* blocks, std::size_t blockCount,
                       float* scores);
    void (*scoreInt16)(const uint32_t* probe, std::size_t slots, const uint32_t* blocks, std::size_t blockCount,
                       float* scores);
    // As scoreInt16 with the checkpoints; an abandoned record scores minus infinity.
    void (*scoreEarlyStopping)(const EarlyStoppingProbe& probe, const uint32_t* blocks, std::size_t blockCount,
                               float* scores);
    // batchProbes probes at once: scores[p * blockCount * kBlockRecords + b * kBlockRecords + l].
    void (*scoreFloatBatch)(const float* const* probes, std::size_t slots, const float* blocks,
                            std::size_t blockCount, float* scores);
    void (*scoreInt16Batch)(const uint32_t* const* probes, std::size_t slots, const uint32_t* blocks,
                            std::size_t blockCount, float* scores);
};

// The fastest set the processor runs.
const SearchKernels& searchKernels();
// Every set the processor runs, the portable one first and the fastest last: what the tests
// compare with the scalar similarity.
std::vector<const SearchKernels*> runnableSearchKernels();

// Builds the segment copies and bounds of an early-stopping probe of plan.values() values.
EarlyStoppingProbe makeEarlyStoppingProbe(const uint32_t* probe, std::size_t slots, float threshold,
                                          const EarlyStopping& plan);

}  // namespace Kestrova
