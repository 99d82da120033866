#pragma once
// How a search may abandon a compressed template part-way: the packed 16-bit values are
// summed segment by segment, and after each segment but the last the running similarity
// must reach min(threshold, the segment's checkpoint), else the record is dropped. A model
// whose compressed search never stops early has no segments.
#include <cstddef>

namespace Kestrova {

constexpr std::size_t kEarlyStoppingSegments = 5;

struct EarlyStopping {
    // The value at which each segment ends; the last is the template's value count.
    std::size_t segmentEnds[kEarlyStoppingSegments] = {};
    float checkpoints[kEarlyStoppingSegments - 1] = {};

    // Values of the templates the plan is laid out for; 0 for a search that never stops early.
    constexpr std::size_t values() const { return segmentEnds[kEarlyStoppingSegments - 1]; }
    constexpr bool stops() const { return values() != 0; }
};

}  // namespace Kestrova
